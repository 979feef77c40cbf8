// Data file: header and definition images, open checks, records, field encoding, lock bytes and
// encryption.
#include "engine/core/files/datafile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/foundation/coding.h"
#include "tests/engine/core/tablefixtures.h"

using namespace trelsa;
using tablefixtures::Digest;
using tablefixtures::ExpectCode;
using tablefixtures::Field;

namespace {

// Put16 and Put32 write little-endian, the order the file uses for its integers.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { b[at] = v & 0xFF, b[at + 1] = v >> 8; }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// A string is stored as a one-byte length followed by its characters, with no terminator.
void PutString(std::vector<uint8_t>& b, size_t at, const std::string& s) {
  b[at] = static_cast<uint8_t>(s.size());
  std::memcpy(b.data() + at + 1, s.data(), s.size());
}

TDataFileOpenCheck DataCheck() {
  // The engine signature matches the Digest(1) used to create the files. Digest(2) is the default
  // signature, which the open cases show is also accepted.
  TDataFileOpenCheck c;
  c.EngineSignature = Digest(1);
  c.DefaultSignature = Digest(2);
  return c;
}

}  // namespace

// The expected file is laid out byte by byte here, not through the writer.
TEST(DataFileImage, EmptyWorkedTableIsExactly4352GoldenBytes) {
  TMemoryFileStore store;
  TDataFile file(tablefixtures::Table("people"), &store);
  tablefixtures::CreateWorkedDataFile(file);

  std::vector<uint8_t> expected(4352, 0);
  Put32(expected, 0, 1);  // the first header write raised the stamp from 0
  expected[8] = 6;
  std::memcpy(expected.data() + 9, tablefixtures::DigestBytes(1).data(), 16);
  Put32(expected, 29, 1);     // NextEndingRecord
  Put16(expected, 45, 128);   // RecordLength
  Put16(expected, 47, 5);     // FieldCount
  Put16(expected, 49, 1);     // BlobFieldCount
  Put32(expected, 51, 512);   // BlobBlockSize
  Put32(expected, 59, 4096);  // IndexPageSize
  // The header stores LastUpdated as the in-memory value minus 693594.0. Reading it back adds the
  // offset again, so the reopened file reports 46000.5.
  double lastUpdated = 46000.5 - 693594.0;
  uint64_t bits;
  std::memcpy(&bits, &lastUpdated, 8);
  for (int i = 0; i < 8; ++i) expected[63 + i] = static_cast<uint8_t>(bits >> (8 * i));
  PutString(expected, 71, "People of the practice");
  // Bytes 173 to 188 hold the 16-byte digest of the worked table's header. Bytes 193 and 195 hold
  // its two user version numbers.
  std::memcpy(expected.data() + 173, tablefixtures::DigestBytes(9).data(), 16);
  Put16(expected, 193, 1);
  Put16(expected, 195, 2);
  expected[197] = 1;  // written because it had changed
  // Each of the five definitions takes 768 bytes, starting at 512, which gives 512 + 5 × 768 =
  // 4352 bytes. The offsets leave one byte before each value: ID 25 to 29, Name 30 to 71 (40
  // characters plus a terminator makes 41), Born 72, Notes 77 and Balance 86. Bytes 0 to 24 are
  // the record header.
  struct Def {
    const char* Name;
    uint8_t Type, SubType;
    uint16_t Length, DataSize, Offset;
  } defs[] = {{"ID", 6, 29, 0, 4, 25},
              {"Name", 1, 0, 40, 41, 30},
              {"Born", 2, 0, 0, 4, 72},
              {"Notes", 3, 22, 0, 8, 77},
              {"Balance", 8, 0, 0, 34, 86}};
  for (int i = 0; i < 5; ++i) {
    size_t at = 512 + 768 * i;
    Put16(expected, at + 0, static_cast<uint16_t>(i + 1));
    PutString(expected, at + 2, defs[i].Name);
    expected[at + 164] = defs[i].Type;
    expected[at + 165] = defs[i].SubType;
    Put16(expected, at + 166, defs[i].Length);
    Put16(expected, at + 169, defs[i].DataSize);
    Put16(expected, at + 172, defs[i].Offset);
  }
  ASSERT_EQ(store.Bytes().size(), 4352u);
  // Comparing byte by byte makes a failure name the first wrong offset instead of dumping two
  // 4352-byte vectors.
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(store.Bytes()[i], expected[i]) << "byte " << i;

  // And it reads back.
  TDataFile reopened(tablefixtures::Table("people"), &store);
  reopened.OpenFile(DataCheck());
  EXPECT_EQ(reopened.GetFieldCount(), 5);
  EXPECT_EQ(reopened.GetHeader().RecordLength, 128);
  EXPECT_EQ(reopened.GetFieldDefinitionByPos(4)->FieldName, "Notes");
  EXPECT_DOUBLE_EQ(reopened.GetLastUpdated(), 46000.5);
  // The dirty byte is 1 in the file, but the reopened header reports it as not dirty.
  EXPECT_FALSE(reopened.GetHeader().IsDirty);
}

