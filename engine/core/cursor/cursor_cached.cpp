// Cached updates: a shadow copy of the table in a private session's in-memory database, filled
// from the table as a record stream with identities, and its changes applied back as a change
// stream; the records applied become unchanged copies of the table's, so that a stopped apply can
// be resumed with the rest and an edited record is applied once.
#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/cursor/cursor.h"
#include "engine/core/files/datafile.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/oslayer.h"

namespace trelsa {

namespace {

// The stream block of SaveToStream, freed on every way out.
struct TStreamBlock {
  uint8_t* Buffer = nullptr;
  int32_t Size = 0;
  ~TStreamBlock() {
    if (Buffer != nullptr) {
      void* block = Buffer;
      int64_t capacity = Size;
      ResizeBuffer(0, block, capacity, true);
    }
  }
};

}  // namespace

TDataCursor* TDataCursor::GetCachedUpdatesCursor() {
  CheckOpen();
  if (FCacheDataCursor == nullptr) {
    try {
      TDataEngine& engine = GetDataSession()->GetDataEngine();
      if (FCacheDataSession == nullptr) FCacheDataSession = static_cast<TDataSession*>(engine.StartDataSession());
      if (FCacheDataDirectory == nullptr)
        FCacheDataDirectory = FCacheDataSession->OpenDataDirectory("Memory", "Temp", false, false, false);
      FCacheDataCursor = TDataCursor::Create(FCacheDataDirectory);
      TDataCursor& shadow = *FCacheDataCursor;
      shadow.FCacheOwner = this;

      // Hidden fields stay out: the shadow's fields are numbered anew, and so are the keys copied.
      TDataTable& table = Table();
      std::vector<TFieldDefinition> fields;
      std::vector<uint16_t> newNumber(static_cast<size_t>(table.GetFieldCount()) + 1, 0);
      for (uint16_t pos = 1; pos <= table.GetFieldCount(); ++pos) {
        const TFieldDefinition* f = table.GetFieldDefinitionByPos(pos);
        if (f == nullptr || f->Hidden) continue;
        TFieldDefinition copy = *f;
        copy.FieldNum = static_cast<uint16_t>(fields.size() + 1);
        newNumber[pos] = copy.FieldNum;
        fields.push_back(copy);
      }
      // A key field of the table as the shadow numbers it; 0 when the field is not there.
      auto mapKey = [&](uint16_t number) -> uint16_t {
        if (number == kRecordIDFieldNum || number == kRecordHashFieldNum) return number;
        return number < newNumber.size() ? newNumber[number] : 0;
      };
      std::array<TIndexDefinition, kIndexPositions> indexes{};
      int secondary = 0;
      for (int p = 0; p <= GetIndexCount(); ++p) {
        const TIndexDefinition* d = table.GetIndexDefinition(p);
        if (d == nullptr) continue;
        TIndexDefinition copy = *d;
        bool whole = true;
        for (int k = 0; k < copy.KeyFieldCount; ++k) {
          const uint16_t mapped = mapKey(copy.KeyFields[static_cast<size_t>(k)]);
          whole = whole && mapped != 0;
          copy.KeyFields[static_cast<size_t>(k)] = mapped;
        }
        if (!whole) continue;  // a primary index left out becomes the automatic one
        if (p == 0)
          indexes[0] = copy;
        else
          indexes[static_cast<size_t>(++secondary)] = copy;
      }
      if (const TIndexDefinition* text = table.GetIndexDefinition(kTextIndexPos)) {
        TIndexDefinition copy = *text;
        int kept = 0;
        for (int k = 0; k < copy.KeyFieldCount; ++k) {
          const uint16_t mapped = mapKey(copy.KeyFields[static_cast<size_t>(k)]);
          if (mapped != 0) copy.KeyFields[static_cast<size_t>(kept++)] = mapped;
        }
        for (int k = kept; k < kMaxKeyFields; ++k) copy.KeyFields[static_cast<size_t>(k)] = 0;
        copy.KeyFieldCount = static_cast<uint8_t>(kept);
        indexes[kTextIndexPos] = copy;
      }

      shadow.SetTableName(BareTableName(FCacheDataDirectory->GetTempDataTableName(), engine.GetDataExtension()));
      shadow.SetErrorTableName(GetTableName());
      shadow.SetCachedUpdates(true);
      shadow.SetTemporary(true);
      shadow.SetExclusive(true);
      shadow.SetSuppressTriggers(true);
      GetTextIndexParams();
      const TTextIndexParams text = GetTextParams();
      shadow.CreateTable(GetTableLocaleID(), table.GetUserMajorVersion(), table.GetUserMinorVersion(), false, "",
                         table.GetDescription(), GetIndexPageSize(), GetBlobBlockSize(), GetLastAutoIncID(),
                         &text.StopWords, text.SpaceChars, text.IncludeChars, true, fields,
                         static_cast<uint8_t>(secondary), indexes, false);
      shadow.OpenCursor();
      // The same order as this cursor's, when the shadow kept that index.
      if (!GetIndexName().empty())
        for (int p = 1; p <= shadow.GetIndexCount(); ++p)
          if (const TIndexDefinition* d = shadow.Table().GetIndexDefinition(p))
            if (SameName(d->IndexName, GetIndexName())) {
              shadow.SetIndexName(GetIndexName());
              break;
            }
    } catch (...) {
      try {
        FreeCachedUpdatesCursor();
      } catch (const std::exception&) {
        // The error that stopped the shadow is the one reported.
      }
      throw;
    }
  }
  PopulateCachedUpdates();
  return FCacheDataCursor;
}

void TDataCursor::PopulateCachedUpdates() {
  if (FCacheDataCursor == nullptr) return;
  TDataCursor& shadow = *FCacheDataCursor;
  shadow.SetCachedUpdates(false);
  struct TEnd {
    TDataCursor& S;
    ~TEnd() noexcept(false) {
      S.SetCachedUpdates(true);
      if (S.GetIsOpen()) S.ForceRefresh();
    }
  } end{shadow};
  TStreamBlock stream;
  SaveToStream(stream.Buffer, stream.Size, 1, false);
  shadow.EmptyTable();
  shadow.LoadFromStream(stream.Buffer, stream.Size, 1, false, false);
  shadow.Table().SetLastAutoIncID(GetLastAutoIncID());
  // Each slot's table number, as the identity load wrote it.
  shadow.FCacheTableNumbers.clear();
  const int32_t used = shadow.GetPhysicalRecordsUsed();
  for (int32_t slot = 1; slot <= used; ++slot) {
    TRecord* stored = nullptr;
    if (!shadow.GetRecord(slot, false, false, stored, dirForward) &&
        !shadow.GetRecord(slot, false, false, stored, dirForward))
      shadow.RaiseError(TRELSA_FILECORRUPT);
    shadow.FCacheTableNumbers.push_back(stored->GetOriginalNumber());
    shadow.PutRecord(stored);
  }
}

void TDataCursor::ApplyCachedUpdatesToCursor(TDataCursor* destCursor, bool sendErrors) {
  if (!FCachedUpdates || destCursor == nullptr) return;
  // The changed slots in the order the change stream lists them.
  std::vector<int32_t> slots;
  const int32_t used = GetPhysicalRecordsUsed();
  for (int32_t slot = 1; slot <= used; ++slot) {
    TRecord* stored = nullptr;
    if (!GetRecord(slot, true, false, stored, dirForward) && !GetRecord(slot, true, false, stored, dirForward))
      RaiseError(TRELSA_FILECORRUPT);
    const uint8_t status = stored->GetStatus();
    PutRecord(stored);
    if (status != rsLive) slots.push_back(slot);
  }
  TStreamBlock stream;
  SaveToStream(stream.Buffer, stream.Size, 2, false);
  // What went in is taken over also when the load stops part way: the rest stays cached.
  try {
    destCursor->LoadFromStream(stream.Buffer, stream.Size, 2, false, sendErrors);
  } catch (...) {
    try {
      AdoptAppliedChanges(slots, destCursor->GetAppliedChanges());
    } catch (const std::exception&) {
      // The apply's own error is the one reported.
    }
    throw;
  }
  AdoptAppliedChanges(slots, destCursor->GetAppliedChanges());
}

void TDataCursor::AdoptAppliedChanges(const std::vector<int32_t>& slots, const std::vector<TAppliedChange>& applied) {
  if (applied.empty()) return;
  struct TRefresh {
    TDataCursor& C;
    ~TRefresh() noexcept(false) {
      if (C.GetIsOpen()) C.ForceRefresh();
    }
  } refresh{*this};
  const uint8_t savedIndexPos = FIndexPos;
  const bool savedRange = FRangeInEffect;
  struct TReselect {
    TDataCursor& C;
    uint8_t Pos;
    bool Range;
    ~TReselect() { C.ReselectOwnIndex(Pos, Range); }
  } reselect{*this, savedIndexPos, savedRange};
  std::vector<uint8_t> before(FRecordSize, 0);
  std::array<uint8_t, kKeyBufferSize> key{};
  auto withRecord = [this](int32_t slot, const std::function<void(TRecord&)>& use) {
    TRecord* record = nullptr;
    if (!GetRecord(slot, false, false, record, dirNone) && !GetRecord(slot, false, false, record, dirNone))
      RaiseError(TRELSA_FILECORRUPT);
    struct TPut {
      TDataCursor& C;
      TRecord* R;
      ~TPut() { C.PutRecord(R); }
    } put{*this, record};
    use(*record);
  };
  for (const TAppliedChange& change : applied) {
    if (change.Index < 0 || static_cast<size_t>(change.Index) >= slots.size()) continue;
    const int32_t slot = slots[static_cast<size_t>(change.Index)];
    if (FCacheTableNumbers.size() < static_cast<size_t>(slot)) FCacheTableNumbers.resize(static_cast<size_t>(slot), 0);
    FCacheTableNumbers[static_cast<size_t>(slot) - 1] = change.Removed ? 0 : change.RecordNo;
    if (change.Removed) {
      // Deleted in the table: a deleted record without a table number is never sent again.
      withRecord(slot, [](TRecord& record) {
        record.SetOriginalNumber(0);
        record.SetIsDirty(true);
      });
      continue;
    }
    withRecord(slot, [&](TRecord& record) {
      std::memcpy(before.data(), record.Data(), std::min(before.size(), record.Size()));
    });
    if (GetRecordID(before.data()) != change.RecordID) {
      // The table gave the record another ID than the shadow did: the keys holding it move.
      std::vector<uint8_t> after = before;
      PutRecordID(change.RecordID, after.data());
      std::array<uint8_t, kKeyBufferSize> newKey{};
      for (int position = 0; position <= GetIndexCount(); ++position) {
        SelectIndexPos(static_cast<uint8_t>(position));
        GetKeyValues(before.data(), key.data());
        GetKeyValues(after.data(), newKey.data());
        if (std::memcmp(key.data(), newKey.data(), FKeySize) == 0) continue;
        DeleteKey(key.data());
        InsertKey(newKey.data(), slot);
      }
    }
    withRecord(slot, [&](TRecord& record) {
      record.SetID(change.RecordID);
      record.SetStatus(rsLive);
      record.SetOriginalNumber(change.RecordNo);
      record.SetHash(change.Hash);
      record.SetIsDirty(true);
    });
  }
  FlushBuffers(true, false, true, true, false);
}

void TDataCursor::FreeCachedUpdatesCursor() {
  if (FCacheDataCursor != nullptr) {
    TDataCursor* shadow = FCacheDataCursor;
    FCacheDataCursor = nullptr;
    struct TFree {
      TDataCursor* S;
      ~TFree() { TDataCursor::Free(S); }
    } free{shadow};
    shadow->CloseCursor(true);
  }
  if (FCacheDataDirectory != nullptr) {
    TDataDirectory* directory = FCacheDataDirectory;
    FCacheDataDirectory = nullptr;
    FCacheDataSession->CloseDataDirectory(directory, false);
  }
  if (FCacheDataSession != nullptr) {
    TDataSession* session = FCacheDataSession;
    FCacheDataSession = nullptr;
    session->GetDataEngine().CloseDataSession(session);
  }
}

}  // namespace trelsa
