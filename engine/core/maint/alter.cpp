// Changing a table's structure. When the stored form of the records changes, every record is
// copied into a new table that then takes the old one's place; when only indexes or full-text
// settings change, the changed indexes are rebuilt in place with the index file set aside first;
// otherwise only definitions and header are rewritten. Lost data is reported record by record
// through the data-lost callback, which may stop the job.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor/cursor.h"
#include "engine/core/cursor/cursor_bulkappend.h"
#include "engine/core/expr/evalconvert.h"
#include "engine/core/files/datafile.h"
#include "engine/core/maint/progress.h"
#include "engine/core/maint/tableswap.h"
#include "engine/core/maint/upkeep_internal.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/datatable.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/localecompare.h"

namespace trelsa {

namespace {

// GetRecord is tried this many times per slot in ReadRecord before the slot is reported as a
// corrupt file.
constexpr int kReadAttempts = 4;
// Text a value takes when it moves into a BLOB field.
constexpr uint16_t kTextBytes = 513;

// Deleter for TOwnedCursor: the work cursor made by TDataCursor::Create goes back through
// TDataCursor::Free on every way out of FullRebuild, including a throw from CreateTable or the
// copy.
struct TCursorFree {
  void operator()(TDataCursor* cursor) const { TDataCursor::Free(cursor); }
};
using TOwnedCursor = std::unique_ptr<TDataCursor, TCursorFree>;

// A pair of these types gets the range check in CopyValue before conversion. A pair of ftString
// fields gets the length check instead, and every other pair goes straight to ConvertFieldValue.
bool IsNumberType(uint8_t type) {
  return type == ftSmallInt || type == ftInteger || type == ftWord || type == ftLargeInt || type == ftFloat ||
         type == ftBCD;
}

// The value of a number field as a long double; False for a BCD value that cannot be read.
bool NumberValue(uint8_t type, const uint8_t* value, long double& result) {
  // Whole-number types all go through ValueAsLargeInt. The float is read with memcpy, so the
  // value's alignment in the record does not matter. A NaN or an infinity returns False, which
  // CopyValue reports as lost data.
  switch (type) {
    case ftSmallInt:
    case ftInteger:
    case ftWord:
    case ftLargeInt:
      result = static_cast<long double>(ValueAsLargeInt(type, value));
      return true;
    case ftFloat: {
      double d;
      std::memcpy(&d, value, sizeof d);
      result = d;
      return std::isfinite(d);
    }
    case ftBCD:
      try {
        // The currency reader's integer is in units of 1/10000, so a result of 1234500 becomes
        // 123.45.
        result = static_cast<long double>(ReadBCDCurrency(value)) / 10000.0L;
        return true;
      } catch (const std::exception&) {
        return false;
      }
    default:
      return false;
  }
}

// Whether a number fits the destination type (a fraction a whole-number type drops is not a range
// failure).
bool FitsNumberType(uint8_t type, long double v) {
  // Each bound is one past the limit and exclusive, so a fraction inside the range passes. For
  // ftSmallInt, -32768.9 and 32767.5 pass while 32768 fails; for ftWord, -0.5 passes. Types not
  // listed are never range-checked.
  switch (type) {
    case ftSmallInt:
      return v > -32769.0L && v < 32768.0L;
    case ftWord:
      return v > -1.0L && v < 65536.0L;
    case ftInteger:
      return v > -2147483649.0L && v < 2147483648.0L;
    case ftLargeInt:
      return v >= -9223372036854775808.0L && v < 9223372036854775808.0L;
    case ftBCD:
      return std::fabs(v) <= 922337203685477.5807L;
    case ftFloat:
      return std::fabs(v) <= 1.7976931348623157e308L;
    default:
      return true;
  }
}

// The lists match only when their lengths match and each pair compares equal in order under the
// locale, so the same words in another order count as a change.
bool SameStopWords(const std::vector<std::string>& a, const std::vector<std::string>& b, int32_t localeID) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LocaleCompareText(static_cast<uint32_t>(localeID), a[i].c_str(), b[i].c_str(), 0, true) != 0) return false;
  return true;
}

}  // namespace

