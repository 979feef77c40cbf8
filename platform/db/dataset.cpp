// The dataset base.
#include "platform/db/dataset.h"

namespace db {

TDataSet::~TDataSet() = default;

void TDataSet::SetActive(bool Value) {
  if (Value == GetActive()) return;
  if (Value) {
    if (BeforeOpen) BeforeOpen(this);
    FState = dsOpening;
    try {
      InternalOpen();
    } catch (...) {
      FState = dsInactive;
      try {
        InternalClose();
      } catch (...) {
        // The open's own error is the one to report.
      }
      throw;
    }
    FState = dsBrowse;
    if (AfterOpen) AfterOpen(this);
  } else {
    if (BeforeClose) BeforeClose(this);
    FState = dsInactive;
    InternalClose();
    if (AfterClose) AfterClose(this);
  }
}

void TDataSet::CloseQuietly() {
  if (FState == dsInactive) return;
  FState = dsInactive;
  InternalClose();
}

}  // namespace db
