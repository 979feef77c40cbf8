// Definition rules of table creation and the 768-byte definition images.
#include "engine/core/files/tabledefs.h"

#include <gtest/gtest.h>

#include "engine/core/files/datafile.h"
#include "tests/engine/core/tablefixtures.h"

using namespace trelsa;
using tablefixtures::Context;
using tablefixtures::ExpectCode;
using tablefixtures::Field;

namespace {

TTableParams ParamsWith(std::vector<TFieldDefinition> fields) {
  TTableParams p;
  p.FieldDefinitions = std::move(fields);
  return p;
}

// One secondary index over the given field numbers.
TTableParams IndexedParams(std::vector<TFieldDefinition> fields, std::vector<uint16_t> keys, bool unique,
                           int32_t pageSize) {
  TTableParams p = ParamsWith(std::move(fields));
  p.IndexPageSize = pageSize;
  p.IndexCount = 1;
  p.IndexDefinitions[1].IndexName = "ByKey";
  p.IndexDefinitions[1].KeyUnique = unique;
  for (size_t i = 0; i < keys.size(); ++i) p.IndexDefinitions[1].KeyFields[i] = keys[i];
  return p;
}

}  // namespace

// CheckFieldDefinitions fills Offset and DataSize into the vector in place. Offsets leave 25 bytes
// ahead of the first field. Field 2 has DataSize 41, and the next offset is 72 − 30 = 42 further
// on. The last field ends at 86 + 34 = 120, while ComputeRecordLength gives 128.
TEST(FieldRules, WorkedTableGetsOffsetsAndRecordLength) {
  std::vector<TFieldDefinition> fields = tablefixtures::WorkedFields();
  CheckFieldDefinitions(true, false, fields, Context());
  std::vector<int> offsets;
  for (const TFieldDefinition& f : fields) offsets.push_back(f.Offset);
  EXPECT_EQ(offsets, (std::vector<int>{25, 30, 72, 77, 86}));
  EXPECT_EQ(fields[1].DataSize, 41);
  EXPECT_EQ(fields[4].DataSize, 34);
  EXPECT_EQ(ComputeRecordLength(fields), 128);
}

// Strings allow at most 512 characters, or 256 when wide. A bytes field of length 0 is refused,
// and type 0 is not a field type.
TEST(FieldRules, LengthsOfStringBytesAndOtherTypes) {
  struct Case {
    uint8_t Type, SubType;
    uint16_t Length;
    int Code;
  } cases[] = {
      {ftString, 0, 512, 0},          {ftString, 0, 513, TRELSA_INVALIDFLDTYPE},
      {ftString, stWideChar, 256, 0}, {ftString, stWideChar, 257, TRELSA_INVALIDFLDTYPE},
      {ftBytes, 0, 0, TRELSA_INVALIDFLDTYPE}, {ftVarBytes, 0, 512, 0},
      {0, 0, 0, TRELSA_INVALIDFLDTYPE},
  };
  for (const Case& c : cases) {
    // Each case is a one-field table, so the code comes from that field alone. The streamed type
    // and length name the row that fails.
    TTableParams p = ParamsWith({Field(1, "F", c.Type, c.SubType, c.Length)});
    EXPECT_EQ(ExpectCode([&] { CheckTableParams(p, Context()); }), c.Code) << int(c.Type) << "/" << c.Length;
  }
  TTableParams wide = ParamsWith({Field(1, "W", ftString, stWideChar, 256)});
  CheckTableParams(wide, Context());
  // 256 wide characters take 2 × 256 = 512 bytes, plus one, giving 513.
  EXPECT_EQ(wide.FieldDefinitions[0].DataSize, 513);
  TTableParams integer = ParamsWith({Field(1, "I", ftInteger, 0, 77)});
  CheckTableParams(integer, Context());
  // A length given to a type that takes none is cleared, not refused.
  EXPECT_EQ(integer.FieldDefinitions[0].Length, 0);
}