TEST(DataFileOpen, VersionSignatureAndFieldCount) {
  struct Case {
    const char* What;
    std::function<void(std::vector<uint8_t>&)> Damage;
    int Code;
  } cases[] = {
      {"version 5", [](std::vector<uint8_t>& b) { b[8] = 5; }, TRELSA_OLDVERSION},
      {"version 7", [](std::vector<uint8_t>& b) { b[8] = 7; }, TRELSA_BADSIGNATURE},
      {"foreign signature", [](std::vector<uint8_t>& b) { b[9] ^= 0xFF; }, TRELSA_BADSIGNATURE},
      {"field count 1025", [](std::vector<uint8_t>& b) { Put16(b, 47, 1025); }, TRELSA_HEADERCORRUPT},
      {"default signature",
       [](std::vector<uint8_t>& b) {
         std::memcpy(b.data() + 9, tablefixtures::DigestBytes(2).data(), 16);
       },
       0},
      {"definitions cut off", [](std::vector<uint8_t>& b) { b.resize(512 + 768 * 4); }, TRELSA_READERR},
      {"header cut off", [](std::vector<uint8_t>& b) { b.resize(300); }, TRELSA_READERR},
  };
  for (const Case& c : cases) {
    TMemoryFileStore store;
    TDataFile file(tablefixtures::Table("people"), &store);
    tablefixtures::CreateWorkedDataFile(file);
    c.Damage(store.Bytes());
    TDataFile reopened(tablefixtures::Table("people"), &store);
    EXPECT_EQ(ExpectCode([&] { reopened.OpenFile(DataCheck()); }), c.Code) << c.What;
  }
}

TEST(DataFileOpen, ErrorNamesTheTable) {
  TMemoryFileStore store;
  TDataFile file(tablefixtures::Table("people"), &store);
  tablefixtures::CreateWorkedDataFile(file);
  store.Bytes()[8] = 5;
  TDataFile reopened(tablefixtures::Table("people"), &store);
  try {
    reopened.OpenFile(DataCheck());
    // FAIL() marks the test failed if OpenFile returns without throwing.
    FAIL() << "an old version opened";
  } catch (const ETRELSAEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), TRELSA_OLDVERSION);
    // The error carries the table name, and its text names the table in quotes.
    EXPECT_EQ(e.ErrorTableName(), "people");
    EXPECT_NE(std::string(e.what()).find("The table 'people' is not the correct version"), std::string::npos) << e.what();
  }
}

TEST(DataFileDefinitions, LimitsOfBlobFieldsAndRecordLength) {
  TMemoryFileStore store;
  TDataFile file(tablefixtures::Table("t"), &store);
  std::vector<TFieldDefinition> blobs;
  for (int i = 1; i <= 257; ++i) {
    TFieldDefinition f = Field(uint16_t(i), "B" + std::to_string(i), ftBlob);
    SetFieldDataSize(f);
    blobs.push_back(f);
  }
  // 257 BLOB fields are refused, while 256 are accepted and counted in BlobFieldCount.
  EXPECT_EQ(ExpectCode([&] { file.SetFieldDefinitions(blobs); }), TRELSA_BLOBLIMIT);
  blobs.pop_back();
  EXPECT_EQ(ExpectCode([&] { file.SetFieldDefinitions(blobs); }), 0);
  EXPECT_EQ(file.GetHeader().BlobFieldCount, 256);
  std::vector<TFieldDefinition> wide;
  for (int i = 1; i <= 128; ++i) {
    // A string of length 512 has a data size of 513 plus its leading byte, so 128 of them need at
    // least 128 × 514 = 65792 bytes. That is refused as a record too big.
    TFieldDefinition f = Field(uint16_t(i), "S" + std::to_string(i), ftString, 0, 512);
    SetFieldDataSize(f);
    wide.push_back(f);
  }
  EXPECT_EQ(ExpectCode([&] { file.SetFieldDefinitions(wide); }), TRELSA_RECTOOBIG);
}

