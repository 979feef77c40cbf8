// Header checks and repairs of the data, index and BLOB files.
#include "engine/core/files/headercheck.h"

#include <algorithm>

#include "engine/core/files/blobfile.h"
#include "engine/core/files/datafile.h"
#include "engine/core/files/indexfile.h"
#include "engine/foundation/charcase.h"

namespace trelsa {

namespace {

// Reports one fault in its verify or repair form; counts it.
class TFaultLog {
 public:
  // Wraps the caller's log with the mode of one check run, so that each check below reports a
  // fault with a single call whichever mode it is in.
  TFaultLog(TTableLog& log, bool verifyOnly) : FLog(log), FVerifyOnly(verifyOnly) {}
  // Writes the verify line or the repair line, depending on the mode, and records that at least
  // one fault was seen.
  void Report(const std::string& verifyLine, const std::string& repairLine) {
    FLog.DoLog(FVerifyOnly ? verifyLine : repairLine);
    FFound = true;
  }
  // Checks apply their fix only when this is true; in verify mode they only report.
  bool Repairing() const { return !FVerifyOnly; }
  // Becomes the inverted result of every RepairHeader: true from a repair means no fault was
  // found.
  bool Found() const { return FFound; }

 private:
  TTableLog& FLog;
  bool FVerifyOnly;
  bool FFound = false;
};

// A cursor without a log callback: the lines go nowhere, the result still tells.
class TNullLog : public TTableLog {
 public:
  // Drops every line, so a repair without a log still runs the same checks and returns the same
  // result.
  void DoLog(const std::string&) override {}
};

// Only these types carry a Length of their own; every other type must store Length 0.
bool IsLengthType(uint8_t type) { return type == ftString || type == ftBytes || type == ftVarBytes; }

// Wide-character fields are limited to 256, all other length types to 512.
int LengthLimit(const TFieldDefinition& f) { return f.SubType == stWideChar ? 256 : 512; }

// Rounds up to a multiple of 8: 30 gives 32, and 32 stays 32.
int64_t RoundUp8(int64_t value) { return (value + 7) / 8 * 8; }

// Linear search by FieldNum that returns the first match, or null when no definition has that
// number.
const TFieldDefinition* FindField(const std::vector<TFieldDefinition>& fields, uint16_t number) {
  for (const TFieldDefinition& f : fields)
    if (f.FieldNum == number) return &f;
  return nullptr;
}

}  // namespace

// ---- data file ----------------------------------------------------------------------------------

void TDataFile::CheckHeader() { CheckHeader(nullptr); }

// A null cursor, or one that is not a TTableLog, makes dynamic_cast return null; the repair then
// logs into the local TNullLog.
bool TDataFile::RepairHeader(IBufferCursor* dataCursor, bool verifyOnly) {
  TNullLog none;
  TTableLog* log = dynamic_cast<TTableLog*>(dataCursor);
  return RepairHeader(log ? *log : none, verifyOnly);
}

// Raises on the first fault it meets and changes nothing but the derived sizes of the definitions;
// RepairHeader walks the same rules and reports every fault instead.
void TDataFile::CheckHeader(const std::function<bool(int32_t)>& localeInstalled) {
  // Without a callback, the engine's own locale test decides.
  bool installed = localeInstalled ? localeInstalled(FHeader.LocaleID) : TDataEngine::IsValidLocale(FHeader.LocaleID);
  // Locale 0 is accepted whether or not it is installed.
  if (FHeader.LocaleID != 0 && !installed)
    RaiseTableError(TRELSA_CANNOTLOADLDDRV, TableName());
  auto corrupt = [this]() { RaiseTableError(TRELSA_HEADERCORRUPT, TableName()); };
  int64_t running = kRecordHeaderSize;
  // Walks the definitions in stored order, because each Offset must equal the running sum of the
  // fields before it.
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
    TFieldDefinition& f = FFieldDefinitions[i];
    // Runs before the sums below, so running adds the DataSize these calls leave on the
    // definition.
    SetFieldDataSize(f);
    SetFieldDataDecimals(f);
    // A name must be non-empty, start with an identifier character and be at most 60 characters.
    if (f.FieldName.empty() || !IsIdentifierStart(static_cast<uint8_t>(f.FieldName[0])) || f.FieldName.size() > 60)
      corrupt();
    // Compares against every other field, so each duplicate pair is met twice; either sighting
    // raises.
    for (size_t k = 0; k < FFieldDefinitions.size(); ++k) {
      if (k == i) continue;
      if (FFieldDefinitions[k].FieldNum == f.FieldNum ||
          AnsiUpperCase(TrimBlanks(FFieldDefinitions[k].FieldName)) == AnsiUpperCase(f.FieldName))
        corrupt();
    }
    // Type 0 is the unknown type.
    if (f.DataType == 0) corrupt();
    // Length 0 is accepted here although creation refuses it: tables stored that way must still open.
    if (IsLengthType(f.DataType) ? f.Length > LengthLimit(f) : f.Length != 0) corrupt();
    if (!IsValidDefaultValue(f.Default, f.DataType) || !IsValidDefaultValue(f.Minimum, f.DataType) ||
        !IsValidDefaultValue(f.Maximum, f.DataType))
      corrupt();
    // Only BCD fields may carry decimals.
    if (f.Decimals != 0 && f.DataType != ftBCD) corrupt();
    // Example: fields with DataSize 4 and 10 must sit at offsets 25 and 30, and running ends at
    // 41.
    if (f.Offset != running) corrupt();
    // Field numbers must run 1, 2, 3 in stored order.
    if (f.FieldNum != i + 1) corrupt();
    // Each field takes its null byte plus its DataSize value bytes.
    running += f.DataSize + 1;
  }
  // Continuing the example, 41 rounds up to a record length of 48.
  int64_t recordLength = RoundUp8(running);
  if (FHeader.RecordLength != recordLength) corrupt();
  int64_t headerSize = GetHeaderSize();
  int64_t fileSize = FStore->GetSize();
  // A file shorter than its header counts as having no record bytes.
  int64_t body = fileSize > headerSize ? fileSize - headerSize : 0;
  // The file must hold every record the header counts. What lies past them (records, or part of
  // one, that an append wrote before the header that would count them) is not the table's yet.
  int64_t records = static_cast<int64_t>(FHeader.NextEndingRecord) - 1;
  // Example: header 2048, record length 32, file 2048 + 106 bytes; 106 / 32 = 3 whole records, so
  // NextEndingRecord may be at most 4.
  if (records < 0 || body / recordLength < records) corrupt();
  // NextFreeRecord 0 is the empty free chain; otherwise it must name one of the counted records.
  if (FHeader.NextFreeRecord < 0 || FHeader.NextFreeRecord > records) corrupt();
}