// Names are trimmed before they are checked. Reserved names are matched without regard to case, as
// "recordid" shows. A leading digit or an empty name is refused. "Name" and "NAME " collide once
// trimmed and compared without case. A leading underscore and non-ASCII bytes are accepted.
TEST(FieldRules, NamesAreTrimmedAndChecked) {
  struct Case {
    std::vector<std::string> Names;
    int Code;
  } cases[] = {
      {{" RecordHash "}, TRELSA_INVALIDFIELDNAME}, {{"recordid"}, TRELSA_INVALIDFIELDNAME},
      {{"1st"}, TRELSA_INVALIDFIELDNAME},          {{""}, TRELSA_INVALIDFIELDNAME},
      {{"Name", "NAME "}, TRELSA_INVALIDFIELDNAME}, {{"_x", "\xC9t\xE9"}, 0},
  };
  for (const Case& c : cases) {
    std::vector<TFieldDefinition> fields;
    // Field numbers run 1, 2, … so that only the names can make a case fail.
    for (size_t i = 0; i < c.Names.size(); ++i) fields.push_back(Field(uint16_t(i + 1), c.Names[i], ftInteger));
    TTableParams p = ParamsWith(fields);
    EXPECT_EQ(ExpectCode([&] { CheckTableParams(p, Context()); }), c.Code) << c.Names[0];
  }
  TTableParams p = ParamsWith({Field(1, "  Padded  ", ftInteger)});
  CheckTableParams(p, Context());
  EXPECT_EQ(p.FieldDefinitions[0].FieldName, "Padded");
  TTableParams sameNumber = ParamsWith({Field(1, "A", ftInteger), Field(1, "B", ftInteger)});
  // A repeated field number is reported as a field type error, not a name error.
  EXPECT_EQ(ExpectCode([&] { CheckTableParams(sameNumber, Context()); }), TRELSA_INVALIDFLDTYPE);
}

// Defaults must parse as the field's type. "current_date" passes on a date and "current_time" on a
// timestamp, but "CURRENT_DATE" fails on a time. February 30 is refused, while a leap day with a
// fractional second passes. Memos take no default, and numbers must fit their type's range.
// Compression 9 is accepted on a BLOB, but 10 is not, and a string takes no compression.
TEST(FieldRules, DefaultsConstraintsAndCompression) {
  struct Case {
    uint8_t Type, SubType;
    std::string Default;
    uint8_t Compression;
    int Code;
  } cases[] = {
      {ftDate, 0, "current_date", 0, 0},
      {ftTime, 0, "CURRENT_DATE", 0, TRELSA_INVALIDVCHKSTRUCT},
      {ftTimeStamp, 0, "current_time", 0, 0},
      {ftDate, 0, "2024-02-30", 0, TRELSA_INVALIDVCHKSTRUCT},
      {ftTimeStamp, 0, "2024-02-29 13:45:10.5", 0, 0},
      {ftBlob, stMemo, "x", 0, TRELSA_INVALIDVCHKSTRUCT},
      {ftSmallInt, 0, "-32769", 0, TRELSA_INVALIDVCHKSTRUCT},
      {ftWord, 0, "65535", 0, 0},
      {ftBoolean, 0, "true", 0, 0},
      {ftFloat, 0, "1.5e3", 0, 0},
      {ftBCD, 0, "12.3456", 0, 0},
      {ftBCD, 0, "abc", 0, TRELSA_INVALIDVCHKSTRUCT},
      {ftBlob, 0, "", 9, 0},
      {ftBlob, 0, "", 10, TRELSA_INVALIDFLDTYPE},
      {ftString, 0, "", 1, TRELSA_INVALIDFLDTYPE},
  };
  for (const Case& c : cases) {
    // Only strings get a length, 10, because a zero-length string would fail on its length before
    // its default is checked.
    TFieldDefinition f = Field(1, "F", c.Type, c.SubType, c.Type == ftString ? 10 : 0);
    f.Default = c.Default;
    f.Compression = c.Compression;
    TTableParams p = ParamsWith({f});
    EXPECT_EQ(ExpectCode([&] { CheckTableParams(p, Context()); }), c.Code) << int(c.Type) << " " << c.Default;
  }
}