TEST(DataFileDefinitions, LookupsAndPseudoFields) {
  TMemoryFileStore store;
  TDataFile file(tablefixtures::Table("people"), &store);
  tablefixtures::CreateWorkedDataFile(file);
  // Name lookups ignore case and also find the record ID and record hash pseudo fields. An unknown
  // name gives 0, not an error.
  EXPECT_EQ(file.GetFieldNumber("balance"), 5);
  EXPECT_EQ(file.GetFieldNumber("RECORDID"), kRecordIDFieldNum);
  EXPECT_EQ(file.GetFieldNumber("recordhash"), kRecordHashFieldNum);
  EXPECT_EQ(file.GetFieldNumber("Missing"), 0);
  EXPECT_EQ(file.GetFieldDefinitionByNumber(3)->FieldPos, 3);
  // The pseudo fields sit at negative positions. Position -1 is the record ID, 4 bytes at offset 5
  // of the record header. Position -2 is the hash at offset 9.
  const TFieldDefinition* id = file.GetFieldDefinitionByPos(-1);
  EXPECT_EQ(id->Offset, 5);
  EXPECT_EQ(id->DataSize, 4);
  const TFieldDefinition* hash = file.GetFieldDefinitionByPos(-2);
  EXPECT_EQ(hash->Offset, 9);
  EXPECT_EQ(hash->SubType, stRecordHash);
  TFieldDefinition renamed = *file.GetFieldDefinitionByPos(2);
  renamed.FieldName = "FullName";
  renamed.DataSize = 999;
  file.WriteFieldDefinitions();
  // The update comes after the definitions were written, so it marks them dirty again. The name is
  // taken, but the data size is recomputed from the length, 40 + 1 = 41, and the 999 is ignored.
  file.UpdateFieldDefinitionByPos(2, renamed);
  EXPECT_TRUE(file.GetFieldsAreDirty());
  EXPECT_EQ(file.GetFieldDefinitionByPos(2)->FieldName, "FullName");
  EXPECT_EQ(file.GetFieldDefinitionByPos(2)->DataSize, 41);
}