// Same rules as CheckHeader, but each fault is logged and, when repairing, fixed in place; the
// fixes reach disk only through the dirty flags set at the end.
bool TDataFile::RepairHeader(TTableLog& log, bool verifyOnly) {
  TFaultLog faults(log, verifyOnly);
  const bool fix = faults.Repairing();
  const std::string fixed = " in table header, error fixed";
  int64_t running = kRecordHeaderSize;
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
    TFieldDefinition& f = FFieldDefinitions[i];
    const std::string n = std::to_string(f.FieldNum);
    SetFieldDataSize(f);
    SetFieldDataDecimals(f);
    // A blank name becomes "Repaired_Fld" plus the field number, for example "Repaired_Fld3".
    if (f.FieldName.empty()) {
      std::string line = "Invalid field name (blank) for field # " + n + " in table header";
      faults.Report(line, line + ", error fixed");
      if (fix) f.FieldName = "Repaired_Fld" + n;
    } else {
      // Copy of the name before any fix, so the length test and the log lines still show the
      // stored name.
      std::string name = f.FieldName;
      if (!IsIdentifierStart(static_cast<uint8_t>(AnsiUpperCase(name)[0]))) {
        std::string line = "Invalid field name (first character) for field " + name;
        faults.Report(line + " in table header", line + fixed);
        // Prefixes "_" and cuts back to 60, so a 60-character name keeps its length.
        if (fix) f.FieldName = ("_" + f.FieldName).substr(0, 60);
      }
      // Tested on the stored name; when the prefix fix above has already cut the name to 60, this
      // cut changes nothing.
      if (name.size() > 60) {
        std::string line = "Invalid field name (too long) for field " + name;
        faults.Report(line + " in table header", line + fixed);
        if (fix) f.FieldName = f.FieldName.substr(0, 60);
      }
      bool duplicate = false;
      // Only earlier fields are compared, so the first holder of a name keeps it and later ones
      // are renamed.
      for (size_t k = 0; k < i; ++k)
        if (AnsiUpperCase(TrimBlanks(FFieldDefinitions[k].FieldName)) == AnsiUpperCase(TrimBlanks(f.FieldName)))
          duplicate = true;
      if (duplicate) {
        std::string line = "Invalid field name (duplicate) for field " + name;
        faults.Report(line + " in table header", line + fixed);
        if (fix) {
          // The field number and the old name, behind "_" so that the name rules hold; a counter is
          // added until it differs from every other field name.
          std::string base = "_" + n + "_" + TrimBlanks(f.FieldName);
          std::string candidate = base.substr(0, 60);
          // Example: field 4 named "Amount" whose "_4_Amount" is taken tries "_4_Amount_2", then
          // "_4_Amount_3", and so on.
          for (int suffix = 2;; ++suffix) {
            bool taken = false;
            for (size_t k = 0; k < FFieldDefinitions.size(); ++k)
              if (k != i && AnsiUpperCase(TrimBlanks(FFieldDefinitions[k].FieldName)) == AnsiUpperCase(candidate))
                taken = true;
            if (!taken) break;
            std::string tail = "_" + std::to_string(suffix);
            // The base is shortened by the tail's length so the candidate never exceeds 60
            // characters.
            candidate = base.substr(0, 60 - tail.size()) + tail;
          }
          f.FieldName = candidate;
        }
      }
    }
    const std::string name = f.FieldName;
    // No type can be chosen here, so an unknown type is reported as unfixable in both modes.
    if (f.DataType == 0) {
      std::string line = "Invalid field data type (Unknown) for field " + name;
      faults.Report(line + " in table header", line + " in table header, error cannot be fixed");
    }
    if (IsLengthType(f.DataType)) {
      std::string line = "Invalid field length for field " + name + " in table header (" + std::to_string(f.Length);
      // An over-long length is clamped to the limit, and DataSize is recomputed so the offsets
      // summed below use the new size.
      if (f.Length > LengthLimit(f)) {
        faults.Report(line + ")", line + "), error fixed");
        if (fix) {
          f.Length = static_cast<uint16_t>(LengthLimit(f));
          SetFieldDataSize(f);
        }
      } else if (f.Length == 0) {
        // Creation refuses length 0, the check accepts it, and nothing here can choose a length.
        faults.Report(line + ")", line + "), error cannot be fixed");
      }
    } else if (f.Length != 0) {
      // A nonzero Length on a type without one is reset to 0 and its DataSize recomputed.
      std::string line = "Invalid field length for field " + name;
      faults.Report(line + " in table header", line + fixed);
      if (fix) {
        f.Length = 0;
        SetFieldDataSize(f);
      }
    }
    // Points at the three constraint strings of this field, so one loop checks each and clears it
    // on repair.
    struct {
      std::string* Text;
      const char* Word;
    } constraints[] = {{&f.Default, "default"}, {&f.Minimum, "minimum"}, {&f.Maximum, "maximum"}};
    for (auto& c : constraints) {
      if (!IsValidDefaultValue(*c.Text, f.DataType)) {
        std::string line = std::string("Invalid ") + c.Word + " value for field " + name;
        faults.Report(line + " in table header", line + fixed);
        if (fix) c.Text->clear();
      }
    }
    // Decimals outside BCD are reset, and the derived decimals refreshed.
    if (f.Decimals != 0 && f.DataType != ftBCD) {
      std::string line = "Invalid field decimals for field " + name;
      faults.Report(line + " in table header", line + fixed);
      if (fix) {
        f.Decimals = 0;
        SetFieldDataDecimals(f);
      }
    }
    // On repair the offsets are rewritten to the running sum, so they follow each other with no
    // gaps.
    if (f.Offset != running) {
      std::string line = "Invalid field offset for field " + name;
      faults.Report(line + " in table header", line + fixed);
      if (fix) f.Offset = static_cast<uint16_t>(running);
    }
    // On repair fields are renumbered by position: the third definition becomes field 3.
    if (f.FieldNum != i + 1) {
      std::string line = "Invalid field number for field " + name;
      faults.Report(line + " in table header", line + fixed);
      if (fix) f.FieldNum = static_cast<uint16_t>(i + 1);
    }
    // Uses DataSize after any length fix above, so the record length reflects the repaired fields.
    running += f.DataSize + 1;
  }

  int64_t recordLength = RoundUp8(running);
  if (FHeader.RecordLength != recordLength) {
    faults.Report("Invalid physical record length in table header",
                  "Invalid physical record length in table header, error fixed");
    // Clamped to kMaxRecordLength before it is narrowed into the 16-bit header field.
    if (fix) FHeader.RecordLength = static_cast<uint16_t>(std::min<int64_t>(recordLength, kMaxRecordLength));
  }
  int64_t headerSize = GetHeaderSize();
  int64_t fileSize = FStore->GetSize();
  // Trailing bytes that do not fill a whole record are cut off. Example: header 2048, record
  // length 32, body 106; 106 % 32 = 10, so the file is truncated to 2048 + 96.
  if (fileSize > headerSize && (fileSize - headerSize) % recordLength != 0) {
    faults.Report("Physical records not aligned on even record size boundaries",
                  "Physical records not aligned on even record size boundaries, error fixed");
    if (fix) {
      fileSize -= (fileSize - headerSize) % recordLength;
      FStore->Truncate(fileSize);
      if (GetForceFlush()) FStore->Flush();
    }
  }
  // Counted from the truncated size when repairing; when verifying, a partial record is left out
  // by the division.
  int64_t records = fileSize > headerSize ? (fileSize - headerSize) / recordLength : 0;
  // NextEndingRecord is one past the last physical record, so 3 records need the value 4.
  if (FHeader.NextEndingRecord != records + 1) {
    faults.Report("Physical record count not correct", "Physical record count not correct, error fixed");
    if (fix) FHeader.NextEndingRecord = static_cast<int32_t>(records + 1);
  }
  if (FHeader.NextFreeRecord < 0 || FHeader.NextFreeRecord > records) {
    faults.Report("Invalid next free record pointer", "Invalid next free record pointer, error fixed");
    if (fix) FHeader.NextFreeRecord = 0;
  }
  // The header's BLOB field count must match the ftBlob definitions.
  int blobFields = 0;
  for (const TFieldDefinition& f : FFieldDefinitions)
    if (f.DataType == ftBlob) ++blobFields;
  if (FHeader.BlobFieldCount != blobFields) {
    faults.Report("Invalid BLOB field count in table header", "Invalid BLOB field count in table header, error fixed");
    if (fix) FHeader.BlobFieldCount = static_cast<uint16_t>(blobFields);
  }
  // A repair also stamps the current version, empties the free chain and marks header and
  // definitions dirty so that they are written back.
  if (fix) {
    FHeader.VersionNum = kTableVersionNum;
    FHeader.NextFreeRecord = 0;  // the table repair pushes every deleted record back on the chain
    FHeader.IsDirty = true;
    FFieldsAreDirty = true;
  }
  return !faults.Found();
}

