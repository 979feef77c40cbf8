// The import map model and its ".ifm" file, checked against bytes laid out by hand.
#include "app/model/importfieldmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/model/alloc_probe.h"
#include "tests/support/temp_dir.h"

using namespace orvex;

namespace {

// Builds map-file bytes straight from the layout, independent of the writer under test.
class Layout {
 public:
  Layout& I32(int32_t v) {
    // Writes low byte first, with negative values as two's complement. For example, 2 gives 02 00
    // 00 00.
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) FBytes.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
    return *this;
  }
  Layout& Byte(uint8_t v) {
    FBytes.push_back(static_cast<char>(v));
    return *this;
  }
  Layout& Str(const std::string& s) {
    // A string is a 32-bit length followed by its raw bytes, with no terminator.
    I32(static_cast<int32_t>(s.size()));
    FBytes += s;
    return *this;
  }
  // Header fields 1 to 10.
  Layout& Header(int32_t version, const std::string& name, int32_t mapVersion, const std::string& fieldDelim,
                 const std::string& recordDelim, uint8_t sourceType, const std::string& srcFolder = "",
                 const std::string& destFolder = "", const std::string& user = "", const std::string& pass = "") {
    // Field order: version, name, map version, the two delimiters, one source-type byte, then the
    // two folders, user and password.
    return I32(version).Str(name).I32(mapVersion).Str(fieldDelim).Str(recordDelim).Byte(sourceType)
        .Str(srcFolder).Str(destFolder).Str(user).Str(pass);
  }
  Layout& FieldV1(const std::string& src, const std::string& dest, const std::string& def, const std::string& srcFn,
                  const std::string& destFn, bool key) {
    // A version-1 field rule is five strings followed by the key flag byte.
    return Str(src).Str(dest).Str(def).Str(srcFn).Str(destFn).Byte(key ? 1 : 0);
  }
  Layout& FieldV2(const std::string& src, const std::string& dest, const std::string& def, const std::string& srcFn,
                  const std::string& destFn, bool key, bool destBlank, const std::string& destValue,
                  bool srcNotBlank) {
    // Version 2 adds the dest-blank byte, the dest-value string and the source-not-blank byte to
    // each rule.
    return FieldV1(src, dest, def, srcFn, destFn, key).Byte(destBlank ? 1 : 0).Str(destValue).Byte(srcNotBlank ? 1 : 0);
  }
  const std::string& Bytes() const { return FBytes; }

 private:
  std::string FBytes;
};

// A version-2 map with two tables: a map-driven one with three rules and a converter.
std::string SampleV2() {
  Layout l;
  // After the header comes the map-type byte (version 2 only) and then the table count.
  l.Header(2, "Medisoft", 7, ",", "\r", istADT, "/src", "/dest", "ADSSYS", "secret").Byte(imtReplace).I32(2);
  l.Str("MWPAT.ADT").Str("Patient.dat").I32(3);
  l.FieldV2("Chart Number", "Code", "", "", "", true, false, "", false);
  l.FieldV2("-Function", "Name", "X", "Concat(First,Last)", "", false, true, "", false);
  l.FieldV2("Phone 1", "- x", ".Phone 2", "", "PhoneRec(Home)", false, false, "N/A", true);
  // The second table has a name starting with "-" and no field rules; the test below expects 0
  // field defs for it.
  l.Str("-MSPATIENT").Str("").I32(0);
  return l.Bytes();
}

}  // namespace

TEST(ImportMapFile, EmptyMapIs42BytesAnd44WithTheDefaultDelimiters) {
  TfmImportMap bare;
  bare.SetFieldDelimiter("");
  bare.SetRecordDelimiter("");
  // Counting the bytes: five 4-byte fields, one type byte, four empty 4-byte strings, the map-type
  // byte and the table count make 42. The one-byte "," and "\r" delimiters make it 44.
  EXPECT_EQ(bare.SaveMapToBytes().size(), 42u);

  TfmImportMap fresh;
  Layout expected;
  expected.Header(2, "", 0, ",", "\r", istUnknown).Byte(imtAppend).I32(0);
  EXPECT_EQ(fresh.SaveMapToBytes(), expected.Bytes());
  EXPECT_EQ(expected.Bytes().size(), 44u);
}

