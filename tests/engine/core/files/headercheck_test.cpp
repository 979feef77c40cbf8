// Header checks and repairs of the three table files, over files damaged on purpose.
#include "engine/core/files/headercheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/core/files/blobfile.h"
#include "engine/core/files/datafile.h"
#include "engine/core/files/indexfile.h"
#include "engine/foundation/charcase.h"
#include "engine/foundation/coding.h"
#include "tests/engine/core/tablefixtures.h"

using namespace trelsa;
using tablefixtures::Digest;
using tablefixtures::ExpectCode;
using tablefixtures::Field;
using tablefixtures::TLines;

namespace {

// Field definitions follow one another every 768 bytes from here, so FieldAt(1) is 512, FieldAt(2)
// is 1280 and FieldAt(3) is 2048.
constexpr size_t kDef = 512;  // first field definition in the data file

// The worked table's data file with Records blank records, written to the store.
void WriteDataFile(TMemoryFileStore& store, int records) {
  // Each call builds a new TDataFile over the given store, so every case starts from freshly
  // written bytes and no earlier damage carries over.
  TDataFile file(tablefixtures::Table("people"), &store);
  tablefixtures::CreateWorkedDataFile(file);
  // Records are numbered from 1. The block count is raised before each record is written, so the
  // header written last counts exactly the records on disk.
  for (int r = 1; r <= records; ++r) {
    file.IncIOBlocksUsed();
    TRecord record(&file);
    record.SetNumber(r);
    file.WriteRecord(record);
  }
  // The header is written after the records, so the stored counts describe the finished file and
  // not an empty one.
  file.WriteHeader(false);
}

// Each open reads the store's current bytes into a new object. A verify run and a repair run
// therefore never share in-memory state, and each sees the damage as it sits on disk.
std::unique_ptr<TDataFile> OpenDataFile(TMemoryFileStore& store) {
  auto file = std::make_unique<TDataFile>(tablefixtures::Table("people"), &store);
  TDataFileOpenCheck check;
  check.EngineSignature = Digest(1);
  file->OpenFile(check);
  return file;
}

// For example, FieldAt(5) = 512 + 768 * 4 = 3584.
size_t FieldAt(int position) { return kDef + 768 * (position - 1); }

// The name is a length byte at offset 2 of the definition, followed by its characters. Only the
// length byte and the new characters are written, so longer old characters stay behind the new
// length. A 61-character name still fits the single length byte.
void SetName(std::vector<uint8_t>& b, int position, const std::string& name) {
  size_t at = FieldAt(position) + 2;
  b[at] = static_cast<uint8_t>(name.size());
  std::memcpy(b.data() + at + 1, name.data(), name.size());
}

// One damaged data file: how many records it holds before the damage, the bytes to corrupt, the
// line verification must log, and the line repair must log.
struct TRepairCase {
  const char* What;
  int Records;
  std::function<void(std::vector<uint8_t>&)> Damage;
  std::string VerifyLine;
  std::string RepairLine;
  // When false, the damage also trips other checks, so the tests only require the expected line to
  // appear somewhere in the log.
  bool OnlyFault;  // the damage causes exactly this one line
  // Only repairable cases are flushed and reopened, and that reopened file must then verify with
  // an empty log.
  bool Fixable;
  // What the header check says after the repair: a length of 0 cannot be fixed, yet the check
  // accepts it (creation refuses it; existing files must open).
  int CheckAfterRepair = 0;
};

}  // namespace