// ---- index file ---------------------------------------------------------------------------------

namespace {

// The walk of one definition's key fields for the checks: the key size sum, the entries found, and
// the first bad entry (its place), if any.
struct TKeyFieldScan {
  // Sum of key sizes over the valid entries scanned.
  int64_t Size = 0;
  // Valid key entries before the end of the list or the first bad entry.
  int Found = 0;
  // Slot of the first bad entry, or -1 when none.
  int BadPlace = -1;
  // Field number at the bad slot; 0 for a gap in the list.
  uint16_t BadNumber = 0;
  bool BadType = false;  // (position 31) a field that is neither string nor memo
};

// Walks the key fields slot by slot; a zero ends the list, but a zero followed by a nonzero number
// is a gap and counts as bad. Example: [3, 0, 5] gives BadPlace 1, BadNumber 0 and Found 1.
TKeyFieldScan ScanKeyFields(const TIndexDefinition& d, const std::vector<TFieldDefinition>& fields, bool textIndex) {
  TKeyFieldScan scan;
  for (int i = 0; i < kMaxKeyFields; ++i) {
    uint16_t number = d.KeyFields[i];
    if (number == 0) {
      if (i + 1 < kMaxKeyFields && d.KeyFields[i + 1] != 0) {
        scan.BadPlace = i;
        scan.BadNumber = 0;
      }
      return scan;
    }
    // The record ID and hash pseudo-fields are valid only in B-tree indexes: 4 and 16 value bytes
    // plus a null byte each.
    if (!textIndex && number == kRecordIDFieldNum) {
      scan.Size += 5;
    } else if (!textIndex && number == kRecordHashFieldNum) {
      scan.Size += 17;
    } else {
      const TFieldDefinition* f = FindField(fields, number);
      // A BLOB cannot be a key of a B-tree index; it is treated like a field that is not there.
      if (f == nullptr || (!textIndex && f->DataType == ftBlob)) {
        scan.BadPlace = i;
        scan.BadNumber = number;
        return scan;
      }
      // A text index accepts only string fields and memo BLOBs.
      if (textIndex && !(f->DataType == ftString || (f->DataType == ftBlob && f->SubType == stMemo))) {
        scan.BadPlace = i;
        scan.BadNumber = number;
        scan.BadType = true;
        return scan;
      }
      // Every real key field adds its key size plus one null byte.
      scan.Size += GetFieldKeySize(*f) + 1;
    }
    ++scan.Found;
  }
  return scan;
}

// Shifts later entries, with their descending flags, one slot left and clears the last slot.
// Example: [3, 0, 5, 0] with place 1 becomes [3, 5, 0, 0].
void RemoveKeyField(TIndexDefinition& d, int place) {
  for (int i = place; i + 1 < kMaxKeyFields; ++i) {
    d.KeyFields[i] = d.KeyFields[i + 1];
    d.KeyDescendingFields[i] = d.KeyDescendingFields[i + 1];
  }
  d.KeyFields[kMaxKeyFields - 1] = 0;
  d.KeyDescendingFields[kMaxKeyFields - 1] = false;
}

}  // namespace