TEST(ImportMapFile, LoadsEveryFieldOfAVersion2FileAndWritesItBackByteForByte) {
  const std::string bytes = SampleV2();
  TfmImportMap map;
  map.LoadMapFromBytes(bytes);

  EXPECT_EQ(map.GetObjectVersion(), 2);
  EXPECT_EQ(map.GetMapName(), "Medisoft");
  EXPECT_EQ(map.GetMapVersion(), 7);
  EXPECT_EQ(map.GetFieldDelimiter(), ",");
  EXPECT_EQ(map.GetRecordDelimiter(), "\r");
  EXPECT_EQ(map.GetSourceTableType(), istADT);
  EXPECT_EQ(map.GetDefaultSourceFolder(), "/src");
  EXPECT_EQ(map.GetDefaultDestFolder(), "/dest");
  EXPECT_EQ(map.GetUserName(), "ADSSYS");
  EXPECT_EQ(map.GetPassword(), "secret");
  EXPECT_EQ(map.GetImportMapType(), imtReplace);
  ASSERT_EQ(map.GetTableDefList().Count(), 2);

  const TfmTableDef* patient = map.GetTableDefList().GetDef(0);
  EXPECT_EQ(patient->GetSourceTableName(), "MWPAT.ADT");
  EXPECT_EQ(patient->GetDestTableName(), "Patient.dat");
  EXPECT_EQ(patient->GetImportMap(), &map);
  EXPECT_EQ(patient->GetFieldDelimiter(), ",");
  ASSERT_EQ(patient->GetFieldDefs().Count(), 3);

  const TfmFieldDef* key = patient->GetFieldDefs().GetDef(0);
  EXPECT_TRUE(key->GetPrimaryKey());
  EXPECT_FALSE(key->GetIsSourceAFunction());
  EXPECT_FALSE(key->GetIsDestAFunction());
  // After loading, the field position is -1.
  EXPECT_EQ(key->GetFieldPos(), -1);
  EXPECT_EQ(key->GetImportMap(), &map);

  const TfmFieldDef* concat = patient->GetFieldDefs().GetDef(1);
  EXPECT_TRUE(concat->GetIsSourceAFunction());
  EXPECT_FALSE(concat->GetIsDestAFunction());
  EXPECT_EQ(concat->GetSourceFunction(), "Concat(First,Last)");
  EXPECT_EQ(concat->GetDefaultValue(), "X");
  EXPECT_TRUE(concat->GetReplaceIfDestIsBlank());

  const TfmFieldDef* phone = patient->GetFieldDefs().GetDef(2);
  EXPECT_FALSE(phone->GetIsSourceAFunction());
  EXPECT_TRUE(phone->GetIsDestAFunction());  // "- x" begins with "-" too
  EXPECT_EQ(phone->GetDestFunction(), "PhoneRec(Home)");
  EXPECT_EQ(phone->GetDefaultValue(), ".Phone 2");
  EXPECT_EQ(phone->GetReplaceIfDestIsValue(), "N/A");
  EXPECT_TRUE(phone->GetReplaceIfSourceIsNotBlank());
  EXPECT_FALSE(phone->GetReplaceIfDestIsBlank());

  const TfmTableDef* converter = map.GetTableDefList().GetDef(1);
  EXPECT_EQ(converter->GetSourceTableName(), "-MSPATIENT");
  EXPECT_EQ(converter->GetFieldDefs().Count(), 0);

  // Saving the loaded map must reproduce every byte, including the empty strings and flags.
  EXPECT_EQ(map.SaveMapToBytes(), bytes);
}

TEST(ImportMapFile, Version1FileLoadsAsAppendWithClearedConditionsAndSavesAsVersion2) {
  Layout v1;
  v1.Header(1, "Old", 3, ",", "\r", istADT).I32(1);
  v1.Str("MWCAS.ADT").Str("Case.dat").I32(1);
  v1.FieldV1("-Function", "Created", "", "Now", "", false);

  TfmImportMap map;
  map.LoadMapFromBytes(v1.Bytes());
  // The loaded map keeps version 1 until it is saved, and saving writes version 2.
  EXPECT_EQ(map.GetObjectVersion(), 1);
  EXPECT_EQ(map.GetImportMapType(), imtAppend);
  const TfmFieldDef* rule = map.GetTableDefList().GetDef(0)->GetFieldDefs().GetDef(0);
  EXPECT_TRUE(rule->GetIsSourceAFunction());
  EXPECT_FALSE(rule->GetReplaceIfDestIsBlank());
  EXPECT_EQ(rule->GetReplaceIfDestIsValue(), "");
  EXPECT_FALSE(rule->GetReplaceIfSourceIsNotBlank());

  Layout v2;
  v2.Header(2, "Old", 3, ",", "\r", istADT).Byte(imtAppend).I32(1);
  v2.Str("MWCAS.ADT").Str("Case.dat").I32(1);
  v2.FieldV2("-Function", "Created", "", "Now", "", false, false, "", false);
  EXPECT_EQ(map.SaveMapToBytes(), v2.Bytes());
  EXPECT_EQ(map.GetObjectVersion(), 2);
}