// A clean two-record file must pass the header check, and each listed corruption must give its
// listed code.
TEST(DataHeaderCheck, SoundFileAndItsFaults) {
  TMemoryFileStore store;
  WriteDataFile(store, 2);
  EXPECT_EQ(ExpectCode([&] { OpenDataFile(store)->CheckHeader(nullptr); }), 0);

  struct Case {
    const char* What;
    std::function<void(std::vector<uint8_t>&)> Damage;
    int Code;
  } cases[] = {
      // What an append killed between its record and its header leaves: bytes past the records
      // the header counts. They are not the table's yet, and it opens.
      {"partial trailing record", [](std::vector<uint8_t>& b) { b.resize(b.size() + 5); }, 0},
      {"a whole record the header does not count", [](std::vector<uint8_t>& b) { EncodeInt32(b.data() + 29, 2); },
       0},
      {"an uncounted record and part of another",
       [](std::vector<uint8_t>& b) {
         // Setting 2 here leaves one written record uncounted, as in the case above, and the 40
         // extra bytes add part of a further record after it.
         EncodeInt32(b.data() + 29, 2);
         b.resize(b.size() + 40);
       },
       0},
      // A file that lost records the header counts is refused, as before.
      {"last counted record cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() - 5); },
       TRELSA_HEADERCORRUPT},
      {"more records counted than the file holds", [](std::vector<uint8_t>& b) { EncodeInt32(b.data() + 29, 4); },
       TRELSA_HEADERCORRUPT},
      {"no record slot counted at all", [](std::vector<uint8_t>& b) { EncodeInt32(b.data() + 29, 0); },
       TRELSA_HEADERCORRUPT},
      {"free record among the uncounted ones",
       [](std::vector<uint8_t>& b) {
         // The record count is lowered so one written record is uncounted, and the free pointer at
         // 25 is aimed at that uncounted record. Unlike the trailing-bytes cases, this is refused.
         EncodeInt32(b.data() + 29, 2);
         EncodeInt32(b.data() + 25, 2);
       },
       TRELSA_HEADERCORRUPT},
      {"string of 513", [](std::vector<uint8_t>& b) { EncodeFixed16(b.data() + FieldAt(2) + 166, 513); },
       TRELSA_HEADERCORRUPT},
      {"string of 0 still opens",
       [](std::vector<uint8_t>& b) {
         // Length 0 gives DataSize 1: the later offsets and the record length follow it.
         EncodeFixed16(b.data() + FieldAt(2) + 166, 0);
         // The offsets of fields 3 to 5 and the record length at 45 are rewritten to match the
         // shrunk field. The file is then cut to exactly two records of 88 bytes after the 4352
         // bytes that precede them, so only the zero length itself is left to judge.
         EncodeFixed16(b.data() + FieldAt(3) + 172, 32);
         EncodeFixed16(b.data() + FieldAt(4) + 172, 37);
         EncodeFixed16(b.data() + FieldAt(5) + 172, 46);
         // The record length sits at byte 45, the same spot the "record length 0" case below
         // zeroes.
         EncodeFixed16(b.data() + 45, 88);
         b.resize(4352 + 2 * 88);
       },
       0},
      {"locale not installed", [](std::vector<uint8_t>& b) { EncodeInt32(b.data() + 189, 77777); },
       TRELSA_CANNOTLOADLDDRV},
      {"duplicate field number", [](std::vector<uint8_t>& b) { EncodeFixed16(b.data() + FieldAt(2), 1); },
       TRELSA_HEADERCORRUPT},
      {"free record beyond the file", [](std::vector<uint8_t>& b) { EncodeInt32(b.data() + 25, 3); },
       TRELSA_HEADERCORRUPT},
      {"record length 0", [](std::vector<uint8_t>& b) { EncodeFixed16(b.data() + 45, 0); }, TRELSA_HEADERCORRUPT},
  };
  // The damage edits the store's bytes directly and the file is opened afterwards, so the check
  // reads the corrupted header exactly as the engine would on open.
  for (const Case& c : cases) {
    TMemoryFileStore damaged;
    WriteDataFile(damaged, 2);
    c.Damage(damaged.Bytes());
    auto file = OpenDataFile(damaged);
    EXPECT_EQ(ExpectCode([&] { file->CheckHeader(nullptr); }), c.Code) << c.What;
  }
}