void TIndexFile::CheckHeader() {
  // Without a field list every real field number is reported as missing; only the pseudo-fields
  // pass.
  static const std::vector<TFieldDefinition> none;
  CheckHeader(FFields ? *FFields : none);
}

bool TIndexFile::RepairHeader(IBufferCursor* dataCursor, bool verifyOnly) {
  static const std::vector<TFieldDefinition> none;
  TNullLog silent;
  TTableLog* log = dynamic_cast<TTableLog*>(dataCursor);
  return RepairHeader(log ? *log : silent, verifyOnly, FFields ? *FFields : none);
}

// Raises on the first fault; the secondary indexes sit at positions 1 to IndexCount and the text
// index at kTextIndexPos.
void TIndexFile::CheckHeader(const std::vector<TFieldDefinition>& fields) {
  auto corrupt = [this]() { RaiseTableError(TRELSA_HEADERCORRUPT, TableName()); };
  const int32_t ending = FHeader.NextEndingPage;
  // The free page pointer must be valid against the page chain's end.
  if (!IsValidChainNumber(FHeader.NextFreePage, ending)) corrupt();
  if (FHeader.IndexCount > kMaxSecondaryIndexes) corrupt();
  // Example: a 4096-byte page gives (4096 - 13) / 3 = 1361 as the largest key size.
  const int64_t pageLimit = (static_cast<int64_t>(FPageSize) - 13) / 3;
  for (int pos = 0; pos <= FHeader.IndexCount; ++pos) {
    const TIndexDefinition& d = FIndexDefinitions[pos];
    if (pos >= 1) {
      if (d.IndexName.empty() || !IsIdentifierStart(static_cast<uint8_t>(d.IndexName[0])) || d.IndexName.size() > 60)
        corrupt();
      for (int k = 1; k <= FHeader.IndexCount; ++k)
        if (k != pos && SameName(FIndexDefinitions[k].IndexName, d.IndexName)) corrupt();
    } else if (!d.IndexName.empty() || !d.KeyUnique || d.KeyFields[0] == 0) {
      corrupt();
    }
    // The stored count is only range-checked here; the repair checks it against the entries found.
    if (d.KeyFieldCount < 1 || d.KeyFieldCount > kMaxKeyFields) corrupt();
    TKeyFieldScan scan = ScanKeyFields(d, fields, false);
    if (scan.BadPlace >= 0) corrupt();
    // Existing files count the limit without the tail of a non-unique index; they must still open.
    if (scan.Size < 1 || scan.Size > kMaxKeySize || scan.Size > pageLimit) corrupt();
    if (!IsValidChainNumber(FHeader.RootPages[pos], ending) || !IsValidChainNumber(FHeader.DataRootPages[pos], ending))
      corrupt();
  }
  // The text index must keep its fixed name, a 68-byte key, full compression and no key
  // statistics.
  const TIndexDefinition& text = FIndexDefinitions[kTextIndexPos];
  if (text.KeyFieldCount > kMaxKeyFields || AnsiUpperCase(text.IndexName) != AnsiUpperCase(kTextIndexName) ||
      text.KeySize != 68 || text.KeyCompressionType != icFull || !text.NoKeyStatistics)
    corrupt();
  if (ScanKeyFields(text, fields, true).BadPlace >= 0) corrupt();
  if (!IsValidChainNumber(FHeader.RootPages[kTextIndexPos], ending) ||
      !IsValidChainNumber(FHeader.DataRootPages[kTextIndexPos], ending))
    corrupt();
}