// RoundUpTo8 rounds up to the next multiple of 8. A 1024-byte index page passes, while 16392 is
// past the limit. A 56-byte BLOB block is too small, and a password of only spaces is refused. A
// locale outside the engine's list is refused unless the context's LocaleInstalled hook reports
// it. A table with no fields fails on the field limit.
TEST(TableRules, PageAndBlockSizesAndCounts) {
  TTableParams p = ParamsWith({Field(1, "A", ftInteger)});
  p.IndexPageSize = RoundUpTo8(1020);
  EXPECT_EQ(p.IndexPageSize, 1024);
  EXPECT_EQ(ExpectCode([&] { CheckTableParams(p, Context()); }), 0);
  p.IndexPageSize = RoundUpTo8(16390);
  EXPECT_EQ(p.IndexPageSize, 16392);
  EXPECT_EQ(ExpectCode([&] { CheckTableParams(p, Context()); }), TRELSA_INDEXLIMIT);
  // Each change below keeps the earlier valid settings, so the next error code comes only from the
  // member just changed.
  p.IndexPageSize = 4096;
  p.BlobBlockSize = 56;
  EXPECT_EQ(ExpectCode([&] { CheckTableParams(p, Context()); }), TRELSA_BLOBLIMIT);
  p.BlobBlockSize = 512;
  p.Encrypted = true;
  p.Password = "   ";
  EXPECT_EQ(ExpectCode([&] { CheckTableParams(p, Context()); }), TRELSA_INVALIDPASSWORD);
  p.Encrypted = false;
  p.LocaleID = 1033;  // in the engine's locale list
  EXPECT_EQ(ExpectCode([&] { CheckTableParams(p, Context()); }), 0);
  p.LocaleID = 77777;
  EXPECT_EQ(ExpectCode([&] { CheckTableParams(p, Context()); }), TRELSA_CANNOTLOADLDDRV);
  TDefinitionContext withLocale = Context();
  withLocale.LocaleInstalled = [](int32_t id) { return id == 77777; };
  EXPECT_EQ(ExpectCode([&] { CheckTableParams(p, withLocale); }), 0);
  TTableParams none;
  EXPECT_EQ(ExpectCode([&] { CheckTableParams(none, Context()); }), TRELSA_FLDLIMIT);
}

// The limit counts the whole stored key, the 4-byte record-ID tail of a non-unique index included.
TEST(IndexRules, KeySizeLimitAtPage1024CountsTheTail) {
  // Worked numbers: a unique 336-byte key is 336 + 1 = 337 bytes. A non-unique 332-byte key is 332
  // + 1 + 4 = 337 bytes. One more byte either way is refused. The stored KeySize includes the
  // tail.
  struct Case {
    uint16_t BytesLength;  // key size = length + 1
    bool Unique;
    int Code;
    int KeySize;
  } cases[] = {
      {336, true, 0, 337},
      {337, true, TRELSA_INVALIDKEY, 0},
      {332, false, 0, 337},
      {333, false, TRELSA_INVALIDKEY, 0},
  };
  for (const Case& c : cases) {
    // Each case gets fresh params, so KeySize is read from the definition that CheckTableParams
    // completed for that case.
    TTableParams p = IndexedParams({Field(1, "K", ftBytes, 0, c.BytesLength)}, {1}, c.Unique, 1024);
    EXPECT_EQ(ExpectCode([&] { CheckTableParams(p, Context()); }), c.Code) << c.BytesLength << " " << c.Unique;
    if (c.Code == 0) {
      EXPECT_EQ(p.IndexDefinitions[1].KeySize, c.KeySize);
    }
  }
}

