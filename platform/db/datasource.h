// Data sources and data links: a data source names a dataset, and the links attached to it hear
// that dataset's data events (opening and closing, scrolling, record and field changes, browse-mode
// checks). Master and detail links are links whose listener is another dataset.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/dataset.h"
#include "platform/rtl/classes.h"

namespace db {

class TDataLink;

class TDataSource : public rtl::TComponent {
 public:
  explicit TDataSource(rtl::TComponent* AOwner);
  ~TDataSource() override;

  TDataSet* GetDataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* Value);
  // A disabled source tells its links nothing; they read as inactive.
  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  // The dataset's state, dsInactive without a dataset.
  TDataSetState GetState() const { return FDataSet != nullptr ? FDataSet->GetState() : dsInactive; }
  // Whether Value, through its own master sources, reaches this source.
  bool IsLinkedTo(const TDataSet* Value) const;
  int GetDataLinkCount() const { return static_cast<int>(FDataLinks.size()); }

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent Event, intptr_t Info);
  void AddDataLink(TDataLink* Link);
  void RemoveDataLink(TDataLink* Link);
  // The dataset is going: forget it without touching it.
  void DataSetGoing();
  void NotifyLinks(TDataEvent Event, intptr_t Info);

  TDataSet* FDataSet = nullptr;
  bool FEnabled = true;
  std::vector<TDataLink*> FDataLinks;
};

// A link to a data source. Its Active state follows the source's dataset; the virtual handlers
// hear the dataset's events while the link is active.
class TDataLink {
 public:
  TDataLink();
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* GetDataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* Value);
  // The source's dataset (the master of a master link).
  TDataSet* GetDataSet() const { return FDataSource != nullptr ? FDataSource->GetDataSet() : nullptr; }
  bool GetActive() const { return FActive; }

 protected:
  friend class TDataSource;
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(intptr_t Distance) {
    (void)Distance;
    DataSetChanged();
  }
  virtual void EditingChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* Field) { (void)Field; }
  virtual void UpdateData() {}
  void DataEvent(TDataEvent Event, intptr_t Info);

 private:
  void UpdateActive();
  bool ComputeActive() const;

  TDataSource* FDataSource = nullptr;
  bool FActive = false;
};

// A link whose listener is a dataset (the detail).
class TDetailDataLink : public TDataLink {
 public:
  virtual TDataSet* GetDetailDataSet() const { return nullptr; }
};

// The detail side of a master-detail link: the master fields named in FieldNames; OnMasterChange
// when the master moves to another record or one of those fields changes, OnMasterDisable when
// the master closes or the link loses its fields.
class TMasterDataLink : public TDetailDataLink {
 public:
  using TLinkEvent = std::function<void(TMasterDataLink* Sender)>;
  explicit TMasterDataLink(TDataSet* ADataSet) : FDataSet(ADataSet) {}

  TDataSet* GetDetailDataSet() const override { return FDataSet; }
  const std::string& GetFieldNames() const { return FFieldNames; }
  void SetFieldNames(const std::string& Value);
  // The master's fields named in FieldNames, while the link is active.
  const std::vector<TField*>& GetFields() const { return FFields; }

  TLinkEvent OnMasterChange, OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* Field) override;

 private:
  TDataSet* FDataSet;
  std::string FFieldNames;
  std::vector<TField*> FFields;
};

}  // namespace db
