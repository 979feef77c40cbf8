// The dataset base: its state, opening and closing with their events.
#pragma once

#include <functional>

#include "platform/db/db.h"
#include "platform/rtl/classes.h"

namespace db {

class TDataSet : public rtl::TComponent {
 public:
  using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;

  explicit TDataSet(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {}
  ~TDataSet() override;

  TDataSetState GetState() const { return FState; }
  bool GetActive() const { return FState != dsInactive && FState != dsOpening; }
  // Opening runs BeforeOpen, InternalOpen, AfterOpen; closing BeforeClose, InternalClose, AfterClose.
  // A failed open leaves the dataset inactive.
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;

 protected:
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  void SetState(TDataSetState Value) { FState = Value; }
  // Closes without events, for the destructors of derived datasets.
  void CloseQuietly();

 private:
  TDataSetState FState = dsInactive;
};

}  // namespace db