TEST(IndexRules, KeyFieldListsNamesAndTypes) {
  std::vector<TFieldDefinition> fields = {Field(1, "A", ftInteger), Field(2, "B", ftString, 0, 10),
                                          Field(3, "Memo", ftBlob, stMemo), Field(4, "Pic", ftBlob, stGraphic)};
  // A 0 before a later key field is a gap and is refused. Trailing zeros, as in the next case,
  // just end the list.
  TTableParams gap = IndexedParams(fields, {1, 0, 2}, true, 4096);
  EXPECT_EQ(ExpectCode([&] { CheckTableParams(gap, Context()); }), TRELSA_INVALIDIDXDESC);
  TTableParams two = IndexedParams(fields, {1, 2, 0, 0}, true, 4096);
  CheckTableParams(two, Context());
  EXPECT_EQ(two.IndexDefinitions[1].KeyFieldCount, 2);
  // 5 bytes for the integer key plus 12 for the 10-character string.
  EXPECT_EQ(two.IndexDefinitions[1].KeySize, 5 + 12);
  TTableParams missing = IndexedParams(fields, {9}, true, 4096);
  EXPECT_EQ(ExpectCode([&] { CheckTableParams(missing, Context()); }), TRELSA_INVALIDIDXDESC);
  TTableParams blob = IndexedParams(fields, {3}, true, 4096);
  // A memo cannot be a key of an ordinary index. It is accepted only by the text index below.
  EXPECT_EQ(ExpectCode([&] { CheckTableParams(blob, Context()); }), TRELSA_SEARCHCOLREQD);
  TTableParams badName = IndexedParams(fields, {1}, true, 4096);
  badName.IndexDefinitions[1].IndexName = " 9x";
  EXPECT_EQ(ExpectCode([&] { CheckTableParams(badName, Context()); }), TRELSA_INVALIDINDEXNAME);
  TTableParams twice = IndexedParams(fields, {1}, true, 4096);
  twice.IndexCount = 2;
  twice.IndexDefinitions[2] = twice.IndexDefinitions[1];
  // Index names are compared after trimming and without regard to case, so " bykey " clashes with
  // "ByKey".
  twice.IndexDefinitions[2].IndexName = " bykey ";
  EXPECT_EQ(ExpectCode([&] { CheckTableParams(twice, Context()); }), TRELSA_INDEXEXISTS);

  TTableParams textOnInteger = ParamsWith(fields);
  // The text index needs no IndexCount: key fields placed at kTextIndexPos are enough for it to be
  // checked. Integer and graphic BLOB fields are refused there.
  textOnInteger.IndexDefinitions[kTextIndexPos].KeyFields[0] = 1;
  EXPECT_EQ(ExpectCode([&] { CheckTableParams(textOnInteger, Context()); }), TRELSA_SEARCHCOLREQD);
  TTableParams textOnGraphic = ParamsWith(fields);
  textOnGraphic.IndexDefinitions[kTextIndexPos].KeyFields[0] = 4;
  EXPECT_EQ(ExpectCode([&] { CheckTableParams(textOnGraphic, Context()); }), TRELSA_SEARCHCOLREQD);
  TTableParams text = ParamsWith(fields);
  text.IndexDefinitions[kTextIndexPos].KeyFields[0] = 2;
  text.IndexDefinitions[kTextIndexPos].KeyFields[1] = 3;
  CheckTableParams(text, Context());
  const TIndexDefinition& t = text.IndexDefinitions[kTextIndexPos];
  // CheckTableParams sets the name, key size, compression and statistics flag of the text index
  // itself; the test gives none of them.
  EXPECT_EQ(t.IndexName, "Sys Text");
  EXPECT_EQ(t.KeySize, 68);
  EXPECT_EQ(t.KeyCompressionType, 3);
  EXPECT_TRUE(t.NoKeyStatistics);
  EXPECT_EQ(t.KeyFieldCount, 2);
}

TEST(IndexRules, PrimaryWithoutKeyBecomesRecordIDIndex) {
  TTableParams p = ParamsWith({Field(1, "A", ftInteger)});
  // An empty primary is replaced whole. The given name and compression are discarded, and the key
  // becomes the record ID: unique, one field, 5 bytes.
  p.IndexDefinitions[0].IndexName = "Named";
  p.IndexDefinitions[0].KeyCompressionType = 3;
  CheckTableParams(p, Context());
  const TIndexDefinition& d = p.IndexDefinitions[0];
  EXPECT_EQ(d.IndexName, "");
  EXPECT_TRUE(d.KeyUnique);
  EXPECT_EQ(d.KeyFields[0], kRecordIDFieldNum);
  EXPECT_EQ(d.KeyFieldCount, 1);
  EXPECT_EQ(d.KeySize, 5);
  EXPECT_EQ(d.KeyCompressionType, 0);
  // A declared primary is made unique whatever was given; BCD keys take 8 bytes.
  TTableParams declared = ParamsWith({Field(1, "Amount", ftBCD)});
  declared.IndexDefinitions[0].KeyFields[0] = 1;
  CheckTableParams(declared, Context());
  EXPECT_TRUE(declared.IndexDefinitions[0].KeyUnique);
  // 8 bytes of BCD plus 1 gives 9.
  EXPECT_EQ(declared.IndexDefinitions[0].KeySize, 9);
}