// One alter job. Run takes a snapshot of the old fields, indexes and full-text settings, then
// picks exactly one path: full copy, index rebuild, or definitions only. All later steps compare
// against that snapshot.
class TTableAlter {
 public:
  // Arguments already checked by AlterTable. LastAutoIncID -1 keeps the table's counter, a null
  // StopWords keeps the stored list, and empty SpaceChars or IncludeChars keep the stored sets.
  // Indexes is addressed by position: 0 through IndexCount, plus kTextIndexPos.
  struct TArguments {
    int32_t LocaleID = 0;
    uint16_t UserMajorVersion = 0;
    uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    std::string Password;
    std::string Description;
    int32_t IndexPageSize = 0;
    int32_t BlobBlockSize = 0;
    int32_t LastAutoIncID = 0;
    const std::vector<std::string>* StopWords = nullptr;
    TCharSet SpaceChars;
    TCharSet IncludeChars;
    bool SuppressBackups = false;
    std::vector<TFieldDefinition> Fields;
    uint8_t IndexCount = 0;
    std::array<TIndexDefinition, kIndexPositions> Indexes{};
  };

  TTableAlter(TDataCursor& cursor, TArguments arguments) : C(cursor), A(std::move(arguments)) {}

  // The cursor must be opened before the table, session and old definitions are read.
  // TJobCursorClose is held for the whole job, and physical order is selected first, so slot reads
  // go by record number.
  void Run() {
    C.OpenCursor();
    TJobCursorClose close(C);
    C.SetIndexPos(kPhysicalOrderPos);
    TDataTable& table = *C.FDataTable;
    TDataSession& session = *C.GetDataSession();
    // The temporary directory: the in-memory database's own area, the table's directory when the
    // engine keeps temporary tables there, else the session's private directory.
    TDataDirectory* temp = nullptr;
    if (C.FDataDirectory->GetInMemory())
      temp = session.OpenDataDirectory("Memory", "Temp", false, false, false);
    else if (session.GetDataEngine().GetTempTablesInDataDirectory())
      temp = session.OpenDataDirectory(C.FDataDirectory->GetName(), C.FDataDirectory->GetDirectory(), false, false, true);
    else
      temp = session.OpenDataDirectory(session.GetPrivateDirectory(), session.GetPrivateDirectory(), false, false, false);
    // The temporary directory is closed on every exit, including a throw. An error while closing
    // is swallowed so that it cannot replace the job's own exception.
    struct TCloseDirectory {
      TDataSession& S;
      TDataDirectory* D;
      ~TCloseDirectory() {
        try {
          S.CloseDataDirectory(D, false);
        } catch (const std::exception&) {
          // The job's own outcome is what is reported.
        }
      }
    } closeDirectory{session, temp};
    FTemp = temp;
    // The stored text parameters are loaded first. FNewText starts as a copy of them and changes
    // only where an argument was given.
    C.GetTextIndexParams();
    FOldText = C.FTextParams;
    FNewText = FOldText;
    if (A.StopWords != nullptr) FNewText.StopWords = *A.StopWords;
    if (A.SpaceChars.any()) FNewText.SpaceChars = A.SpaceChars;
    if (A.IncludeChars.any()) FNewText.IncludeChars = A.IncludeChars;
    // -1 keeps the table's current counter.
    if (A.LastAutoIncID == -1) A.LastAutoIncID = table.GetLastAutoIncID();
    FOldFields = table.Data().FieldDefinitions();
    FOldIndexCount = C.GetIndexCount();
    // The range is inclusive: an old count of 2 copies the definitions at positions 0, 1 and 2.
    for (int p = 0; p <= FOldIndexCount; ++p) FOldIndexes[static_cast<size_t>(p)] = *table.GetIndexDefinition(p);
    FOldIndexes[kTextIndexPos] = *table.GetIndexDefinition(kTextIndexPos);
    // The full rebuild wins: it builds every index in the new table anyway. MarkChangedIndexes
    // runs only when no full rebuild is needed, and it sets the IndexChanged flags that
    // RebuildChangedIndexes reads.
    if (NeedsFullRebuild(table)) {
      FullRebuild(table);
    } else if (MarkChangedIndexes()) {
      RebuildIndexes();
    } else {
      WriteDefinitions();
    }
  }

 private:
  // ---- Deciding ----

  bool NeedsFullRebuild(TDataTable& table) const {
    // A change to any of these alters how records are stored. Fields are compared position by
    // position, so an insert or a reorder reaches FieldDefinitionChanged for every later position.
    if (A.Encrypted != table.GetEncrypted() || A.Password != table.GetPassword() ||
        A.IndexPageSize != table.GetIndexPageSize() || A.BlobBlockSize != table.GetBlobBlockSize() ||
        A.LocaleID != table.GetLocaleID() || A.Fields.size() != FOldFields.size())
      return true;
    for (size_t i = 0; i < A.Fields.size(); ++i)
      if (FieldDefinitionChanged(FOldFields[i], A.Fields[i])) return true;
    return false;
  }