TEST(DataFileHeader, CountersStampsAndClearing) {
  TMemoryFileStore store;
  TDataFile file(tablefixtures::Table("people"), &store);
  tablefixtures::CreateWorkedDataFile(file);
  file.SetLastRecordID(2147483646);
  // Record IDs and BLOB signatures skip 0 and wrap from 2147483647 to 1. NextUpdateCount also
  // turns both the maximum and 0 into 1.
  EXPECT_EQ(file.IncLastRecordID(), 2147483647);
  EXPECT_EQ(file.IncLastRecordID(), 1);
  file.SetLastBlobSignature(2147483647);
  EXPECT_EQ(file.IncLastBlobSignature(), 1);
  EXPECT_EQ(NextUpdateCount(2147483647), 1);
  EXPECT_EQ(NextUpdateCount(0), 1);

  // Records appended, then the table emptied: the file goes back to its definitions and the stamp
  // keeps advancing, so another opener that remembered the old stamp sees the change.
  file.IncIOBlocksUsed();
  file.IncIOBlocksUsed();
  TRecord record(&file);
  for (int r = 1; r <= 2; ++r) {
    record.SetNumber(r);
    file.WriteRecord(record);
  }
  file.SetRecordCount(2);
  file.WriteHeader(false);
  int32_t before = file.GetHeader().UpdateStamp;
  TDataFile other(tablefixtures::Table("people"), &store);
  // This second opener remembers the stamp as it stood before the table was emptied.
  other.OpenFile(DataCheck());
  // ClearHeader cuts the file back to the header and definitions, 4352 bytes. It resets the ending
  // record to 1 and the count to 0, but leaves the stamp alone.
  file.ClearHeader();
  EXPECT_EQ(store.GetSize(), 4352);
  EXPECT_EQ(file.GetHeader().UpdateStamp, before) << "emptying must not set the stamp back";
  EXPECT_EQ(file.GetHeader().NextEndingRecord, 1);
  EXPECT_EQ(file.GetHeader().RecordCount, 0);
  EXPECT_TRUE(file.WriteHeader(false));
  EXPECT_GT(file.GetHeader().UpdateStamp, before);
  EXPECT_NE(file.GetHeader().UpdateStamp, 0);
  // CheckForChanges reports the new stamp once and then takes it as known, so the second call
  // returns false.
  EXPECT_TRUE(other.CheckForChanges());
  EXPECT_FALSE(other.CheckForChanges());
  EXPECT_FALSE(file.WriteHeader(false)) << "an unchanged header is not written";

  // A stamp at the top of its range wraps to 1, not 0.
  file.MutableHeader().UpdateStamp = 2147483647;
  // A forced write raises the stamp even when nothing changed. From 2147483647 it wraps to 1.
  file.WriteHeader(true);
  EXPECT_EQ(file.GetHeader().UpdateStamp, 1);
}

TEST(DataFileRecords, RecordHeaderAndTransfers) {
  TMemoryFileStore store;
  TDataFile file(tablefixtures::Table("people"), &store);
  tablefixtures::CreateWorkedDataFile(file);
  file.IncIOBlocksUsed();
  TRecord record(&file);
  record.SetNumber(1);
  record.SetOriginalNumber(77);
  // Neither the record number nor the original number counts as a change to the record.
  EXPECT_FALSE(record.GetIsDirty()) << "the record number in the cached copy is not a change";
  EXPECT_EQ(record.GetNextFreeNumber(), 0) << "only a deleted record has a link";
  record.SetStatus(rsDeleted);
  EXPECT_TRUE(record.GetIsDirty());
  // The next-free link exists only for a deleted record, and it reads as the original number, 77.
  EXPECT_EQ(record.GetNextFreeNumber(), 77);
  record.SetID(12345);
  TMD5Digest hash = Digest(40);
  record.SetHash(hash);
  file.WriteRecord(record);
  EXPECT_FALSE(record.GetIsDirty());
  // Record 1 starts right after the definitions at 4352. Its ID is at offset 5, little-endian, so
  // that byte holds the low byte of 12345.
  EXPECT_EQ(store.Bytes()[4352 + 5], 12345 & 0xFF);
  TRecord back(&file);
  back.SetNumber(1);
  file.ReadRecord(back);
  EXPECT_EQ(back.GetStatus(), rsDeleted);
  EXPECT_EQ(back.GetID(), 12345);
  EXPECT_TRUE(MD5DigestsEqual(back.GetHash(), hash));
  back.SetNumber(2);
  // Only one record slot has been used, so reading record 2 is reported as corruption rather than
  // returning zeros.
  EXPECT_EQ(ExpectCode([&] { file.ReadRecord(back); }), TRELSA_FILECORRUPT) << "record beyond the file";
  file.MutableHeader().RecordLength = 0;
  back.SetNumber(1);
  EXPECT_EQ(ExpectCode([&] { file.ReadRecord(back); }), TRELSA_HEADERCORRUPT) << "a record length of 0";
}