// Every case runs twice over the same damaged bytes: first in verify mode (true), which must only
// log, then in repair mode (false) on a fresh open, which must log the same faults with their
// outcome appended.
TEST(DataHeaderRepair, EachFaultHasItsLineAndFix) {
  // One character past the longest allowed name. FixedValues shows repair cutting it back to 60.
  const std::string longName(61, 'L');
  TRepairCase cases[] = {
      {"blank name", 0, [](std::vector<uint8_t>& b) { SetName(b, 2, ""); },
       "Invalid field name (blank) for field # 2 in table header",
       "Invalid field name (blank) for field # 2 in table header, error fixed", true, true},
      {"first character", 0, [](std::vector<uint8_t>& b) { SetName(b, 3, "3Born"); },
       "Invalid field name (first character) for field 3Born in table header",
       "Invalid field name (first character) for field 3Born in table header, error fixed", true, true},
      {"too long", 0, [&](std::vector<uint8_t>& b) { SetName(b, 3, longName); },
       "Invalid field name (too long) for field " + longName + " in table header",
       "Invalid field name (too long) for field " + longName + " in table header, error fixed", true, true},
      {"duplicate", 0, [](std::vector<uint8_t>& b) { SetName(b, 3, "NAME"); },
       "Invalid field name (duplicate) for field NAME in table header",
       "Invalid field name (duplicate) for field NAME in table header, error fixed", true, true},
      {"unknown type", 0, [](std::vector<uint8_t>& b) { b[FieldAt(3) + 164] = 0; },
       "Invalid field data type (Unknown) for field Born in table header",
       "Invalid field data type (Unknown) for field Born in table header, error cannot be fixed", false, false,
       TRELSA_HEADERCORRUPT},
      {"string too long", 0, [](std::vector<uint8_t>& b) { EncodeFixed16(b.data() + FieldAt(2) + 166, 600); },
       "Invalid field length for field Name in table header (600)",
       "Invalid field length for field Name in table header (600), error fixed", false, true},
      {"string of length 0", 0, [](std::vector<uint8_t>& b) { EncodeFixed16(b.data() + FieldAt(2) + 166, 0); },
       "Invalid field length for field Name in table header (0)",
       "Invalid field length for field Name in table header (0), error cannot be fixed", false, false},
      {"length on an integer", 0, [](std::vector<uint8_t>& b) { EncodeFixed16(b.data() + FieldAt(1) + 166, 4); },
       "Invalid field length for field ID in table header",
       "Invalid field length for field ID in table header, error fixed", true, true},
      {"bad default", 0, [](std::vector<uint8_t>& b) { std::memcpy(b.data() + FieldAt(3) + 378, "\x03""abc", 4); },
       "Invalid default value for field Born in table header",
       "Invalid default value for field Born in table header, error fixed", true, true},
      {"bad minimum", 0, [](std::vector<uint8_t>& b) { std::memcpy(b.data() + FieldAt(1) + 176, "\x01x", 2); },
       "Invalid minimum value for field ID in table header",
       "Invalid minimum value for field ID in table header, error fixed", true, true},
      {"bad maximum", 0, [](std::vector<uint8_t>& b) { std::memcpy(b.data() + FieldAt(1) + 277, "\x01y", 2); },
       "Invalid maximum value for field ID in table header",
       "Invalid maximum value for field ID in table header, error fixed", true, true},
      {"decimals", 0, [](std::vector<uint8_t>& b) { b[FieldAt(3) + 168] = 2; },
       "Invalid field decimals for field Born in table header",
       "Invalid field decimals for field Born in table header, error fixed", true, true},
      {"offset", 0, [](std::vector<uint8_t>& b) { EncodeFixed16(b.data() + FieldAt(3) + 172, 70); },
       "Invalid field offset for field Born in table header",
       "Invalid field offset for field Born in table header, error fixed", true, true},
      {"field number", 0, [](std::vector<uint8_t>& b) { EncodeFixed16(b.data() + FieldAt(4), 9); },
       "Invalid field number for field Notes in table header",
       "Invalid field number for field Notes in table header, error fixed", true, true},
      {"record length", 2, [](std::vector<uint8_t>& b) { EncodeFixed16(b.data() + 45, 136); },
       "Invalid physical record length in table header",
       "Invalid physical record length in table header, error fixed", true, true},
      {"partial record", 2, [](std::vector<uint8_t>& b) { b.resize(b.size() + 10, 0xEE); },
       "Physical records not aligned on even record size boundaries",
       "Physical records not aligned on even record size boundaries, error fixed", true, true},
      {"record count", 2, [](std::vector<uint8_t>& b) { EncodeInt32(b.data() + 29, 5); },
       "Physical record count not correct", "Physical record count not correct, error fixed", true, true},
      {"free pointer", 2, [](std::vector<uint8_t>& b) { EncodeInt32(b.data() + 25, 9); },
       "Invalid next free record pointer", "Invalid next free record pointer, error fixed", true, true},
      {"BLOB field count", 2, [](std::vector<uint8_t>& b) { EncodeFixed16(b.data() + 49, 0); },
       "Invalid BLOB field count in table header", "Invalid BLOB field count in table header, error fixed", true,
       true},
  };
  // Cases with Records 0 damage only field definitions. The record-level cases need two records so
  // that counts, alignment and the free pointer have something to disagree with.
  for (const TRepairCase& c : cases) {
    TMemoryFileStore store;
    WriteDataFile(store, c.Records);
    c.Damage(store.Bytes());
    // The bytes are copied now so the test can prove that verify mode writes nothing back to the
    // store.
    std::vector<uint8_t> damagedBytes = store.Bytes();

    auto verifying = OpenDataFile(store);
    TLines verifyLog;
    // RepairHeader returns false whenever it found a fault, and every case here has at least one.
    EXPECT_FALSE(verifying->RepairHeader(verifyLog, true)) << c.What;
    if (c.OnlyFault) {
      EXPECT_EQ(verifyLog.Lines, std::vector<std::string>{c.VerifyLine}) << c.What;
    } else {
      EXPECT_NE(std::find(verifyLog.Lines.begin(), verifyLog.Lines.end(), c.VerifyLine), verifyLog.Lines.end())
          << c.What;
    }
    // A verify run must leave the store untouched, byte for byte.
    EXPECT_EQ(store.Bytes(), damagedBytes) << c.What << ": verifying changed the file";
    // Verify mode must also leave nothing marked dirty, or a later flush would write its in-memory
    // changes to disk.
    EXPECT_FALSE(verifying->GetHeader().IsDirty || verifying->GetFieldsAreDirty()) << c.What;

    // A new open is used so the repair starts from the damaged bytes and not from anything the
    // verify run left in memory.
    auto repairing = OpenDataFile(store);
    TLines repairLog;
    EXPECT_FALSE(repairing->RepairHeader(repairLog, false)) << c.What;
    EXPECT_NE(std::find(repairLog.Lines.begin(), repairLog.Lines.end(), c.RepairLine), repairLog.Lines.end())
        << c.What;
    // Each fault is reported once in either mode, so the two logs have the same number of lines
    // even when one damage causes several faults.
    EXPECT_EQ(repairLog.Lines.size(), verifyLog.Lines.size()) << c.What;
    // After repair the in-memory header is checked again. An unknown type stays corrupt, and a
    // string length of 0 passes although repair could not change it.
    EXPECT_EQ(ExpectCode([&] { repairing->CheckHeader(nullptr); }), c.CheckAfterRepair) << c.What;
    if (c.Fixable) {
      // The repair reaches the disk with the next flush and the file then opens clean.
      repairing->WriteHeader(false);
      repairing->WriteFieldDefinitions();
      TLines after;
      // A file that verifies with no lines makes RepairHeader return true.
      EXPECT_TRUE(OpenDataFile(store)->RepairHeader(after, true)) << c.What;
      EXPECT_TRUE(after.Lines.empty()) << c.What;
    }
  }
}