// Reports each fault and, when repairing, fixes the definitions in place; indexes whose key size
// cannot be fixed are deleted at the end.
bool TIndexFile::RepairHeader(TTableLog& log, bool verifyOnly, const std::vector<TFieldDefinition>& fields) {
  TFaultLog faults(log, verifyOnly);
  const bool fix = faults.Repairing();
  const int32_t ending = FHeader.NextEndingPage;
  if (!IsValidChainNumber(FHeader.NextFreePage, ending))
    faults.Report("Invalid free index page pointer", "Invalid free index page pointer, error fixed");
  const int64_t pageLimit = (static_cast<int64_t>(FPageSize) - 13) / 3;
  // Clamped so the loop below never walks past the secondary positions.
  const int indexCount = std::min<int>(FHeader.IndexCount, kMaxSecondaryIndexes);

  // Field numbers, key field count and page pointers; shared by positions 0..IndexCount and 31.
  auto checkKeyFields = [&](int pos, TIndexDefinition& d, bool textIndex) -> TKeyFieldScan {
    TKeyFieldScan scan = ScanKeyFields(d, fields, textIndex);
    // Work on a copy while verifying so that every bad entry is reported without changing the image.
    TIndexDefinition work = d;
    while (scan.BadPlace >= 0) {
      std::string ending = ", error fixed and field removed from index";
      if (scan.BadType) {
        const TFieldDefinition* f = FindField(fields, scan.BadNumber);
        std::string line = "Invalid field type " + FieldTypeText(f->DataType, f->SubType) + " in index " + d.IndexName;
        faults.Report(line, line + ending);
      } else {
        std::string line = "Invalid field number " + std::to_string(scan.BadNumber) + " in index " + d.IndexName;
        faults.Report(line, line + ending);
      }
      RemoveKeyField(work, scan.BadPlace);
      scan = ScanKeyFields(work, fields, textIndex);
    }
    // Only the key entries and descending flags are copied back, and only when repairing.
    if (fix) {
      d.KeyFields = work.KeyFields;
      d.KeyDescendingFields = work.KeyDescendingFields;
    }
    (void)pos;
    // The scan of the cleaned list, so Size and Found leave out the removed entries.
    return scan;
  };
  // Checks the root and data root pointers of one position against the page chain's end.
  auto checkPages = [&](int pos, const TIndexDefinition& d) {
    if (!IsValidChainNumber(FHeader.RootPages[pos], ending)) {
      std::string line = "Invalid root page pointer for index " + d.IndexName;
      faults.Report(line, line + ", error fixed");
    }
    if (!IsValidChainNumber(FHeader.DataRootPages[pos], ending)) {
      std::string line = "Invalid data root page pointer for index " + d.IndexName;
      faults.Report(line, line + ", error fixed");
    }
  };
  // The key field count must equal the valid entries the scan found.
  auto checkFieldCount = [&](TIndexDefinition& d, int found) {
    if (d.KeyFieldCount != found) {
      std::string line = "Invalid key field count of " + std::to_string(d.KeyFieldCount) + " for index " + d.IndexName;
      faults.Report(line, line + ", error fixed");
      if (fix) d.KeyFieldCount = static_cast<uint8_t>(found);
    }
  };

  for (int pos = 0; pos <= indexCount; ++pos) {
    TIndexDefinition& d = FIndexDefinitions[pos];
    // Cleared on every run so that only this pass decides which indexes are removed.
    d.RemoveIndex = false;
    if (pos >= 1) {
      // Tested trimmed and uppercased; the fix prefixes "_" to the stored name.
      std::string name = AnsiUpperCase(TrimBlanks(d.IndexName));
      if (name.empty() || !IsIdentifierStart(static_cast<uint8_t>(name[0]))) {
        std::string line = "Invalid index name for index " + d.IndexName;
        faults.Report(line, line + ", error fixed");
        if (fix) d.IndexName = ("_" + d.IndexName).substr(0, 60);
      }
      if (d.IndexName.size() > 60) {
        std::string line = "Invalid index name (too long) for index " + d.IndexName;
        faults.Report(line, line + ", error fixed");
        if (fix) d.IndexName = d.IndexName.substr(0, 60);
      }
      // Only earlier secondaries are compared, so the later of two duplicates gets the "_" prefix.
      for (int k = 1; k < pos; ++k) {
        if (SameName(FIndexDefinitions[k].IndexName, d.IndexName)) {
          std::string line = "Duplicate index name for index " + d.IndexName;
          faults.Report(line, line + ", error fixed");
          if (fix) d.IndexName = ("_" + d.IndexName).substr(0, 60);
          break;
        }
      }
    } else if (!d.IndexName.empty() || !d.KeyUnique || d.KeyFields[0] == 0) {
      faults.Report("Invalid primary index definition", "Invalid primary index definition, error fixed");
      if (fix) {
        if (d.KeyFields[0] == 0) {
          d = MakeAutoPrimaryIndex();
        } else {
          d.IndexName.clear();
          d.KeyUnique = true;
        }
      }
    }
    // Bad entries are handled first so that the key size below counts only valid fields.
    TKeyFieldScan scan = checkKeyFields(pos, d, false);
    // A key size that cannot be valid marks the index for removal instead of fixing it.
    if (scan.Size < 1 || scan.Size > kMaxKeySize || scan.Size > pageLimit) {
      std::string line = "Invalid key size of " + std::to_string(scan.Size) + " for index " + d.IndexName;
      faults.Report(line, line + ", error fixed and index removed");
      if (fix) d.RemoveIndex = true;
    } else {
      // The primary is always unique (the repair above makes it so), so its key has no tail.
      bool unique = pos == 0 || d.KeyUnique;
      // A non-unique key carries 4 more bytes: a scanned size of 11 needs a KeySize of 15.
      int64_t computed = scan.Size + (unique ? 0 : 4);
      if (d.KeySize != computed) {
        std::string line = "Invalid key size of " + std::to_string(d.KeySize) + " for index " + d.IndexName;
        faults.Report(line, line + ", error fixed");
        if (fix) d.KeySize = static_cast<uint16_t>(computed);
      }
    }
    checkFieldCount(d, scan.Found);
    checkPages(pos, d);
  }

  TIndexDefinition& text = FIndexDefinitions[kTextIndexPos];
  text.RemoveIndex = false;
  if (AnsiUpperCase(text.IndexName) != AnsiUpperCase(kTextIndexName) || text.KeySize != 68 ||
      text.KeyCompressionType != icFull || !text.NoKeyStatistics) {
    std::string line = "Invalid index definition for index " + text.IndexName;
    faults.Report(line, line + ", error fixed");
    // Resets the text index's fixed properties; its key fields are checked next.
    if (fix) CompleteTextIndexDefinition(text);
  }
  TKeyFieldScan textScan = checkKeyFields(kTextIndexPos, text, true);
  checkFieldCount(text, textScan.Found);
  checkPages(kTextIndexPos, text);

  // Marked indexes are deleted only after every definition has been checked and reported, walking
  // from the highest position down.
  if (fix) {
    for (int pos = indexCount; pos >= 0; --pos)
      if (FIndexDefinitions[pos].RemoveIndex) DeleteIndex(pos, true);
    FHeader.VersionNum = kTableVersionNum;
    FHeader.IsDirty = true;
    FIndexesAreDirty = true;
  }
  return !faults.Found();
}