// The fixture sets up six fields, lays them out with CheckFieldDefinitions and zeroes a record of
// the computed length. The helpers address fields by their position, counting from 1.
class FieldAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<TFieldDefinition> fields = {Field(1, "Plain", ftString, 0, 10),
                                            Field(2, "Fixed", ftString, stFixedChar, 10),
                                            Field(3, "Flag", ftBoolean),
                                            Field(4, "Notes", ftBlob, stMemo),
                                            Field(5, "Upper", ftString, 0, 5),
                                            Field(6, "Amount", ftInteger)};
    // fields[4] is the position 5 field "Upper". Its CharCase of 2 is what upper-cases the values
    // written to it.
    fields[4].CharCase = 2;
    CheckFieldDefinitions(true, false, fields, tablefixtures::Context());
    Fields = fields;
    Record.assign(ComputeRecordLength(fields), 0);
  }
  bool Put(int pos, const void* value, bool blobEmpty = false) {
    return WriteFieldValue(Fields[pos - 1], Record.data(), Record.size(), static_cast<const uint8_t*>(value), false,
                           blobEmpty, TFieldCaseMapping(), "t");
  }
  std::string Text(int pos) {
    std::vector<uint8_t> buffer(Fields[pos - 1].DataSize);
    ReadFieldValue(Fields[pos - 1], Record.data(), Record.size(), buffer.data(), "t");
    return std::string(reinterpret_cast<char*>(buffer.data()));
  }
  // A null destination reads nothing and only returns the field's null state, true for null.
  bool Blank(int pos) { return ReadFieldValue(Fields[pos - 1], Record.data(), Record.size(), nullptr, "t"); }
  std::vector<TFieldDefinition> Fields;
  std::vector<uint8_t> Record;
};

TEST_F(FieldAccess, StringsTrimCaseAndNull) {
  Put(1, "abc  ");
  Put(2, "abc  ");
  EXPECT_EQ(Text(1), "abc");
  // The plain string loses its trailing blanks on write, while the fixed-char string keeps them.
  EXPECT_EQ(Text(2), "abc  ");
  Put(1, "");
  EXPECT_TRUE(Blank(1)) << "an empty string is stored as null";
  Put(1, "0123456789ABCDEF");
  EXPECT_EQ(Text(1), "0123456789") << "cut to the declared length";
  // The field is one leading byte, ten characters and a terminator, so the zero after the tenth
  // character is at Offset + 1 + 10.
  EXPECT_EQ(Record[Fields[0].Offset + 1 + 10], 0) << "the terminating zero stays inside the field";
  Put(5, "m\xE9xy");
  // The case mapping also upper-cases the non-ASCII byte, not only the ASCII letters.
  EXPECT_EQ(Text(5), "M\xC9XY");
}

TEST_F(FieldAccess, BooleansIntegersAndNull) {
  uint16_t five = 5;
  Put(3, &five);
  uint16_t stored = 0;
  ReadFieldValue(Fields[2], Record.data(), Record.size(), reinterpret_cast<uint8_t*>(&stored), "t");
  // Any nonzero value written to a boolean is stored as 1.
  EXPECT_EQ(stored, 1);
  int32_t amount = -42;
  Put(6, &amount);
  EXPECT_FALSE(Blank(6));
  // Writing null returns true.
  EXPECT_TRUE(Put(6, nullptr));
  int32_t read = 99;
  EXPECT_TRUE(ReadFieldValue(Fields[5], Record.data(), Record.size(), reinterpret_cast<uint8_t*>(&read), "t"));
  EXPECT_EQ(read, 0) << "a null field still copies its zeroed bytes";
}

TEST_F(FieldAccess, BlobHandlesAndNull) {
  uint8_t chain[4];
  EncodeInt32(chain, 17);
  // The chain number follows the field's leading byte at Offset + 1, and the signature is at
  // Offset + 5.
  Record[Fields[3].Offset] = 1;
  Put(4, chain);
  EncodeInt32(Record.data() + Fields[3].Offset + 5, 900);  // signature
  Put(4, nullptr);
  EXPECT_TRUE(Blank(4));
  // Setting the BLOB to null leaves both the chain number and the signature in place.
  EXPECT_EQ(DecodeInt32(Record.data() + Fields[3].Offset + 1), 17) << "setting null keeps the chain";
  EXPECT_EQ(DecodeInt32(Record.data() + Fields[3].Offset + 5), 900);
  EncodeInt32(chain, -3);
  // With the empty-BLOB flag set, the write stores the field as null even though a chain number is
  // given. The same call without the flag makes it non-null with chain -3.
  Put(4, chain, true);
  EXPECT_TRUE(Blank(4));
  Put(4, chain, false);
  EXPECT_FALSE(Blank(4));
  uint8_t first[4];
  ReadFieldValue(Fields[3], Record.data(), Record.size(), first, "t");
  EXPECT_EQ(DecodeInt32(first), -3);
}