  bool MarkChangedIndexes() {
    TDefinitionContext context = Context();
    // A different count alone makes this index work even when every remaining position matches.
    // Dropping the last index is such a case.
    bool any = A.IndexCount != FOldIndexCount;
    for (int p = 0; p <= A.IndexCount; ++p) {
      TIndexDefinition& d = A.Indexes[static_cast<size_t>(p)];
      // A position past the old count is always new. The old definition is compared only where one
      // was taken.
      d.IndexChanged = p > FOldIndexCount ||
                       IndexDefinitionChanged(FOldIndexes[static_cast<size_t>(p)], d, FOldFields, A.Fields, context);
      any = any || d.IndexChanged;
    }
    TIndexDefinition& text = A.Indexes[kTextIndexPos];
    // The full-text index changes with its stop words, its space or include characters, or its
    // definition. A.LocaleID equals the table's here, because a locale change would have taken the
    // full rebuild.
    FTextChanged = !SameStopWords(FOldText.StopWords, FNewText.StopWords, A.LocaleID) ||
                   FOldText.SpaceChars != FNewText.SpaceChars || FOldText.IncludeChars != FNewText.IncludeChars ||
                   IndexDefinitionChanged(FOldIndexes[kTextIndexPos], text, FOldFields, A.Fields, context);
    text.IndexChanged = FTextChanged;
    return any || FTextChanged;
  }

  TDefinitionContext Context() const {
    TDefinitionContext context;
    context.TableName = C.GetProperTableName();
    context.DatabaseName = C.FDataDirectory->GetProperDataDirectoryName();
    return context;
  }

  // ---- Asking about lost data ----

  // Without a callback, and after StopAsking, the answer is Continue.
  bool Ask(uint8_t cause, const std::string& context) {
    // cont starts True, so a callback that leaves it alone means Continue. Once the callback sets
    // FStopAsking, this call and all later ones answer True without calling again.
    bool cont = true;
    if (!FStopAsking) C.DoDataLost(cause, context, cont, FStopAsking);
    if (FStopAsking) return true;
    return cont;
  }

  TJobProgress Progress() {
    return TJobProgress([this](uint16_t percent) { C.DoProgress(percent); }, C.GetProgressPercent());
  }