// Key sizes are length + 1, plus 4 when not unique. Keys up to 256 bytes (255 unique, or 251 + 1 +
// 4 non-unique) give 4096-byte pages. Keys up to 512 bytes give 8192, and 513 bytes give 16384.
TEST(IndexRules, DefaultPageSizeFollowsTheLargestKey) {
  struct Case {
    uint16_t Length;
    bool Unique;
    int32_t PageSize;
  } cases[] = {{255, true, 4096}, {251, false, 4096}, {252, false, 8192}, {511, true, 8192}, {512, true, 16384}};
  for (const Case& c : cases) {
    std::vector<TFieldDefinition> fields = {Field(1, "K", ftBytes, 0, c.Length)};
    std::array<TIndexDefinition, kIndexPositions> indexes{};
    indexes[1].KeyFields[0] = 1;
    indexes[1].KeyUnique = c.Unique;
    EXPECT_EQ(GetMaxPageSize(fields, indexes, 1), c.PageSize) << c.Length;
    // GetMaxPageSize also fills an empty primary slot with the record-ID key, changing the array
    // it is given.
    EXPECT_EQ(indexes[0].KeyFields[0], kRecordIDFieldNum);
  }
}

TEST(DefinitionImages, FieldDefinitionStoresOnlyStoredMembers) {
  TFieldDefinition f = Field(7, "Balance", ftBCD);
  f.Decimals = 2;
  f.DataSize = 34;
  f.DataDecimals = 2;
  f.Offset = 86;
  f.Required = true;
  f.Default = "0";
  f.Hidden = true;
  f.Compression = 0;
  f.ExpressionField = true;
  // A non-null address that is never followed, so that any stored pointer would show as non-zero
  // bytes in the image.
  f.ExpressionTokens = reinterpret_cast<TExpToken*>(&f);
  f.FieldOrigin = "people.Balance";
  f.OriginFieldNum = 7;
  uint8_t image[768];
  f.EncodeTo(image);
  // Multi-byte numbers are little-endian; 34 is stored as 34 at byte 169 and 0 at byte 170.
  EXPECT_EQ(image[0], 7);
  EXPECT_EQ(image[2], 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image + 3), 7), "Balance");
  EXPECT_EQ(image[164], ftBCD);
  EXPECT_EQ(image[168], 2);
  EXPECT_EQ(image[169] | image[170] << 8, 34);
  EXPECT_EQ(image[172] | image[173] << 8, 86);
  EXPECT_EQ(image[174], 1);
  EXPECT_EQ(image[378], 1);
  EXPECT_EQ(image[379], '0');
  EXPECT_EQ(image[485], 1);
  for (size_t i : {480, 481, 482, 483, 484, 486, 487, 587})
    EXPECT_EQ(image[i], 0) << "memory-only byte " << i << " reached the file image";
  TFieldDefinition back;
  // The file form drops the expression flag and the token pointer, so decoding returns them
  // cleared. A buffer one byte short of 768 is refused.
  ASSERT_TRUE(back.DecodeFrom(image, sizeof image));
  EXPECT_EQ(back.FieldName, "Balance");
  EXPECT_EQ(back.Offset, 86);
  EXPECT_FALSE(back.ExpressionField);
  EXPECT_EQ(back.ExpressionTokens, nullptr);
  EXPECT_FALSE(back.DecodeFrom(image, 767));
  // The wire form carries the memory members, but never the reference.
  f.EncodeTo(image, true);
  // In the wire form byte 480 holds the expression flag, and bytes 481 to 484 stay zero even
  // though a pointer is set.
  EXPECT_EQ(image[480], 1);
  for (size_t i = 481; i < 485; ++i) EXPECT_EQ(image[i], 0);
  ASSERT_TRUE(back.DecodeFrom(image, sizeof image, true));
  EXPECT_EQ(back.FieldOrigin, "people.Balance");
}