TEST_F(FieldAccess, ComputedPseudoAndOutOfRecordFields) {
  std::vector<uint8_t> before = Record;
  TFieldDefinition computed = Fields[5];
  computed.ExpressionField = true;
  int32_t value = 7;
  // A computed field and the record ID pseudo field cannot be written. Both calls return false and
  // the record stays byte for byte the same.
  EXPECT_FALSE(WriteFieldValue(computed, Record.data(), Record.size(), reinterpret_cast<uint8_t*>(&value), false,
                               false, TFieldCaseMapping(), "t"));
  EXPECT_FALSE(WriteFieldValue(MakeRecordIDField(), Record.data(), Record.size(), reinterpret_cast<uint8_t*>(&value),
                               false, false, TFieldCaseMapping(), "t"));
  EXPECT_EQ(Record, before);
  EncodeInt32(Record.data() + 5, 31);
  int32_t id = 0;
  // The record ID is still readable from bytes 5 to 8 of the record header, and the read reports
  // it as not null.
  EXPECT_FALSE(ReadFieldValue(MakeRecordIDField(), Record.data(), Record.size(), reinterpret_cast<uint8_t*>(&id), "t"));
  EXPECT_EQ(id, 31);
  TFieldDefinition outside = Fields[5];
  // Moving the offset two bytes before the end makes the 4-byte integer run past the record. Both
  // the read and the write report a corrupt file.
  outside.Offset = static_cast<uint16_t>(Record.size() - 2);
  EXPECT_EQ(ExpectCode([&] { ReadFieldValue(outside, Record.data(), Record.size(), nullptr, "t"); }),
            TRELSA_FILECORRUPT);
  EXPECT_EQ(ExpectCode([&] {
              WriteFieldValue(outside, Record.data(), Record.size(), reinterpret_cast<uint8_t*>(&value), false, false,
                              TFieldCaseMapping(), "t");
            }),
            TRELSA_FILECORRUPT);
}

TEST(DataFileLocks, TableRegionCoversEveryRecordByte) {
  const int64_t recordLockByte = 0x7FFFFFFF, range = 1000000;
  TLockRegion table = TableLockRegion(recordLockByte, range);
  // Each record's lock is a single byte that falls inside the table's region, checked for the
  // first record, the last and two in between.
  for (int32_t r : {1, 2, 500000, 1000000}) {
    TLockRegion record = RecordLockRegion(recordLockByte, r);
    EXPECT_EQ(record.Length, 1);
    EXPECT_GE(record.Offset, table.Offset);
    EXPECT_LT(record.Offset, table.Offset + table.Length);
  }
  // Record 1 locks the byte just below the record lock byte. The semaphore region for 5000 and 3
  // starts at 4997.
  EXPECT_EQ(RecordLockRegion(recordLockByte, 1).Offset, recordLockByte - 1);
  EXPECT_EQ(SemaphoreLockRegion(5000, 3).Offset, 4997);
}

