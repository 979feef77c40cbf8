// The state a remote cursor takes from the server's replies: the cursor information of most
// replies, a statement's result (identity, fields, position) and the kept copy of a read-ahead
// reply from which later reads are served.
//
// Cursor information, item by item:
//   sequence number (4); current record number (4); record count (4); variable table info
//   (record slots used (4), LastAutoIncID (4), LastUpdated (8), RecordCount (4));
//   bookmark (bookmark size: 4 in physical order, else the index's key size); BOF (1); EOF (1).
// A read-ahead entry (replies to 250 and 260): result (2); cursor information; record (record
// size). Entries follow each other until one whose result is not 0.
#include <algorithm>
#include <cstring>

#include "engine/core/cursor/cursor.h"
#include "engine/core/expr/exprpack.h"
#include "engine/core/files/datafile.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"

namespace trelsa {

namespace {

// A table name longer than any path the server could hold is not one.
constexpr size_t kMaxTableNameItem = 4096;

}  // namespace

void TDataCursor::ResizeBookmark() {
  const size_t size = static_cast<size_t>(GetBookmarkSize());
  if (FBookmarkBuffer.size() != size) FBookmarkBuffer.assign(size, 0);
}

void TDataCursor::UnpackCursorInfo(TUnpackBuffer& items) {
  const int32_t sequence = items.UnpackInt32();
  const int32_t recordNumber = items.UnpackInt32();
  const int32_t recordCount = items.UnpackInt32();
  if (sequence < 0 || recordNumber < 0 || recordCount < 0) items.RaiseBad();
  if (FDataTable != nullptr)
    FDataTable->Data().UnpackVariableTableInfo(items);
  else
    for (int i = 0; i < 4; ++i) items.SkipUnpack();
  ResizeBookmark();
  items.UnpackFixed(FBookmarkBuffer.data(), FBookmarkBuffer.size());
  FBOF = items.UnpackBool();
  FEOF = items.UnpackBool();
  FSequenceNumber = sequence;
  FCurRecordNumber = recordNumber;
  FRemoteRecordCount = recordCount;
}

void TDataCursor::UnpackResultSetInfo(TUnpackBuffer& items) {
  FRemoteID = items.UnpackInt32();
  std::string tableName = items.UnpackString(kMaxTableNameItem);
  FExclusive = items.UnpackBool();
  FTemporary = items.UnpackBool();
  FResultSet = items.UnpackBool();
  FSourceTable = items.UnpackBool();
  // The name as the server has it; the cursor is closed while a statement fills it.
  FTableName = BareTableName(tableName, GetDataSession()->GetDataEngine().GetDataExtension());
}

void TDataCursor::UnpackResultSetFields(TUnpackBuffer& items) {
  const uint16_t count = items.UnpackUInt16();
  if (count > kMaxFieldCount || count > items.GetRemaining() / (4 + kDefinitionSize)) items.RaiseBad();
  const bool oldPeer = GetRemoteEngineVersion() <= OldTokenTypesVersion;
  std::vector<TFieldDefinition> fields(count);
  std::vector<TExpTokenTree> trees;
  std::vector<uint8_t> image(kDefinitionSize);
  for (TFieldDefinition& f : fields) {
    items.UnpackFixed(image.data(), image.size());
    f.DecodeFrom(image.data(), image.size(), true);
    f.ExpressionTokens = nullptr;
    if (!f.ExpressionField) continue;
    const int32_t size = items.UnpackInt32();
    size_t length = 0;
    const uint8_t* packed = items.UnpackView(length, MaxPackedTreeSize);
    if (size < 0 || static_cast<size_t>(size) != length) items.RaiseBad();
    TExpToken* tree = nullptr;
    TUnpackOptions options;
    options.OldPeer = oldPeer;
    UnpackExpTokens(packed, length, tree, options);
    if (tree == nullptr) items.RaiseBad();
    TExpTokenTree owned(tree);
    if (oldPeer) FromWireTokenTypes(tree);
    f.ExpressionTokens = tree;
    trees.push_back(std::move(owned));
  }
  SetFieldMapping(fields);
  // The mapping holds the trees; they stay alive until the next field list or the close.
  FRemoteExpressionTrees = std::move(trees);
}

void TDataCursor::UnpackResultSetCursorInfo(TUnpackBuffer& items) { UnpackCursorInfoAndIndexPos(items); }

void TDataCursor::RefreshRemoteResult(TUnpackBuffer& items) {
  FreeAllBlobs(true, true);
  FreeAllFilters();
  FFiltersInEffect = false;
  FRangeInEffect = false;
  FreeKeptReply();
  UnpackCursorInfo(items);
}

void TDataCursor::UnpackCursorInfoAndIndexPos(TUnpackBuffer& items) {
  // The bookmark has the size of the index that the position byte after it names: the position
  // is taken first, then the bookmark is held to that index's size.
  const int32_t sequence = items.UnpackInt32();
  const int32_t recordNumber = items.UnpackInt32();
  const int32_t recordCount = items.UnpackInt32();
  if (sequence < 0 || recordNumber < 0 || recordCount < 0) items.RaiseBad();
  FDataTable->Data().UnpackVariableTableInfo(items);
  size_t bookmarkLength = 0;
  const uint8_t* bookmark = items.UnpackView(bookmarkLength, kKeyBufferSize);
  const bool bof = items.UnpackBool();
  const bool eof = items.UnpackBool();
  const uint8_t indexPos = items.UnpackUInt8();
  if (indexPos != kPhysicalOrderPos && (indexPos >= kIndexPositions || !IndexPositionInUse(indexPos)))
    items.RaiseBad();
  SelectIndexPos(indexPos);
  if (bookmarkLength != static_cast<size_t>(GetBookmarkSize())) items.RaiseBad();
  FBookmarkBuffer.assign(bookmark, bookmark + bookmarkLength);
  FBOF = bof;
  FEOF = eof;
  FSequenceNumber = sequence;
  FCurRecordNumber = recordNumber;
  FRemoteRecordCount = recordCount;
}

void TDataCursor::GetRemoteBookmark(uint8_t* bookmarkBuffer) const {
  const size_t size = static_cast<size_t>(GetBookmarkSize());
  if (FBookmarkBuffer.size() == size)
    std::memcpy(bookmarkBuffer, FBookmarkBuffer.data(), size);
  else
    std::memset(bookmarkBuffer, 0, size);
}

// ---- The kept reply ----

void TDataCursor::NoteRequestSent(uint16_t requestCode) {
  if (ReplacesLastRequest(requestCode)) FLastRequestCode = requestCode;
}

size_t TDataCursor::LocalRemaining() const { return FKeptReply ? FKeptReply->LocalRemaining() : 0; }

bool TDataCursor::NeedNewReadAhead(uint16_t requestCode) const {
  return LocalRemaining() == 0 || FLastRequestCode != requestCode;
}

uint16_t TDataCursor::TakeReadAheadEntry(uint8_t* recordBuffer) {
  TUnpackBuffer& items = FKeptReply->Items();
  const uint16_t result = items.UnpackUInt16();
  UnpackCursorInfo(items);
  // The record follows every entry, whatever its result; a result other than 0 gives no record.
  size_t length = 0;
  const uint8_t* record = items.UnpackView(length, FRecordSize);
  if (length != FRecordSize) items.RaiseBad();
  if (recordBuffer != nullptr) {
    if (result == 0)
      std::memcpy(recordBuffer, record, FRecordSize);
    else
      std::memset(recordBuffer, 0, FRecordSize);
  }
  // The server stops after the first entry that is not a record: nothing after it is for us.
  if (result != 0) FreeKeptReply();
  return result;
}

void TDataCursor::FreeKeptReply() {
  if (FKeptReply) FKeptReply->Free();
}

}  // namespace trelsa