TEST(ImportMapFile, OnlyVersionsAbove1CarryTheExtraFields) {
  // A map already in replace mode keeps it when the file has no map-type byte.
  for (int32_t version : {1, 0, -5}) {
    SCOPED_TRACE(version);
    Layout l;
    l.Header(version, "", 0, "", "", istUnknown).I32(1).Str("A").Str("B").I32(1).FieldV1("s", "d", "", "", "", true);
    TfmImportMap map;
    map.SetImportMapType(imtReplace);
    map.LoadMapFromBytes(l.Bytes());
    EXPECT_EQ(map.GetImportMapType(), imtReplace);
    EXPECT_EQ(map.GetTableDefList().GetDef(0)->GetFieldDefs().GetDef(0)->GetDestinationFieldName(), "d");
  }
}

TEST(ImportMapFile, OutOfRangeEnumerationBytesAreKeptAndWrittenBack) {
  Layout l;
  // Source type 7 and map type 9 must survive a load and save unchanged.
  l.Header(2, "", 0, "", "", 7).Byte(9).I32(0);
  TfmImportMap map;
  map.LoadMapFromBytes(l.Bytes());
  EXPECT_EQ(static_cast<int>(map.GetSourceTableType()), 7);
  EXPECT_EQ(static_cast<int>(map.GetImportMapType()), 9);
  EXPECT_EQ(map.SaveMapToBytes(), l.Bytes());
}

TEST(ImportMapFile, NegativeStringCountsReadAsEmptyAndAnsiBytesPassUnchanged) {
  Layout l;
  // The name length -3 reads as empty and uses no bytes. The field delimiter is one byte above
  // 127, the password length is -1, and the table count is -2.
  l.I32(2).I32(-3).I32(0).Str("\xE9").I32(0).Byte(0).I32(0).I32(0).I32(0).I32(-1).Byte(0).I32(-2);
  TfmImportMap map;
  map.LoadMapFromBytes(l.Bytes());
  EXPECT_EQ(map.GetMapName(), "");
  EXPECT_EQ(map.GetFieldDelimiter(), "\xE9");
  EXPECT_EQ(map.GetTableDefList().Count(), 0);  // a negative table count is no tables
}

TEST(ImportMapFile, TrailingBytesAfterTheLastTableAreIgnored) {
  TfmImportMap map;
  // Loading stops after the last declared table, so extra bytes at the end are ignored.
  map.LoadMapFromBytes(SampleV2() + "garbage");
  EXPECT_EQ(map.GetTableDefList().Count(), 2);
}

TEST(ImportMapFile, LoadingIntoAMapAppendsTheFilesTables) {
  TfmImportMap map;
  auto first = std::make_unique<TfmTableDef>(&map);
  first->SetDestTableName("Existing.dat");
  map.GetTableDefList().Add(std::move(first));
  // Loading does not clear the map; the file's two tables follow the existing one.
  map.LoadMapFromBytes(SampleV2());
  ASSERT_EQ(map.GetTableDefList().Count(), 3);
  EXPECT_EQ(map.GetTableDefList().GetDef(0)->GetDestTableName(), "Existing.dat");
  EXPECT_EQ(map.GetTableDefList().GetDef(1)->GetDestTableName(), "Patient.dat");
  EXPECT_EQ(map.GetTableDefList().GetDef(2)->GetSourceTableName(), "-MSPATIENT");
}

TEST(ImportMapFile, EveryTruncationRaisesAndLeavesTheMapAsItWas) {
  const std::string bytes = SampleV2();
  // Every prefix shorter than the full file, including the empty one, must be rejected with the
  // map left unchanged. So a load fails as a whole, never halfway.
  for (size_t len = 0; len < bytes.size(); ++len) {
    SCOPED_TRACE(len);
    TfmImportMap map;
    map.SetMapName("Before");
    EXPECT_THROW(map.LoadMapFromBytes(bytes.substr(0, len)), EMapReadError);
    EXPECT_EQ(map.GetMapName(), "Before");
    EXPECT_EQ(map.GetTableDefList().Count(), 0);
  }
}