// Several faults are repaired in one pass, and the test checks the exact values the repair chose,
// not just the log.
TEST(DataHeaderRepair, FixedValues) {
  TMemoryFileStore store;
  WriteDataFile(store, 2);
  std::vector<uint8_t>& b = store.Bytes();
  SetName(b, 2, "");
  SetName(b, 3, std::string(61, 'L'));
  // Field 4 is named Notes, so this name clashes with it when case is ignored.
  SetName(b, 5, "notes");
  // Ten bytes past the two 128-byte records make a partial record, which the repair removes from
  // the store.
  b.resize(b.size() + 10);
  auto file = OpenDataFile(store);
  TLines log;
  file->RepairHeader(log, false);
  // A blank name gets a generated name that carries the field's position.
  EXPECT_EQ(file->GetFieldDefinitionByPos(2)->FieldName, "Repaired_Fld2");
  EXPECT_EQ(file->GetFieldDefinitionByPos(3)->FieldName, std::string(60, 'L'));
  std::string renamed = file->GetFieldDefinitionByPos(5)->FieldName;
  // The duplicate is renamed with a leading underscore and its position, so it no longer matches
  // Notes in upper case.
  EXPECT_NE(AnsiUpperCase(renamed), "NOTES");
  EXPECT_EQ(renamed[0], '_');
  EXPECT_NE(renamed.find("5"), std::string::npos);
  // The repair cut the file straight away, leaving 4352 bytes before the records plus two records
  // of 128 bytes.
  EXPECT_EQ(store.GetSize(), 4352 + 2 * 128);
  // The repaired in-memory header passes the full check with no code.
  EXPECT_EQ(ExpectCode([&] { file->CheckHeader(nullptr); }), 0);
}

// A file with no faults verifies and repairs with empty logs, yet repair mode still resets the
// header and marks everything to be rewritten.
TEST(DataHeaderRepair, SoundFileLogsNothingAndResetsTheChain) {
  TMemoryFileStore store;
  WriteDataFile(store, 2);
  // With two records, 2 is accepted as a free-chain head, so verify finds nothing wrong here.
  EncodeInt32(store.Bytes().data() + 25, 2);  // a valid free-chain head
  TLines verify;
  EXPECT_TRUE(OpenDataFile(store)->RepairHeader(verify, true));
  EXPECT_TRUE(verify.Lines.empty());
  auto file = OpenDataFile(store);
  TLines repair;
  EXPECT_TRUE(file->RepairHeader(repair, false));
  EXPECT_TRUE(repair.Lines.empty());
  // Repair clears the free chain even though it was valid, and logs nothing for doing so.
  EXPECT_EQ(file->GetHeader().NextFreeRecord, 0) << "the table repair rebuilds the chain";
  // Repair also sets the header version to 6, and marks both header and fields dirty, so the next
  // flush rewrites them.
  EXPECT_EQ(file->GetHeader().VersionNum, 6);
  EXPECT_TRUE(file->GetHeader().IsDirty);
  EXPECT_TRUE(file->GetFieldsAreDirty());
}

// ---- index file ---------------------------------------------------------------------------------