TEST(DataFileOpen, EveryFieldDefinitionComesBackWhateverTheCountAndFileSize) {
  // Counts on both sides of the definitions read with the header, in a file that ends with its
  // definitions and in one with records after them, plain and enciphered.
  TEngineInstanceScope engine;
  TPasswordCipher cipher(engine.Engine(), "s3cret");
  for (const TPasswordCipher* key : {static_cast<const TPasswordCipher*>(nullptr), static_cast<const TPasswordCipher*>(&cipher)}) {
    // Counts of 1, 7, 8, 9 and 20 fields sit on both sides of however many definitions the header
    // read brings in.
    for (int count : {1, 7, 8, 9, 20}) {
      for (bool records : {false, true}) {
        SCOPED_TRACE(std::string(key ? "enciphered, " : "plain, ") + std::to_string(count) + " fields" +
                     (records ? ", records" : ""));
        std::vector<TFieldDefinition> fields;
        for (int i = 1; i <= count; ++i)
          fields.push_back(Field(static_cast<uint16_t>(i), "F" + std::to_string(i), i % 2 ? ftInteger : ftString, 0,
                                 static_cast<uint16_t>(i % 2 ? 0 : 10 + i)));
        CheckFieldDefinitions(true, false, fields, tablefixtures::Context());
        const std::vector<TFieldDefinition> expected = fields;
        TMemoryFileStore store;
        TDataFile file(tablefixtures::Table("t"), &store);
        file.CreateFile(Digest(1));
        file.UpdateHeader(0, 1, 2, key != nullptr, key ? key->GetEncryptedDigest() : Digest(9), "", 4096, 512, 0);
        file.SetCipher(key);
        file.SetFieldDefinitions(fields);
        file.WriteHeader(true);
        file.WriteFieldDefinitions();
        // The freshly written file ends exactly after its definitions.
        ASSERT_EQ(store.Bytes().size(), 512u + 768u * static_cast<size_t>(count));
        // 8192 filler bytes stand where records would follow the definitions. Reading the
        // definitions must not run into them.
        if (records) store.Bytes().resize(store.Bytes().size() + 8192, 0x5A);
        TDataFileOpenCheck check = DataCheck();
        // The digest check simply returns the key under test: null for the plain file, the cipher
        // for the enciphered one.
        check.VerifyDigest = [&](const TMD5Digest&) -> const TTableCipher* { return key; };
        TDataFile reopened(tablefixtures::Table("t"), &store);
        reopened.OpenFile(check);
        ASSERT_EQ(reopened.GetFieldCount(), count);
        for (int i = 0; i < count; ++i) {
          const TFieldDefinition* d = reopened.GetFieldDefinitionByPos(i + 1);  // positions from 1
          ASSERT_NE(d, nullptr);
          const TFieldDefinition& want = expected[static_cast<size_t>(i)];
          EXPECT_EQ(d->FieldName, want.FieldName);
          EXPECT_EQ(d->DataType, want.DataType);
          EXPECT_EQ(d->Length, want.Length);
          EXPECT_EQ(d->Offset, want.Offset);
        }
      }
    }
  }
}

TEST(DataFileEncryption, HeaderPlainDefinitionsAndRecordsEnciphered) {
  TEngineInstanceScope engine;
  TPasswordCipher cipher(engine.Engine(), "s3cret");
  TMemoryFileStore plainStore, secretStore;
  TDataFile plain(tablefixtures::Table("people"), &plainStore);
  tablefixtures::CreateWorkedDataFile(plain);
  TDataFile secret(tablefixtures::Table("people"), &secretStore);
  tablefixtures::CreateWorkedDataFile(secret, &cipher);
  for (TDataFile* f : {&plain, &secret}) {
    f->IncIOBlocksUsed();
    TRecord record(f);
    record.SetNumber(1);
    std::memcpy(record.Data() + 31, "Margaret", 8);
    f->WriteRecord(record);
    f->WriteHeader(false);
  }
  const std::vector<uint8_t>& p = plainStore.Bytes();
  const std::vector<uint8_t>& s = secretStore.Bytes();
  ASSERT_EQ(p.size(), s.size());
  // Byte 172 is the encrypted flag. Bytes 173 to 188 hold the cipher's digest. Every other header
  // byte matches the plain file.
  EXPECT_EQ(s[172], 1);
  for (size_t i = 0; i < 512; ++i) {
    if (i < 172 || i > 188) {
      EXPECT_EQ(p[i], s[i]) << "header byte " << i << " must stay plain";
    }
  }
  auto contains = [](const std::vector<uint8_t>& bytes, size_t from, size_t to, const std::string& text) {
    return std::search(bytes.begin() + from, bytes.begin() + to, text.begin(), text.end()) != bytes.begin() + to;
  };
  // "Balance" is a field name in the definitions (512 to 4352) and "Margaret" a value in record 1.
  // Each can be found in the plain file but not in the enciphered one.
  EXPECT_TRUE(contains(p, 512, 4352, "Balance"));
  EXPECT_FALSE(contains(s, 512, 4352, "Balance"));
  EXPECT_TRUE(contains(p, 4352, p.size(), "Margaret"));
  EXPECT_FALSE(contains(s, 4352, s.size(), "Margaret"));

  TDataFileOpenCheck check = DataCheck();
  TDataFile refused(tablefixtures::Table("people"), &secretStore);
  // The session's passwords are tried against the header's digest; a wrong one does not fit.
  TPasswordCipher wrong(engine.Engine(), "guess");
  std::vector<const TPasswordCipher*> passwords = {&wrong};
  // The check tries each known password against the header's digest and returns the first that
  // matches. With only the wrong one known, the open fails for lack of table rights.
  check.VerifyDigest = [&](const TMD5Digest& d) -> const TTableCipher* {
    for (const TPasswordCipher* p : passwords)
      if (MD5DigestsEqual(p->GetEncryptedDigest(), d)) return p;
    return nullptr;
  };
  EXPECT_EQ(ExpectCode([&] { refused.OpenFile(check); }), TRELSA_NOTSUFFTABLERIGHTS);
  passwords.push_back(&cipher);
  TDataFile opened(tablefixtures::Table("people"), &secretStore);
  opened.OpenFile(check);
  EXPECT_EQ(opened.GetFieldDefinitionByPos(5)->FieldName, "Balance");
  TRecord back(&opened);
  back.SetNumber(1);
  opened.ReadRecord(back);
  // Name's value starts at record byte 31, one byte after its offset of 30, and comes back
  // deciphered.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back.Data() + 31), 8), "Margaret");
}