TEST(ImportMapFile, HugeCountsAndLengthsAreRejectedWithoutAHugeAllocation) {
  const int32_t huge = std::numeric_limits<int32_t>::max();
  auto header = [] {
    Layout l;
    l.Header(2, "", 0, "", "", istADT).Byte(imtAppend);
    return l;
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::vector<Case> cases;
  // Each case declares a count or length of INT32_MAX with only a few bytes behind it. The loader
  // must refuse before allocating room for it.
  cases.push_back({"map name length", Layout().I32(2).I32(huge).Bytes() + std::string(64, 'x')});
  cases.push_back({"table count", header().I32(huge).Str("A").Str("B").I32(0).Bytes()});
  cases.push_back({"field count", header().I32(1).Str("A").Str("B").I32(huge).Bytes() + std::string(100, '\0')});
  cases.push_back({"table name length", header().I32(1).I32(huge).Bytes() + std::string(100, 'y')});
  cases.push_back({"field string length", header().I32(1).Str("A").Str("B").I32(1).Str("s").I32(huge).Bytes() +
                                            std::string(100, 'z')});
  // One table record too many for the bytes left: 12 bytes are the least a table record takes.
  cases.push_back({"count one beyond", header().I32(2).Str("").Str("").I32(0).Bytes()});

  // The probe itself sees a large request.
  allocprobe::Reset();
  // Checks that the probe does see a large request, so a small Largest below really means no large
  // allocation was made.
  auto big = std::make_unique<std::string>(4u * 1024u * 1024u, 'x');
  EXPECT_GE(allocprobe::Largest(), 4u * 1024u * 1024u);
  big.reset();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TfmImportMap map;
    // Resetting per case keeps earlier allocations from counting.
    allocprobe::Reset();
    EXPECT_THROW(map.LoadMapFromBytes(c.bytes), EMapReadError);
    // Each rejection must come with every single allocation under 1024 * 1024 bytes.
    EXPECT_LT(allocprobe::Largest(), 1024u * 1024u);
  }
}

TEST(ImportMapFile, AStreamBeyondTheSizeCapIsNotReadIntoMemory) {
  // A valid map followed by more bytes than any map holds.
  std::string bytes = SampleV2();
  // Pads the valid map with zero bytes to one byte past 16 * 1024 * 1024. Even with a valid map at
  // the start, the stream is rejected.
  bytes.resize(16u * 1024u * 1024u + 1u, '\0');
  std::istringstream stream(std::move(bytes));
  TfmImportMap map;
  EXPECT_THROW(map.LoadMapFromStream(stream), EMapReadError);
  EXPECT_EQ(map.GetTableDefList().Count(), 0);
}

TEST(ImportMapFile, DamagedFileIsReportedAsNotAnImportMap) {
  testsupport::TempDir dir;
  const std::string path = dir.File("Broken.ifm");
  // Keeps only the first 30 bytes, which ends the data partway through the header.
  const std::string bytes = SampleV2().substr(0, 30);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  TfmImportMap map;
  try {
    map.LoadMapFromFile(path);
    FAIL() << "a damaged file loaded";
  } catch (const EImportMapError& e) {
    // A file load reports a read failure as EImportMapError, with a message naming the quoted
    // path.
    EXPECT_EQ(e.Message(), "\"" + path + "\" is not an Import Map file.");
  }
  // A missing file raises an rtl::Exception; this test checks for nothing more specific.
  EXPECT_THROW(map.LoadMapFromFile(dir.File("Missing.ifm")), rtl::Exception);
}

TEST(ImportMapFile, SavedFileLoadsBackThroughAStreamFromItsStart) {
  testsupport::TempDir dir;
  TfmImportMap original;
  original.LoadMapFromBytes(SampleV2());
  const std::string path = dir.File("Round.ifm");
  original.SaveMapToFile(path);

  TfmImportMap loaded;
  // LoadMapFromFile returns true after a successful load.
  EXPECT_TRUE(loaded.LoadMapFromFile(path));
  EXPECT_EQ(loaded.SaveMapToBytes(), SampleV2());

  // A stream positioned elsewhere is read from position 0.
  std::stringstream stream(SampleV2());
  // The stream is left at an offset inside the data. The loader rewinds to 0, so the name is still
  // read correctly.
  stream.seekg(17);
  TfmImportMap fromStream;
  fromStream.LoadMapFromStream(stream);
  EXPECT_EQ(fromStream.GetMapName(), "Medisoft");
  std::stringstream out;
  fromStream.SaveMapToStream(out);
  EXPECT_EQ(out.str(), SampleV2());

  // Saving replaces an existing file rather than appending to it.
  TfmImportMap empty;
  // Saving an empty map over the file must truncate it; appending would reload the sample's two
  // tables.
  empty.SaveMapToFile(path);
  TfmImportMap reloaded;
  reloaded.LoadMapFromFile(path);
  EXPECT_EQ(reloaded.GetTableDefList().Count(), 0);
}