namespace {

// The worked fields are run through CheckFieldDefinitions before use, as the other index tests do
// with their own field lists.
std::vector<TFieldDefinition> IndexedFields() {
  std::vector<TFieldDefinition> fields = tablefixtures::WorkedFields();
  CheckFieldDefinitions(true, false, fields, tablefixtures::Context());
  return fields;
}

// A unique secondary index on field 2 with a stored key size of 42. The non-unique case below
// expects 46 for the same key, and the two-field case expects 47 for fields 2 and 3.
TIndexDefinition ByName() {
  TIndexDefinition d;
  d.IndexName = "ByName";
  d.KeyUnique = true;
  d.KeySize = 42;
  d.KeyFieldCount = 1;
  d.KeyFields[0] = 2;
  return d;
}

// An index file with the automatic primary, "ByName" on field 2 and the full-text index on Name.
void WriteIndexFile(TMemoryFileStore& store, int32_t pageSize, const std::function<void(TIndexFile&)>& adjust) {
  // Damage is applied through the adjust hook, after the indexes are defined but before the header
  // and definitions are written. The corruption therefore reaches the stored bytes the way a
  // faulty writer would leave it.
  TIndexFile file(tablefixtures::Table("people"), pageSize, nullptr, &store);
  file.CreateFile(Digest(1));
  file.AddPrimaryIndex(MakeAutoPrimaryIndex(), IndexedFields());
  file.AddSecondaryIndex(ByName(), IndexedFields());
  TIndexDefinition text;
  CompleteTextIndexDefinition(text);
  text.KeyFields[0] = 2;
  text.KeyFieldCount = 1;
  // The full-text index has its own fixed slot and is placed there directly, not through
  // AddSecondaryIndex.
  file.SetIndexDefinition(kTextIndexPos, text);
  if (adjust) adjust(file);
  file.WriteHeader(true);
  file.WriteIndexDefinitions(true);
}

// As with data files, each open is a new object reading the store, so verify and repair runs never
// share memory.
std::unique_ptr<TIndexFile> OpenIndexFile(TMemoryFileStore& store, int32_t pageSize) {
  auto file = std::make_unique<TIndexFile>(tablefixtures::Table("people"), pageSize, nullptr, &store);
  TIndexFileOpenCheck check;
  check.EngineSignature = Digest(1);
  file->OpenFile(check);
  return file;
}

// Ending is appended to VerifyLine to form the expected repair line. CheckFix, when set, inspects
// the repaired in-memory file.
struct TIndexCase {
  const char* What;
  std::function<void(TIndexFile&)> Damage;
  std::string VerifyLine;
  std::string Ending;
  bool OnlyFault;
  std::function<void(TIndexFile&)> CheckFix;
};

}  // namespace

// A freshly written index file must pass. Each listed damage, written into the file, must then be
// refused with TRELSA_HEADERCORRUPT.
TEST(IndexHeaderCheck, SoundFileAndFaults) {
  TMemoryFileStore store;
  WriteIndexFile(store, 4096, nullptr);
  // The index header check needs the table's field list, because key fields are judged against it.
  EXPECT_EQ(ExpectCode([&] { OpenIndexFile(store, 4096)->CheckHeader(IndexedFields()); }), 0);
  struct Case {
    const char* What;
    std::function<void(TIndexFile&)> Damage;
  } cases[] = {
      {"root page in an index file without pages", [](TIndexFile& f) { f.MutableHeader().RootPages[1] = 1; }},
      {"free page", [](TIndexFile& f) { f.MutableHeader().NextFreePage = 1; }},
      {"key field 0 then a field",
       [](TIndexFile& f) {
         // A zero in the key fields followed by a real field is a gap, and it is refused even
         // though KeyFieldCount is only 1.
         f.GetIndexDefinition(1)->KeyFields[1] = 0;
         f.GetIndexDefinition(1)->KeyFields[2] = 3;
       }},
      {"BLOB key field", [](TIndexFile& f) { f.GetIndexDefinition(1)->KeyFields[0] = 4; }},
      {"primary with a name", [](TIndexFile& f) { f.GetIndexDefinition(0)->IndexName = "P"; }},
      {"full-text on a date", [](TIndexFile& f) { f.GetIndexDefinition(kTextIndexPos)->KeyFields[0] = 3; }},
      {"full-text key size", [](TIndexFile& f) { f.GetIndexDefinition(kTextIndexPos)->KeySize = 60; }},
  };
  for (const Case& c : cases) {
    TMemoryFileStore damaged;
    WriteIndexFile(damaged, 4096, c.Damage);
    EXPECT_EQ(ExpectCode([&] { OpenIndexFile(damaged, 4096)->CheckHeader(IndexedFields()); }), TRELSA_HEADERCORRUPT)
        << c.What;
  }
}