  // The returned record is a cached entry that each caller hands back with PutRecord. If all
  // attempts fail, TRELSA_FILECORRUPT is raised with the table's name.
  TRecord* ReadRecord(int32_t slot) {
    TRecord* record = nullptr;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt)
      if (C.GetRecord(slot, true, false, record, dirForward)) return record;
    RaiseTableError(TRELSA_FILECORRUPT, C.GetProperTableName());
  }

  // ---- The full rebuild ----

  void FullRebuild(TDataTable& table) {
    // The new table is made with its fields numbered by position; old fields find their new place
    // through the field numbers the caller gave.
    std::vector<TFieldDefinition> fields = A.Fields;
    // Only this copy is renumbered. A.Fields keeps the caller's numbers, which CopyRecords matches
    // against the old field numbers.
    for (size_t i = 0; i < fields.size(); ++i) fields[i].FieldNum = static_cast<uint16_t>(i + 1);
    std::array<TIndexDefinition, kIndexPositions> indexes = A.Indexes;
    // Key fields are mapped against A.Fields while its caller-given numbers are still intact.
    for (int p = 0; p <= A.IndexCount; ++p) MapKeyFieldsToPositions(indexes[static_cast<size_t>(p)], A.Fields);
    MapKeyFieldsToPositions(indexes[kTextIndexPos], A.Fields);
    TDataSession& session = *C.GetDataSession();
    // The password goes into the session only when the new table is encrypted and the session
    // lacks it. TForget removes it on every exit, but only when this job added it.
    const bool addPassword = A.Encrypted && !session.CheckForPassword(A.Password);
    if (addPassword) session.AddPassword(A.Password);
    struct TForget {
      TDataSession& S;
      const std::string& P;
      bool Added;
      ~TForget() {
        if (Added) S.DeletePassword(P);
      }
    } forget{session, A.Password, addPassword};
    // The work table takes a free name in the temporary directory. Its errors carry the original
    // table's name.
    TOwnedCursor target(TDataCursor::Create(FTemp));
    target->SetTableName(FreeWorkTableName(*FTemp));
    target->SetErrorTableName(C.GetProperTableName());
    target->SetExclusive(true);
    target->CreateTable(A.LocaleID, A.UserMajorVersion, A.UserMinorVersion, A.Encrypted, A.Password, A.Description,
                        A.IndexPageSize, A.BlobBlockSize, A.LastAutoIncID, &FNewText.StopWords, FNewText.SpaceChars,
                        FNewText.IncludeChars, false, fields, A.IndexCount, indexes, true);
    // A Stop answer makes CopyRecords return False: the work table is discarded and the original
    // stays untouched. A throw discards it and rethrows. The swap happens only after a completed
    // copy and after the work cursor is closed.
    bool completed = false;
    try {
      target->SetSuppressRecordIDs(true);
      target->SetSuppressTriggers(true);
      target->SetIndexPos(kPhysicalOrderPos);
      completed = CopyRecords(*target);
      if (completed) {
        // Copied records keep their IDs, because record IDs are suppressed and PutRecordID is
        // used. The last record ID is therefore carried over so that new IDs do not collide. The
        // autoinc counter is raised to the requested value but never lowered.
        target->RenumberFields();
        if (target->FDataTable->GetLastAutoIncID() < A.LastAutoIncID) target->FDataTable->SetLastAutoIncID(A.LastAutoIncID);
        target->FDataTable->SetLastRecordID(table.GetLastRecordID());
        target->CloseCursor(false);
      }
    } catch (...) {
      DiscardRebuiltTable(*target);
      throw;
    }
    if (!completed) {
      DiscardRebuiltTable(*target);
      return;
    }
    // The source cursor is closed before the swap replaces its table. A failed swap also discards
    // the work table.
    C.CloseCursor(false);
    try {
      SwapInRebuiltTable(C, *target, !A.SuppressBackups);
    } catch (...) {
      DiscardRebuiltTable(*target);
      throw;
    }
    FProgress.Finish();
  }

  bool CopyRecords(TDataCursor& target) {
    // places[i] is the 1-based position in A.Fields whose number matches old field i. With old
    // fields 1, 2, 3 and A.Fields numbered 3, 1, places is {2, 0, 1}, so old field 2 is dropped.
    const int32_t used = C.GetPhysicalRecordsUsed();
    // Each old field's place in the new table (0: dropped).
    std::vector<uint16_t> places(FOldFields.size(), 0);
    for (size_t i = 0; i < FOldFields.size(); ++i)
      for (size_t j = 0; j < A.Fields.size(); ++j)
        if (A.Fields[j].FieldNum == FOldFields[i].FieldNum) places[i] = static_cast<uint16_t>(j + 1);
    // One buffer in the new layout is reused for every record; InitRecord resets it each time.
    std::vector<uint8_t> record(target.GetRecordSize(), 0);
    for (int32_t slot = 1; slot <= used; ++slot) {
      TRecord* cached = ReadRecord(slot);
      // The bytes are copied before the cache entry goes back, so the copy stays valid while later
      // reads use the cache.
      std::vector<uint8_t> old(cached->Data(), cached->Data() + cached->Size());
      C.PutRecord(cached);
      // Only slots whose status byte is rsLive are copied. Every slot still counts toward
      // progress.
      if (old[0] == rsLive) {
        if (!CopyOneRecord(target, old, places, record, slot)) return false;
      }
      FProgress.Advance(slot, used);
    }
    return true;
  }

  bool CopyOneRecord(TDataCursor& target, std::vector<uint8_t>& old, const std::vector<uint16_t>& places,
                     std::vector<uint8_t>& record, int32_t slot) {
    // The copied image gets its slot number before the BLOB reads through C use it.
    PutRecordNo(slot, old);
    target.InitRecord(record.data());
    // BLOB buffers opened on C for this record are released on every exit, including an early
    // return after Stop.
    struct TFreeOld {
      TDataCursor& C;
      ~TFreeOld() {
        try {
          C.FreeAllBlobs(false, true);
        } catch (const std::exception&) {
          // Releasing read buffers does not fail in a way the job could report better.
        }
      }
    } freeOld{C};
    for (size_t i = 0; i < FOldFields.size(); ++i) {
      const TFieldDefinition& from = FOldFields[i];
      // Hidden old fields are neither copied nor asked about.
      if (from.Hidden) continue;
      // The question comes once per live record. With 100 records that is 100 calls, until the
      // callback sets StopAsking.
      if (places[i] == 0) {
        if (!Ask(dlFieldDeletion, from.FieldName)) return false;
        continue;
      }
      const uint16_t place = places[i];
      const TFieldDefinition& to = *target.GetFieldDefinition(place);
      // The byte at Offset is the null flag. Zero stores NULL in the new field with no conversion
      // and no question.
      if (old[from.Offset] == 0) {
        target.PutField(place, record.data(), nullptr, false, false);
        continue;
      }
      if (!CopyValue(from, to, place, old, target, record)) return false;
    }
    C.PutRecordID(TDataCursor::GetRecordID(old.data()), record.data());
    try {
      // If the append fails, the BLOBs written into the target for this record are freed and the
      // error code picks the cause. Continue drops this record only; Stop ends the copy.
      target.AppendRecord(record.data(), false, true, false, false, false);
    } catch (const ETRELSAEngineError& e) {
      target.FreeAllBlobs(true, true);
      const uint16_t code = e.ErrorCode();
      if (code == TRELSA_KEYVIOL) return Ask(dlKeyViolation, e.ErrorIndexName());
      if (code == TRELSA_MINVALERR || code == TRELSA_MAXVALERR || code == TRELSA_REQDERR)
        return Ask(dlValidityCheckFail, e.ErrorFieldName());
      return Ask(dlUnknown, std::string());
    } catch (const std::exception&) {
      target.FreeAllBlobs(true, true);
      return Ask(dlUnknown, std::string());
    }
    return true;
  }

  static void PutRecordNo(int32_t slot, std::vector<uint8_t>& record) { TDataCursor::PutRecordNo(slot, record.data()); }

  // One value from an old field into its new field; False when the answer to a loss was Stop.
  bool CopyValue(const TFieldDefinition& from, const TFieldDefinition& to, uint16_t place, std::vector<uint8_t>& old,
                 TDataCursor& target, std::vector<uint8_t>& record) {
    // A BLOB moving into any other type counts as a loss without being read. Between BLOBs, the
    // whole content is read and written again.
    if (from.DataType == ftBlob) {
      if (to.DataType != ftBlob) return Ask(dlFieldConversion, to.FieldName);
      int32_t size = 0;
      C.OpenBlob(from.FieldNum, old.data(), 1, true, true, size);
      std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, 0)));
      int32_t got = 0;
      if (size > 0) C.GetBlob(from.FieldNum, old.data(), 0, bytes.data(), size, got, true);
      return PutBlobValue(target, to, place, record, bytes.data(), got);
    }
    // The buffer must hold the source, the destination, the text form and an 8-byte number, plus a
    // terminator. Sizes 20 and 10 give max(20, 10, 513, 8) + 1 = 514 bytes.
    const size_t room = std::max<size_t>({from.DataSize, to.DataSize, kTextBytes, 8}) + 1;
    std::vector<uint8_t> value(room, 0);
    // The copy skips the null flag byte.
    std::memcpy(value.data(), old.data() + from.Offset + 1, from.DataSize);
    if (to.DataType == ftBlob) {
      // A value moving into a BLOB keeps its text.
      if (!ConvertFieldValue(from.DataType, from.DataSize, from.DataDecimals, ftString, kTextBytes, 0, value.data()))
        return Ask(dlFieldConversion, to.FieldName);
      // The buffer starts zeroed, and strnlen is bounded by kTextBytes, so the length never runs
      // past the text area.
      const size_t length = strnlen(reinterpret_cast<const char*>(value.data()), kTextBytes);
      return PutBlobValue(target, to, place, record, value.data(), static_cast<int32_t>(length));
    }
    // What the conversion would cut or wrap is lost data: longer text is cut (when the answer is
    // Continue), a number out of the new range leaves the field at its default.
    bool keep = true;
    // One byte is kept for the terminator: DataSize 11 holds 10 characters, and an 11-character
    // value asks. DataSize 0 always asks. On Continue, keep stays True, so the conversion stores
    // the cut text.
    if (from.DataType == ftString && to.DataType == ftString) {
      const size_t length = strnlen(reinterpret_cast<const char*>(value.data()), from.DataSize);
      if (to.DataSize == 0 || length > static_cast<size_t>(to.DataSize - 1)) {
        if (!Ask(dlFieldConversion, to.FieldName)) return false;
      }
    } else if (IsNumberType(from.DataType) && IsNumberType(to.DataType)) {
      long double number = 0;
      if (!NumberValue(from.DataType, value.data(), number) || !FitsNumberType(to.DataType, number)) {
        if (!Ask(dlFieldConversion, to.FieldName)) return false;
        keep = false;
      }
    }
    // The same type, size and decimals keep the bytes as read, without ConvertFieldValue.
    const bool sameForm =
        from.DataType == to.DataType && from.DataSize == to.DataSize && from.DataDecimals == to.DataDecimals;
    if (keep && !sameForm) {
      if (!ConvertFieldValue(from.DataType, from.DataSize, from.DataDecimals, to.DataType, to.DataSize,
                             to.DataDecimals, value.data())) {
        if (!Ask(dlFieldConversion, to.FieldName)) return false;
        keep = false;
      }
    }
    if (keep) target.PutField(place, record.data(), value.data(), false, false);
    return true;
  }

  // The target BLOB is cut to zero and then written from offset 0, so a zero length leaves it
  // empty. The function always returns True; a failing BLOB call throws, and FullRebuild then
  // discards the work table.
  bool PutBlobValue(TDataCursor& target, const TFieldDefinition& to, uint16_t place, std::vector<uint8_t>& record,
                    const uint8_t* bytes, int32_t length) {
    (void)place;
    int32_t size = 0;
    target.OpenBlob(to.FieldNum, record.data(), 2, false, true, size);
    target.TruncateBlob(to.FieldNum, record.data(), 0, false);
    if (length > 0) target.PutBlob(to.FieldNum, record.data(), 0, bytes, length, false);
    return true;
  }

  // ---- The index rebuild ----

  void RebuildIndexes() {
    // The index file is set aside first, so a throw or a Stop can put it back. Restore errors
    // after a throw are swallowed and the original exception is rethrown. After a Stop, nothing is
    // written and only progress is finished.
    C.InternalBackupIndex(FTemp);
    bool completed = false;
    try {
      completed = RebuildChangedIndexes();
    } catch (...) {
      try {
        C.InternalRestoreIndex(FTemp, false, true);
        C.FreeBuffers(false, true, true);
      } catch (const std::exception&) {
        // The rebuild's own error is the one to report.
      }
      throw;
    }
    if (!completed) {
      C.InternalRestoreIndex(FTemp, false, true);
      C.FreeBuffers(false, true, true);
      FProgress.Finish();
      return;
    }
    // The new index reaches the disk before the copy of the old one is let go.
    WriteDefinitions();
    C.InternalRestoreIndex(FTemp, true, A.SuppressBackups);
  }

  bool RebuildChangedIndexes() {
    TDataTable& table = *C.FDataTable;
    // Surplus positions go from the highest down; new ones take their definitions.
    for (int p = FOldIndexCount; p > A.IndexCount; --p) C.DeleteIndexByPos(static_cast<uint8_t>(p), false, true);
    std::vector<uint8_t> changed;
    std::vector<uint8_t> unchanged;
    for (int p = 0; p <= A.IndexCount; ++p) {
      // Each definition is mapped before use. Unchanged positions are kept for the removals. A
      // changed position frees its old tree only if it existed before, then takes the new
      // definition.
      TIndexDefinition definition = A.Indexes[static_cast<size_t>(p)];
      MapKeyFieldsToPositions(definition, A.Fields);
      if (!definition.IndexChanged) {
        unchanged.push_back(static_cast<uint8_t>(p));
        continue;
      }
      if (p <= FOldIndexCount) FreeTree(static_cast<uint8_t>(p));
      table.SetIndexDefinition(p, definition);
      changed.push_back(static_cast<uint8_t>(p));
    }
    if (FTextChanged) {
      TIndexDefinition text = A.Indexes[kTextIndexPos];
      MapKeyFieldsToPositions(text, A.Fields);
      FreeTree(kTextIndexPos);
      table.SetIndexDefinition(kTextIndexPos, text);
    }
    // The count and the new text parameters are stored before any key is built.
    table.SetIndexCount(A.IndexCount);
    if (FTextChanged) C.SetTextIndexParams(FNewText);
    // When only surplus indexes were dropped, there is nothing to build and the job ends here.
    if (changed.empty() && !FTextChanged) return true;
    // Records whose keys collide leave the table once the pass stands, and only from the indexes
    // that still hold their keys: a stopped pass puts the old index file back and removes nothing.
    // The changed trees are filled from the sorted keys of one pass over the records; of records
    // sharing a unique key the first in physical order keeps it, as inserts in that order would.
    std::vector<int32_t> removals;
    std::vector<int32_t> keyless;
    // The first pass feeds the key of every live record to the build for the changed positions. A
    // record whose keys fail is noted in keyless, which grows in slot order, so the text pass
    // skips it.
    const int32_t used = C.GetPhysicalRecordsUsed();
    TSortedIndexBuild build(C, changed);
    for (int32_t slot = 1; slot <= used; ++slot) {
      TRecord* cached = ReadRecord(slot);
      std::vector<uint8_t> data(cached->Data(), cached->Data() + cached->Size());
      C.PutRecord(cached);
      if (data[0] != rsLive) {
        FProgress.Advance(slot, used);
        continue;
      }
      bool failed = false;
      try {
        build.Add(data.data(), slot);
      } catch (const std::exception&) {
        failed = true;
      }
      // The cursor goes back to physical order after every record, whether or not Add threw.
      C.SelectIndexPos(kPhysicalOrderPos);
      if (failed) {
        keyless.push_back(slot);
        if (!Ask(dlUnknown, std::string())) return false;
      }
      FProgress.Advance(slot, used);
    }
    // Each duplicate asks under its index's name, shown as "Primary" when the name is empty.
    // Continue marks the slot for removal; Stop returns False, and the old index file comes back.
    for (const TSortedIndexBuild::TDuplicate& duplicate : build.FindDuplicates()) {
      C.SelectIndexPos(duplicate.Position);
      const std::string name = C.GetIndexName().empty() ? std::string("Primary") : C.GetIndexName();
      C.SelectIndexPos(kPhysicalOrderPos);
      if (!Ask(dlKeyViolation, name)) return false;
      removals.push_back(duplicate.Slot);
    }
    // Slots marked for removal are left out of the changed trees.
    build.Build(removals);
    if (FTextChanged) {
      // The words of the records that stay and whose keys could be made.
      for (int32_t slot = 1; slot <= used; ++slot) {
        if (std::binary_search(removals.begin(), removals.end(), slot) ||
            std::binary_search(keyless.begin(), keyless.end(), slot))
          continue;
        TRecord* cached = ReadRecord(slot);
        std::vector<uint8_t> data(cached->Data(), cached->Data() + cached->Size());
        C.PutRecord(cached);
        if (data[0] != rsLive) continue;
        bool failed = false;
        try {
          C.AppendTextIndexKeys(data.data(), slot);
        } catch (const std::exception&) {
          failed = true;
        }
        C.SelectIndexPos(kPhysicalOrderPos);
        if (failed && !Ask(dlUnknown, std::string())) return false;
      }
    }
    // Each record read here is handed back with PutRecord even when RemoveRecord throws.
    for (int32_t slot : removals) {
      TRecord* record = ReadRecord(slot);
      try {
        C.RemoveRecord(record, unchanged);
      } catch (...) {
        C.PutRecord(record);
        throw;
      }
      C.PutRecord(record);
    }
    FProgress.Finish();
    return true;
  }

  // A root of 0 means an empty tree, so nothing is freed. Afterwards the cursor is back in
  // physical order.
  void FreeTree(uint8_t position) {
    C.SelectIndexPos(position);
    const int32_t root = C.GetRootPageNumber();
    if (root != 0) {
      C.FreeIndexPages(root);
      C.SetRootPageNumber(0);
    }
    C.SelectIndexPos(kPhysicalOrderPos);
  }

  // ---- Definitions and header ----

  void WriteDefinitions() {
    // Fields take their numbers from their positions, as in the full rebuild. This runs both for a
    // definitions-only change and after a completed index rebuild, before the backup is released.
    TDataTable& table = *C.FDataTable;
    for (size_t i = 0; i < A.Fields.size(); ++i) {
      TFieldDefinition f = A.Fields[i];
      f.FieldNum = static_cast<uint16_t>(i + 1);
      table.UpdateFieldDefinitionByPos(static_cast<int>(i + 1), f);
    }
    for (int p = 0; p <= A.IndexCount; ++p) {
      TIndexDefinition definition = A.Indexes[static_cast<size_t>(p)];
      MapKeyFieldsToPositions(definition, A.Fields);
      C.UpdateIndexDefinition(static_cast<uint8_t>(p), definition);
    }
    TIndexDefinition text = A.Indexes[kTextIndexPos];
    MapKeyFieldsToPositions(text, A.Fields);
    C.UpdateIndexDefinition(kTextIndexPos, text);
    C.UpdateDataHeader(A.LocaleID, A.UserMajorVersion, A.UserMinorVersion, A.Encrypted, A.Password, A.Description,
                       A.IndexPageSize, A.BlobBlockSize, A.LastAutoIncID);
    C.FlushBuffers(true, false, true, true, false);
    FProgress.Finish();
  }

  TDataCursor& C;
  TArguments A;
  TDataDirectory* FTemp = nullptr;
  // The stored text parameters; FNewText is these with the given arguments applied.
  TTextIndexParams FOldText;
  TTextIndexParams FNewText;
  std::vector<TFieldDefinition> FOldFields;
  int FOldIndexCount = 0;
  // Filled only at positions 0 through FOldIndexCount and at kTextIndexPos.
  std::array<TIndexDefinition, kIndexPositions> FOldIndexes{};
  bool FTextChanged = false;
  // Set by the data-lost callback; afterwards Ask answers Continue without calling.
  bool FStopAsking = false;
  // This initializer reads C. Members are built in declaration order and C is declared first, so
  // it is bound by then.
  TJobProgress FProgress{[this](uint16_t percent) { C.DoProgress(percent); }, C.GetProgressPercent()};
};