TEST(DataFileImage, EveryHeaderFieldAtItsOffset) {
  TDataHeader h;
  h.UpdateStamp = 0x01020304;
  h.VersionNum = 6;
  h.NextFreeRecord = 11;
  h.NextEndingRecord = 12;
  h.LastRecordID = 13;
  h.LastAutoIncID = 14;
  h.RecordCount = 15;
  h.RecordLength = 16;
  h.FieldCount = 17;
  h.BlobFieldCount = 18;
  h.BlobBlockSize = 19;
  h.LastBlobSignature = 20;
  h.IndexPageSize = 21;
  h.LastUpdated = 1.5;
  h.Description = "d";
  h.Encrypted = true;
  h.LocaleID = 22;
  h.UserMajorVersion = 23;
  h.UserMinorVersion = 24;
  h.IsDirty = true;
  std::vector<uint8_t> b(512);
  h.EncodeTo(b.data());
  // Each entry gives an offset, a width of 1, 2 or 4 bytes, and the value expected there. Byte 71
  // is the description's length byte, 172 the encrypted flag, 189 the locale and 197 the dirty
  // flag.
  struct Field {
    size_t Offset, Size;
    int64_t Value;
  } fields[] = {{0, 4, 0x01020304}, {8, 1, 6},   {25, 4, 11},  {29, 4, 12}, {33, 4, 13}, {37, 4, 14},
                {41, 4, 15},        {45, 2, 16}, {47, 2, 17},  {49, 2, 18}, {51, 4, 19}, {55, 4, 20},
                {59, 4, 21},        {71, 1, 1},  {172, 1, 1},  {189, 4, 22}, {193, 2, 23}, {195, 2, 24},
                {197, 1, 1}};
  for (const Field& f : fields) {
    int64_t value = f.Size == 1 ? b[f.Offset] : f.Size == 2 ? DecodeFixed16(b.data() + f.Offset) : DecodeInt32(b.data() + f.Offset);
    EXPECT_EQ(value, f.Value) << "offset " << f.Offset;
  }
  EXPECT_EQ(DecodeDouble(b.data() + 63), 1.5);
  EXPECT_EQ(b[72], 'd');
  // Nothing is written after byte 197.
  for (size_t i = 198; i < 512; ++i) ASSERT_EQ(b[i], 0) << "byte " << i;
  TDataHeader back;
  ASSERT_TRUE(back.DecodeFrom(b.data(), b.size()));
  EXPECT_EQ(back.LastBlobSignature, 20);
  EXPECT_EQ(back.Description, "d");
  // DecodeFrom refuses a buffer shorter than the 512-byte header image.
  EXPECT_FALSE(back.DecodeFrom(b.data(), 511));
}