// Older files counted the key limit without the record-ID tail: such a file still opens.
TEST(IndexHeaderCheck, OldNonUniqueKeyAtTheLimitStillOpens) {
  // One 336-byte field with a secondary key size of 341. The file is only built in memory and
  // checked; it is never written or reopened.
  std::vector<TFieldDefinition> fields = {Field(1, "K", ftBytes, 0, 336)};
  CheckFieldDefinitions(true, false, fields, tablefixtures::Context());
  TMemoryFileStore store;
  TIndexFile file(tablefixtures::Table("t"), 1024, nullptr, &store);
  file.CreateFile(Digest(1));
  file.AddPrimaryIndex(MakeAutoPrimaryIndex(), fields);
  TIndexDefinition d;
  d.IndexName = "Wide";
  d.KeyFields[0] = 1;
  d.KeyFieldCount = 1;
  d.KeySize = 341;
  file.AddSecondaryIndex(d, fields);
  TIndexDefinition text;
  CompleteTextIndexDefinition(text);
  file.SetIndexDefinition(kTextIndexPos, text);
  // Both the plain check and a verify run must accept this key size.
  EXPECT_EQ(ExpectCode([&] { file.CheckHeader(fields); }), 0);
  TLines log;
  EXPECT_TRUE(file.RepairHeader(log, true, fields));
}

// Index cases follow the data-file pattern: verify must log without writing, and repair on a fresh
// open must log VerifyLine plus Ending, then CheckFix inspects the result.
TEST(IndexHeaderRepair, EachFaultHasItsLineAndFix) {
  const std::string fixed = ", error fixed";
  const std::string removed = ", error fixed and field removed from index";
  TIndexCase cases[] = {
      {"free page pointer", [](TIndexFile& f) { f.MutableHeader().NextFreePage = 7; }, "Invalid free index page pointer",
       fixed, true, nullptr},
      {"index name first character", [](TIndexFile& f) { f.GetIndexDefinition(1)->IndexName = "9Name"; },
       "Invalid index name for index 9Name", fixed, true,
       [](TIndexFile& f) { EXPECT_EQ(f.GetIndexDefinition(1)->IndexName, "_9Name"); }},
      {"duplicate index name",
       [](TIndexFile& f) {
         // Raising the count to 2 gives a second secondary index at position 2. Its name differs
         // from ByName only in case and a trailing space, yet the test expects it to be reported
         // as a duplicate.
         f.SetIndexCount(2);
         f.SetIndexDefinition(2, ByName());
         f.GetIndexDefinition(2)->IndexName = "byname ";
       },
       "Duplicate index name for index byname ", fixed, true,
       [](TIndexFile& f) { EXPECT_EQ(f.GetIndexDefinition(2)->IndexName, "_byname "); }},
      {"primary definition", [](TIndexFile& f) { f.GetIndexDefinition(0)->KeyUnique = false; },
       "Invalid primary index definition", fixed, true,
       [](TIndexFile& f) { EXPECT_TRUE(f.GetIndexDefinition(0)->KeyUnique); }},
      {"primary without key field",
       [](TIndexFile& f) {
         // An emptied primary key is rebuilt as the automatic primary. The test expects further
         // log lines besides this one.
         f.GetIndexDefinition(0)->KeyFields[0] = 0;
         f.GetIndexDefinition(0)->KeyFieldCount = 0;
       },
       "Invalid primary index definition", fixed, false, [](TIndexFile& f) { EXPECT_TRUE(f.GetAutoPrimaryIndex()); }},
      {"field not in the table",
       [](TIndexFile& f) {
         // A field number past KeyFieldCount is still checked, and repair clears that slot.
         f.GetIndexDefinition(1)->KeyFields[1] = 9;  // KeyFieldCount stays 1
       },
       "Invalid field number 9 in index ByName", removed, true,
       [](TIndexFile& f) { EXPECT_EQ(f.GetIndexDefinition(1)->KeyFields[1], 0); }},
      {"gap in the key fields",
       [](TIndexFile& f) {
         // The gap at slot 1 is closed by moving field 3 down, so the key becomes 2, 3 with count
         // 2 and size 47.
         f.GetIndexDefinition(1)->KeyFields[2] = 3;  // 2, 0, 3
       },
       "Invalid field number 0 in index ByName", removed, false,
       [](TIndexFile& f) {
         EXPECT_EQ(f.GetIndexDefinition(1)->KeyFields[1], 3);
         EXPECT_EQ(f.GetIndexDefinition(1)->KeySize, 47);
         EXPECT_EQ(f.GetIndexDefinition(1)->KeyFieldCount, 2);
       }},
      {"stored key size", [](TIndexFile& f) { f.GetIndexDefinition(1)->KeySize = 50; },
       "Invalid key size of 50 for index ByName", fixed, true,
       [](TIndexFile& f) { EXPECT_EQ(f.GetIndexDefinition(1)->KeySize, 42); }},
      {"non-unique key size counts the tail",
       [](TIndexFile& f) {
         // Once the index is not unique, the stored 42 is wrong and repair sets 46, adding a
         // 4-byte tail to the unique size.
         f.GetIndexDefinition(1)->KeyUnique = false;
       },
       "Invalid key size of 42 for index ByName", fixed, true,
       [](TIndexFile& f) { EXPECT_EQ(f.GetIndexDefinition(1)->KeySize, 46); }},
      {"key field count", [](TIndexFile& f) { f.GetIndexDefinition(1)->KeyFieldCount = 3; },
       "Invalid key field count of 3 for index ByName", fixed, true,
       [](TIndexFile& f) { EXPECT_EQ(f.GetIndexDefinition(1)->KeyFieldCount, 1); }},
      {"key of a BLOB field gets nothing but removal",
       [](TIndexFile& f) { f.GetIndexDefinition(1)->KeyFields[0] = 4; },
       "Invalid field number 4 in index ByName", removed, false,
       [](TIndexFile& f) { EXPECT_EQ(f.GetIndexCount(), 0) << "an index left without keys is removed"; }},
      {"root page", [](TIndexFile& f) { f.MutableHeader().RootPages[1] = 5; }, "Invalid root page pointer for index ByName",
       fixed, true, nullptr},
      {"data root page", [](TIndexFile& f) { f.MutableHeader().DataRootPages[0] = 5; },
       "Invalid data root page pointer for index ", fixed, true, nullptr},
      {"full-text definition", [](TIndexFile& f) { f.GetIndexDefinition(kTextIndexPos)->KeyCompressionType = 1; },
       "Invalid index definition for index Sys Text", fixed, true,
       [](TIndexFile& f) { EXPECT_EQ(f.GetIndexDefinition(kTextIndexPos)->KeyCompressionType, 3); }},
      {"full-text field type", [](TIndexFile& f) { f.GetIndexDefinition(kTextIndexPos)->KeyFields[1] = 3; },
       "Invalid field type DATE in index Sys Text", removed, true,
       [](TIndexFile& f) { EXPECT_EQ(f.GetIndexDefinition(kTextIndexPos)->KeyFields[1], 0); }},
  };
  // Every case writes a fresh file with its damage applied before the header goes to the store.
  for (const TIndexCase& c : cases) {
    TMemoryFileStore store;
    WriteIndexFile(store, 4096, c.Damage);
    std::vector<uint8_t> damagedBytes = store.Bytes();
    TLines verifyLog;
    // Verify mode returns false because every case carries a fault.
    EXPECT_FALSE(OpenIndexFile(store, 4096)->RepairHeader(verifyLog, true, IndexedFields())) << c.What;
    if (c.OnlyFault) {
      EXPECT_EQ(verifyLog.Lines, std::vector<std::string>{c.VerifyLine}) << c.What;
    } else {
      EXPECT_NE(std::find(verifyLog.Lines.begin(), verifyLog.Lines.end(), c.VerifyLine), verifyLog.Lines.end())
          << c.What;
    }
    // Verify mode must not change the stored bytes.
    EXPECT_EQ(store.Bytes(), damagedBytes) << c.What;
    auto file = OpenIndexFile(store, 4096);
    TLines repairLog;
    EXPECT_FALSE(file->RepairHeader(repairLog, false, IndexedFields())) << c.What;
    // The repair log must hold the verify line with the case's ending appended.
    EXPECT_NE(std::find(repairLog.Lines.begin(), repairLog.Lines.end(), c.VerifyLine + c.Ending), repairLog.Lines.end())
        << c.What;
    // CheckFix reads the repaired object in memory; nothing is flushed or reopened here.
    if (c.CheckFix) c.CheckFix(*file);
  }
}