TEST(DefinitionImages, IndexDefinitionRoundTrip) {
  TIndexDefinition d;
  d.IndexName = "ByName";
  d.KeySize = 300;
  d.KeyCaseInsensitive = true;
  d.KeyCompressionType = 2;
  d.KeyFieldCount = 2;
  d.KeyFields[0] = 2;
  d.KeyFields[1] = kRecordHashFieldNum;
  d.KeyDescendingFields[1] = true;
  d.NoKeyStatistics = true;
  uint8_t image[768];
  d.EncodeTo(image);
  // Byte 0 holds the name length, 6 for "ByName".
  EXPECT_EQ(image[0], 6);
  EXPECT_EQ(image[61] | image[62] << 8, 300);
  EXPECT_EQ(image[127], 1);
  EXPECT_EQ(image[129], 2);
  EXPECT_EQ(image[130], 2);
  EXPECT_EQ(image[132], 1);
  // Key fields take two bytes each from byte 259, so slot 1 is at 261. kRecordHashFieldNum is
  // stored there as 65534. Descending flags take one byte each from 514, putting slot 1 at 515.
  EXPECT_EQ(image[259], 2);
  EXPECT_EQ(image[261] | image[262] << 8, 65534);
  EXPECT_EQ(image[515], 1);
  TIndexDefinition back;
  ASSERT_TRUE(back.DecodeFrom(image, sizeof image));
  EXPECT_EQ(back.IndexName, "ByName");
  EXPECT_EQ(back.KeyFields, d.KeyFields);
  EXPECT_EQ(back.KeyDescendingFields, d.KeyDescendingFields);
}

TEST(Restructure, FieldAndIndexChanges) {
  TFieldDefinition a = Field(1, "A", ftInteger);
  // SetFieldDataSize completes DataSize so that both copies start from the same full definition.
  SetFieldDataSize(a);
  TFieldDefinition b = a;
  b.FieldName = "Renamed";
  // A rename alone does not count as a change, but a new default or sub-type does.
  EXPECT_FALSE(FieldDefinitionChanged(a, b));
  b.Default = "5";
  EXPECT_TRUE(FieldDefinitionChanged(a, b));
  b = a;
  b.SubType = stAutoInc;
  EXPECT_TRUE(FieldDefinitionChanged(a, b));
  a.Default = "abc";
  b = a;
  b.Default = "ABC";
  // Defaults are compared without regard to case.
  EXPECT_FALSE(FieldDefinitionChanged(a, b));

  std::vector<TFieldDefinition> oldFields = {Field(1, "A", ftInteger), Field(2, "B", ftInteger)};
  for (auto& f : oldFields) SetFieldDataSize(f);
  std::vector<TFieldDefinition> newFields = oldFields;
  TIndexDefinition oldIndex;
  oldIndex.KeyFieldCount = 1;
  oldIndex.KeySize = 5;
  // IndexDefinitionChanged reads key fields as positions into the field vectors. Position 2 is
  // field B, so making B required changes the index. Position 9 is past both vectors and raises
  // TRELSA_OUTOFRANGE.
  oldIndex.KeyFields[0] = 2;  // a field position
  TIndexDefinition newIndex = oldIndex;
  EXPECT_FALSE(IndexDefinitionChanged(oldIndex, newIndex, oldFields, newFields, Context()));
  newFields[1].Required = true;
  EXPECT_TRUE(IndexDefinitionChanged(oldIndex, newIndex, oldFields, newFields, Context()));
  newIndex.KeyFields[0] = 9;
  EXPECT_EQ(ExpectCode([&] { IndexDefinitionChanged(oldIndex, newIndex, oldFields, newFields, Context()); }),
            TRELSA_OUTOFRANGE);
  TIndexDefinition mapped;
  mapped.KeyFields[0] = 20;
  mapped.KeyFields[1] = kRecordIDFieldNum;
  // Field number 20 is the second field, so it becomes position 2. The record-ID key field is left
  // as it was.
  MapKeyFieldsToPositions(mapped, {Field(10, "X", ftInteger), Field(20, "Y", ftInteger)});
  EXPECT_EQ(mapped.KeyFields[0], 2);
  EXPECT_EQ(mapped.KeyFields[1], kRecordIDFieldNum);
}