// The transaction, open, exclusive and read-only checks come before any work. Page and block sizes
// pass through RoundUpTo8 before CheckTableParams, and NeedsFullRebuild compares those rounded
// values with the table's.
void TDataCursor::AlterTable(int32_t newLocaleID, uint16_t newUserMajorVersion, uint16_t newUserMinorVersion,
                             bool newEncrypted, const std::string& newPassword, const std::string& newDescription,
                             int32_t newIndexPageSize, int32_t newBlobBlockSize, int32_t newLastAutoIncID,
                             const std::vector<std::string>* newStopWords, const TCharSet& newSpaceChars,
                             const TCharSet& newIncludeChars, bool suppressBackups, bool sendProgress,
                             bool sendDataLost, std::vector<TFieldDefinition> fieldDefinitions, uint8_t indexCount,
                             std::array<TIndexDefinition, kIndexPositions> indexDefinitions) {
  // The two flags only travel to a server; here the callbacks that are set are called.
  (void)sendProgress;
  (void)sendDataLost;
  CheckTransaction();
  CheckNotOpen();
  CheckExclusive();
  CheckNotReadOnly();
  // A remote cursor hands every argument, as given, to RemoteAlterTable and does no local work.
  if (GetIsRemote()) return RemoteAlterTable(newLocaleID, newUserMajorVersion, newUserMinorVersion, newEncrypted, newPassword, newDescription, newIndexPageSize, newBlobBlockSize, newLastAutoIncID, newStopWords, newSpaceChars, newIncludeChars, suppressBackups, sendProgress, sendDataLost, fieldDefinitions, indexCount, indexDefinitions);
  TTableParams params;
  params.LocaleID = newLocaleID;
  params.Encrypted = newEncrypted;
  params.Password = newPassword;
  params.IndexPageSize = RoundUpTo8(newIndexPageSize);
  params.BlobBlockSize = RoundUpTo8(newBlobBlockSize);
  params.LastAutoIncValue = newLastAutoIncID;
  params.FieldDefinitions = std::move(fieldDefinitions);
  params.IndexCount = indexCount;
  params.IndexDefinitions = std::move(indexDefinitions);
  TDefinitionContext context;
  context.TableName = GetProperTableName();
  context.DatabaseName = FDataDirectory->GetProperDataDirectoryName();
  CheckTableParams(params, context);
  TTableAlter::TArguments arguments;
  arguments.LocaleID = params.LocaleID;
  arguments.UserMajorVersion = newUserMajorVersion;
  arguments.UserMinorVersion = newUserMinorVersion;
  arguments.Encrypted = params.Encrypted;
  arguments.Password = params.Password;
  // The description is cut to its first 100 characters.
  arguments.Description = newDescription.substr(0, 100);
  arguments.IndexPageSize = params.IndexPageSize;
  arguments.BlobBlockSize = params.BlobBlockSize;
  // The raw value is passed on, so -1 still reaches Run, which keeps the table's counter.
  arguments.LastAutoIncID = newLastAutoIncID;
  arguments.StopWords = newStopWords;
  arguments.SpaceChars = newSpaceChars;
  arguments.IncludeChars = newIncludeChars;
  arguments.SuppressBackups = suppressBackups;
  arguments.Fields = std::move(params.FieldDefinitions);
  arguments.IndexCount = static_cast<uint8_t>(params.IndexCount);
  arguments.Indexes = params.IndexDefinitions;
  TTableAlter(*this, std::move(arguments)).Run();
}

}  // namespace trelsa