// A key too large for 1024-byte pages cannot be shrunk, so repair drops the whole index. The
// remaining index then moves down one slot.
TEST(IndexHeaderRepair, OversizedKeyRemovesTheIndex) {
  std::vector<TFieldDefinition> fields = {Field(1, "Code", ftInteger), Field(2, "Text", ftString, 0, 400)};
  CheckFieldDefinitions(true, false, fields, tablefixtures::Context());
  TMemoryFileStore store;
  TIndexFile file(tablefixtures::Table("t"), 1024, nullptr, &store);
  file.CreateFile(Digest(1));
  file.AddPrimaryIndex(MakeAutoPrimaryIndex(), fields);
  // ByText keys the 400-byte string field with size 402; ByCode keys the integer field with size
  // 5.
  for (auto [name, field] : {std::pair{"ByText", uint16_t(2)}, std::pair{"ByCode", uint16_t(1)}}) {
    TIndexDefinition d;
    d.IndexName = name;
    d.KeyUnique = true;
    d.KeyFields[0] = field;
    d.KeyFieldCount = 1;
    d.KeySize = field == 2 ? 402 : 5;
    file.AddSecondaryIndex(d, fields);
  }
  // Position 2 is the slot ByCode occupies until ByText is removed.
  file.MutableHeader().RootPages[2] = 0;
  TIndexDefinition text;
  CompleteTextIndexDefinition(text);
  file.SetIndexDefinition(kTextIndexPos, text);
  TLines log;
  // The file is repaired in memory straight away, and the log must hold only the single removal
  // line.
  EXPECT_FALSE(file.RepairHeader(log, false, fields));
  EXPECT_EQ(log.Lines, std::vector<std::string>{"Invalid key size of 402 for index ByText, error fixed and index removed"});
  // The secondary count drops from 2 to 1, and ByCode now sits at position 1.
  EXPECT_EQ(file.GetIndexCount(), 1);
  EXPECT_EQ(file.GetIndexDefinition(1)->IndexName, "ByCode");
  // After the index is removed, the remaining header passes the check.
  EXPECT_EQ(ExpectCode([&] { file.CheckHeader(fields); }), 0);
}

