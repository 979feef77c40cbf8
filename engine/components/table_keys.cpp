// The table's key searches and ranges on its current index, and GotoCurrent.
#include <algorithm>
#include <cctype>
#include <functional>
#include <vector>

#include "engine/components/table.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/engineerror.h"

namespace trelsa::components {

namespace {

// Runs the resync. Only the engine's no-current-record error counts as not found; other errors are
// raised again.
bool ResyncFindsRecord(const std::function<void()>& Resync) {
  try {
    Resync();
  } catch (const ETRELSAEngineError& e) {
    // The record found went away before it was read: the search found nothing.
    if (e.ErrorCode() == TRELSA_NOCURRREC) return false;
    throw;
  }
  return true;
}

std::string UpperText(std::string Text) {
  // The cast to unsigned char keeps std::toupper defined for bytes above 127.
  for (char& c : Text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return Text;
}

}  // namespace

bool TTRELSATable::GotoKey() {
  CheckBrowseMode();
  // BeforeScroll fires even when the key is not found. AfterScroll fires only when the exact
  // search and the reread both succeed.
  DoBeforeScroll();
  CursorPosChanged();
  if (FHandle == nullptr || !FindLookupKey(false)) return false;
  if (!ResyncFindsRecord([this] { Resync(db::rmExact | db::rmCenter); })) return false;
  DoAfterScroll();
  return true;
}

void TTRELSATable::GotoNearest() {
  CheckBrowseMode();
  CursorPosChanged();
  // The nearest search's result is not checked: the resync shows wherever the cursor ended up.
  if (FHandle != nullptr) FindLookupKey(true);
  Resync(db::rmCenter);
  DoAfterScroll();
}

bool TTRELSATable::FindKey(const std::vector<db::Variant>& KeyValues) {
  const db::TDataSetState s = GetState();
  // Tested before CheckBrowseMode so that a record being edited or inserted raises instead.
  if (s == db::dsEdit || s == db::dsInsert) db::DatabaseError("Dataset is in edit or insert mode");
  CheckBrowseMode();
  SetKeyFields(kiLookup, KeyValues);
  return GotoKey();
}

void TTRELSATable::FindNearest(const std::vector<db::Variant>& KeyValues) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, KeyValues);
  GotoNearest();
}

void TTRELSATable::ApplyRange() {
  CheckBrowseMode();
  if (ApplyKeyRange()) First();
}

void TTRELSATable::SetRange(const std::vector<db::Variant>& StartValues, const std::vector<db::Variant>& EndValues) {
  CheckBrowseMode();
  // Both buffers are filled before the range is applied once.
  SetKeyFields(kiRangeStart, StartValues);
  SetKeyFields(kiRangeEnd, EndValues);
  ApplyRange();
}

void TTRELSATable::CancelRange() {
  CheckBrowseMode();
  UpdateCursorPos();
  // Without a range in effect nothing happens. Otherwise the range is reset and the buffers are
  // reread.
  if (FHandle == nullptr || !FHandle->FRangeInEffect) return;
  ResetKeyRange();
  Resync(0);
}

int32_t TTRELSATable::GetKeyFieldCount() const {
  // Only while a key buffer is edited, that is in dsSetKey. Any other state raises.
  if (GetState() != db::dsSetKey || GetEditedKeyBuffer() == nullptr) {
    db::DatabaseError("Table is not in edit or insert mode");
  }
  return GetEditedKeyBuffer()->FieldCount;
}

void TTRELSATable::SetKeyFieldCount(int32_t Value) {
  if (GetState() != db::dsSetKey || GetEditedKeyBuffer() == nullptr) {
    db::DatabaseError("Table is not in edit or insert mode");
  }
  GetEditedKeyBuffer()->FieldCount = Value;
}

void TTRELSATable::GotoCurrent(TTRELSATable& Table) {
  CheckActive();
  CheckBrowseMode();
  Table.CheckBrowseMode();
  // Table names are compared in upper case, and a name without a dot gets the data extension.
  // "cust" and "CUST" match, and so does "cust" with "cust" plus that extension.
  const std::string ext = UpperText(GetEngineInstance()->GetHandle().GetDataExtension());
  auto withExtension = [&ext](const std::string& name) {
    std::string upper = UpperText(name);
    return upper.find('.') == std::string::npos ? upper + ext : upper;
  };
  // The database names must also match, ignoring case.
  if (UpperText(GetDatabaseName()) != UpperText(Table.GetDatabaseName()) ||
      withExtension(GetTableName()) != withExtension(Table.GetTableName())) {
    db::DatabaseError("Source and destination tables are incompatible");
  }
  // The other table's cursor is put on its current record before this cursor seeks it.
  Table.UpdateCursorPos();
  // The other cursor's record searched in this cursor's order; one outside this table's range or
  // filter is not found (8710).
  FHandle->SetToDataCursor(*Table.GetHandle());
  DoBeforeScroll();
  Resync(db::rmExact | db::rmCenter);
  DoAfterScroll();
}

}  // namespace trelsa::components