// ---- BLOB file ----------------------------------------------------------------------------------

void TBlobFile::CheckHeader() {
  // The only check of the BLOB header: the free block pointer must be valid against the block
  // chain's end.
  if (!IsValidChainNumber(FHeader.NextFreeBlock, FHeader.NextEndingBlock))
    RaiseTableError(TRELSA_HEADERCORRUPT, TableName());
}

bool TBlobFile::RepairHeader(IBufferCursor* dataCursor, bool verifyOnly) {
  TNullLog silent;
  TTableLog* log = dynamic_cast<TTableLog*>(dataCursor);
  return RepairHeader(log ? *log : silent, verifyOnly);
}

// Reports and fixes the block count and free pointer from the file size; the 512-byte header is
// outside the blocks.
bool TBlobFile::RepairHeader(TTableLog& log, bool verifyOnly) {
  // Runs first because FBlockSize is used as the divisor below.
  CheckBlockSize();
  TFaultLog faults(log, verifyOnly);
  const bool fix = faults.Repairing();
  int64_t size = FStore->GetSize();
  // Example: block size 1024, file 512 + 2500; 2500 % 1024 = 452, so the file is cut to 512 +
  // 2048.
  if (size > 512 && (size - 512) % FBlockSize != 0) {
    faults.Report("BLOB blocks not aligned on even block size boundaries",
                  "BLOB blocks not aligned on even block size boundaries, error fixed");
    if (fix) {
      size -= (size - 512) % FBlockSize;
      FStore->Truncate(size);
      if (GetForceFlush()) FStore->Flush();
    }
  }
  // Whole blocks after any truncation: 2 in the example.
  int64_t blocks = size > 512 ? (size - 512) / FBlockSize : 0;
  if (FHeader.NextEndingBlock != blocks + 1) {
    faults.Report("Physical BLOB block count not correct", "Physical BLOB block count not correct, error fixed");
    if (fix) FHeader.NextEndingBlock = static_cast<int32_t>(blocks + 1);
  }
  // When repairing, checked against the NextEndingBlock just fixed.
  if (!IsValidChainNumber(FHeader.NextFreeBlock, FHeader.NextEndingBlock)) {
    faults.Report("Invalid free BLOB block pointer in header", "Invalid free BLOB block pointer in header, error fixed");
    if (fix) FHeader.NextFreeBlock = 0;
  }
  if (fix) {
    FHeader.VersionNum = kTableVersionNum;
    FHeader.IsDirty = true;
  }
  return !faults.Found();
}

}  // namespace trelsa