// ---- BLOB file ------------------------------------------------------------------------------------

TEST(BlobHeaderRepair, AlignmentCountAndFreePointer) {
  // Blocks are 512 bytes after a 512-byte header. The store is cut to exactly the counted blocks,
  // so for 2 blocks it holds 1536 bytes.
  auto make = [](TMemoryFileStore& store, int blocks) {
    TBlobFile file(tablefixtures::Table("t"), 512, nullptr, &store);
    file.CreateFile(Digest(1));
    for (int i = 0; i < blocks; ++i) file.IncIOBlocksUsed();
    file.WriteHeader(true);
    store.Truncate(512 + 512 * blocks);
  };
  auto open = [](TMemoryFileStore& store) {
    auto file = std::make_unique<TBlobFile>(tablefixtures::Table("t"), 512, nullptr, &store);
    TBlobFileOpenCheck check;
    check.EngineSignature = Digest(1);
    file->OpenFile(check);
    return file;
  };
  {
    TMemoryFileStore store;
    make(store, 2);
    // 1536 plus half a block gives 1792 bytes, ending in a partial block.
    store.Truncate(512 + 512 * 2 + 256);  // two and a half blocks
    TLines verify;
    EXPECT_FALSE(open(store)->RepairHeader(verify, true));
    EXPECT_EQ(verify.Lines, std::vector<std::string>{"BLOB blocks not aligned on even block size boundaries"});
    // Verify mode leaves the partial block on disk.
    EXPECT_EQ(store.GetSize(), 512 + 512 * 2 + 256);
    TLines repair;
    EXPECT_FALSE(open(store)->RepairHeader(repair, false));
    EXPECT_EQ(repair.Lines,
              std::vector<std::string>{"BLOB blocks not aligned on even block size boundaries, error fixed"});
    // Repair removes the trailing 256 bytes straight away, leaving the two whole blocks.
    EXPECT_EQ(store.GetSize(), 512 + 512 * 2);
  }
  {
    TMemoryFileStore store;
    make(store, 2);
    // Three blocks are on disk while the header counts two.
    store.Truncate(512 + 512 * 3);
    auto file = open(store);
    TLines repair;
    EXPECT_FALSE(file->RepairHeader(repair, false));
    EXPECT_EQ(repair.Lines, std::vector<std::string>{"Physical BLOB block count not correct, error fixed"});
    // The expected 4 equals the 2048-byte file split into 512-byte blocks.
    EXPECT_EQ(file->GetHeader().NextEndingBlock, 4);
  }
  {
    TMemoryFileStore store;
    make(store, 2);
    // Offset 25 is overwritten with 3, which the check below refuses as a free block pointer.
    EncodeInt32(store.Bytes().data() + 25, 3);
    auto file = open(store);
    // The same object is checked, verified, repaired and checked again, so the final check sees
    // the repair made in memory.
    EXPECT_EQ(ExpectCode([&] { file->CheckHeader(); }), TRELSA_HEADERCORRUPT);
    TLines verify;
    EXPECT_FALSE(file->RepairHeader(verify, true));
    EXPECT_EQ(verify.Lines, std::vector<std::string>{"Invalid free BLOB block pointer in header"});
    TLines repair;
    EXPECT_FALSE(file->RepairHeader(repair, false));
    EXPECT_EQ(repair.Lines, std::vector<std::string>{"Invalid free BLOB block pointer in header, error fixed"});
    // Repair drops the free block pointer to 0 rather than aiming it somewhere else.
    EXPECT_EQ(file->GetHeader().NextFreeBlock, 0);
    EXPECT_EQ(ExpectCode([&] { file->CheckHeader(); }), 0);
  }
  {
    TMemoryFileStore store;
    // A file with no blocks is sound, and repair mode returns true with an empty log.
    make(store, 0);
    TLines log;
    EXPECT_TRUE(open(store)->RepairHeader(log, false));
    EXPECT_TRUE(log.Lines.empty());
  }
}
