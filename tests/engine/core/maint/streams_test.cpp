// Table streams: the layout written, loading in the three modes, old stream versions, the errors
// of cut and forged streams (whole records or 11312, never a crash), and the cache-error report.
#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "engine/core/files/tablefile.h"
#include "engine/foundation/oslayer.h"
#include "tests/engine/core/maint/maint_fixture.h"

namespace mainttest {
namespace {

// pairs: Code string(10), Name string(40), its last field.
constexpr uint16_t kCodeSize = 11;
// Each stream value is one byte longer than its field's declared length (11 for string(10), 41 for
// string(40)); these sizes build streams by hand and compute record offsets in saved ones.
constexpr uint16_t kNameSize = 41;

// Fixture helpers that build and read a two-field "pairs" table, save and load streams, and
// hand-build stream headers and values for the tests below.
class StreamTest : public MaintTest {
 public:
  // Creates the table through an exclusive cursor, with index slot 0 on field 1 (Code), so walking
  // index 0 returns rows in code order; the cursor is freed before any test opens the table.
  void CreatePairs(const std::string& name) {
    std::vector<TFieldDefinition> fields = {Field(1, "Code", ftString, 10), Field(2, "Name", ftString, 40)};
    std::array<TIndexDefinition, kIndexPositions> indexes{};
    indexes[0] = writetest::Index("", {1}, true, false);
    TDataCursor* c = TDataCursor::Create(Directory);
    c->SetTableName(name);
    c->SetExclusive(true);
    c->CreateTable(0, 1, 0, false, "", "pairs", kPageSize, kBlockSize, 0, nullptr, TCharSet(), TCharSet(), false,
                   fields, 0, indexes, false);
    TDataCursor::Free(c);
  }
  // Appends one record on an already open cursor; code and name must fit the 64-byte buffer with
  // room for a terminating zero.
  void AddPair(TDataCursor& c, const std::string& code, const std::string& name) {
    std::vector<uint8_t> record(c.GetRecordSize(), 0);
    c.InitRecord(record.data());
    std::vector<uint8_t> text(64, 0);
    std::memcpy(text.data(), code.data(), code.size());
    c.PutField(1, record.data(), text.data(), false, false);
    // Re-zeroed so a name shorter than the code carries none of the code's bytes.
    text.assign(64, 0);
    std::memcpy(text.data(), name.data(), name.size());
    c.PutField(2, record.data(), text.data(), false, false);
    c.AppendRecord(record.data(), true, true, false, false, false);
  }
  // Returns every record as "code=name", walking index 0, so the list is sorted by Code.
  std::vector<std::string> Pairs(const std::string& table) {
    TDataCursor* c = Open(table);
    std::vector<std::string> rows;
    for (const std::vector<uint8_t>& r : writetest::WriteTest::Walk(*c, 0))
      rows.push_back(writetest::WriteTest::TextOf(*c, r, 0) + "=" + writetest::WriteTest::TextOf(*c, r, 1));
    TDataCursor::Free(c);
    return rows;
  }

  // SaveToStream hands back an engine-allocated block; its bytes are copied into a vector before
  // the block is released with a zero-size resize.
  static std::vector<uint8_t> Save(TDataCursor& c, uint8_t mode) {
    uint8_t* block = nullptr;
    int32_t size = 0;
    c.SaveToStream(block, size, mode, false);
    std::vector<uint8_t> bytes(block, block + size);
    void* raw = block;
    int64_t capacity = size;
    ResizeBuffer(0, raw, capacity, true);
    return bytes;
  }

  // Loads into a table; the error code (0 when none) and its message.
  static std::pair<int, std::string> Load(TDataCursor& c, const std::vector<uint8_t>& bytes, uint8_t mode,
                                          bool sendErrors = false) {
    // Only engine errors are turned into a code here; any other exception, such as an abort,
    // reaches the test.
    try {
      c.LoadFromStream(bytes.data(), static_cast<int32_t>(bytes.size()), mode, false, sendErrors);
    } catch (const ETRELSAEngineError& e) {
      return {e.ErrorCode(), e.ErrorMessage()};
    }
    return {0, ""};
  }

  // A stream header by hand: version, fields {type, size, name}; WideSizes as from 4.02 on.
  static std::vector<uint8_t> Header(int64_t version, const std::vector<std::tuple<uint8_t, uint16_t, std::string>>& f,
                                     bool wideSizes = true) {
    // Prefix layout: a 16-byte signature digest at 0, an 8-byte version at 16, a 2-byte field
    // count at 24. Each field then adds type, size low byte, size high byte only when wideSizes, a
    // zero byte, the name length and the name. {ftString, 11, "Code"} adds 9 bytes, or 8 without
    // wide sizes.
    std::vector<uint8_t> b(26, 0);
    EncodeDigest(b.data(), EngineSignatureDigest());
    EncodeInt64(b.data() + 16, version);
    EncodeFixed16(b.data() + 24, static_cast<uint16_t>(f.size()));
    for (const auto& [type, size, name] : f) {
      b.push_back(type);
      b.push_back(static_cast<uint8_t>(size & 0xFF));
      if (wideSizes) b.push_back(static_cast<uint8_t>(size >> 8));
      b.push_back(0);
      b.push_back(static_cast<uint8_t>(name.size()));
      b.insert(b.end(), name.begin(), name.end());
    }
    return b;
  }
  // Appends one value as the stream holds it: a byte 1, then exactly size bytes, the text cut to
  // size or padded with zeros.
  static void PutText(std::vector<uint8_t>& b, const std::string& text, uint16_t size) {
    b.push_back(1);
    std::vector<uint8_t> value(size, 0);
    std::memcpy(value.data(), text.data(), std::min<size_t>(text.size(), size));
    b.insert(b.end(), value.begin(), value.end());
  }
};

// Mode 0 saves all 12 records of one table and loads them into an empty table of the same shape;
// the saved header must match the layout Header builds.
TEST_F(StreamTest, SavedStreamLayoutAndModeZeroCopy) {
  CreatePeople("src");
  Fill("src", 12);
  CreatePeople("dst");
  TDataCursor* s = Open("src");
  const std::vector<uint8_t> bytes = Save(*s, 0);
  TDataCursor::Free(s);
  ASSERT_GE(bytes.size(), 26u);
  // Little-endian 0xA9EC is 43500, the version the hand-built streams below also use.
  const std::vector<uint8_t> version(bytes.begin() + 16, bytes.begin() + 24);
  EXPECT_EQ(version, (std::vector<uint8_t>{0xEC, 0xA9, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(DecodeFixed16(bytes.data() + 24), 6);

  TDataCursor* d = Open("dst");
  EXPECT_EQ(Load(*d, bytes, 0).first, 0);
  TDataCursor::Free(d);
  // Rows are matched by code, so the load may store them in any order but each must equal its
  // source row.
  std::map<std::string, TRow> before = Snapshot("src"), after = Snapshot("dst");
  ASSERT_EQ(after.size(), 12u);
  for (auto& [code, row] : after) {
    TRow expected = before.at(code);
    EXPECT_EQ(row, expected);  // BLOBs included
  }
  // The loaded table must also pass the repair check, not only read back equal.
  EXPECT_TRUE(Repair("dst", true).Result);
}

TEST_F(StreamTest, HeaderAndFieldErrors) {
  CreatePairs("t");
  // A valid one-field header; each case below damages a copy of it or cuts it short.
  const std::vector<uint8_t> good = Header(43500, {{ftString, kCodeSize, "Code"}});
  std::vector<uint8_t> wrongSig = good;
  // Byte 3 lies inside the signature digest.
  wrongSig[3] ^= 0xFF;
  std::vector<uint8_t> tooMany = good;
  // 1025 fields is above the count the loader accepts, though the bytes after it are intact.
  EncodeFixed16(tooMany.data() + 24, 1025);
  std::vector<uint8_t> unknown = Header(43500, {{ftString, kCodeSize, "Code"}, {ftString, 5, "Colour"}});
  PutText(unknown, "a", kCodeSize);
  PutText(unknown, "b", 5);
  struct TCase {
    const char* What;
    std::vector<uint8_t> Bytes;
    int Code;
    std::string Message;
  };
  // Cuts at 10, 20 and 25 bytes end inside the signature, version and count; dropping the last 2
  // bytes ends inside the field name. "Colour" is not a table field, so only the code is checked.
  const std::vector<TCase> cases = {
      {"10 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 10), TRELSA_LOADSTREAMERROR,
       "Invalid signature in stream data"},
      {"another signature", wrongSig, TRELSA_LOADSTREAMERROR, "Invalid signature in stream data"},
      {"no version", std::vector<uint8_t>(good.begin(), good.begin() + 20), TRELSA_LOADSTREAMERROR,
       "Invalid engine version number in stream data"},
      {"no field count", std::vector<uint8_t>(good.begin(), good.begin() + 25), TRELSA_LOADSTREAMERROR,
       "Invalid field count in stream data"},
      {"1025 fields", tooMany, TRELSA_LOADSTREAMERROR, "Invalid field count in stream data"},
      {"a cut field description", std::vector<uint8_t>(good.begin(), good.end() - 2), TRELSA_LOADSTREAMERROR,
       "Invalid field definitions in stream data"},
      {"an unknown field", unknown, TRELSA_OUTOFRANGE, ""},
  };
  TDataCursor* c = Open("t");
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.What);
    const auto [code, message] = Load(*c, t.Bytes, 0);
    EXPECT_EQ(code, t.Code);
    if (!t.Message.empty()) {
      EXPECT_EQ(message, t.Message);
    }
  }
  // No failing stream may leave a record behind, including the unknown-field case whose two values
  // were complete.
  EXPECT_EQ(c->GetRecordCount(), 0);
  // Zero fields and bytes after the header would never end.
  std::vector<uint8_t> none = Header(43500, {});
  none.push_back(0);
  EXPECT_EQ(Load(*c, none, 0).first, TRELSA_LOADSTREAMERROR);
  TDataCursor::Free(c);
}

TEST_F(StreamTest, ForeignShapesLoad) {
  CreatePairs("t");
  // A 20-byte string into the 40-character last field, ending the stream with the last record.
  std::vector<uint8_t> narrow = Header(43500, {{ftString, kCodeSize, "Code"}, {ftString, 20, "Name"}});
  PutText(narrow, "a", kCodeSize);
  PutText(narrow, "first", 20);
  PutText(narrow, "b", kCodeSize);
  PutText(narrow, "nineteen characters", 20);
  // A 4.01 stream holds 1-byte sizes; a subset of the fields leaves the rest at defaults.
  std::vector<uint8_t> old = Header(40100, {{ftString, kNameSize, "Name"}, {ftString, kCodeSize, "Code"}}, false);
  PutText(old, "old one", kNameSize);
  PutText(old, "c", kCodeSize);
  std::vector<uint8_t> subset = Header(43500, {{ftString, kCodeSize, "Code"}});
  PutText(subset, "d", kCodeSize);
  TDataCursor* c = Open("t");
  // Three streams load one after another into the same table, so the expected rows are the union
  // of all three, sorted by code.
  EXPECT_EQ(Load(*c, narrow, 0).first, 0);
  EXPECT_EQ(Load(*c, old, 0).first, 0);
  EXPECT_EQ(Load(*c, subset, 0).first, 0);
  TDataCursor::Free(c);
  // Fields are matched by name: the 4.01 stream lists Name before Code. The subset stream has no
  // Name, so "d" keeps an empty name.
  EXPECT_EQ(Pairs("t"), (std::vector<std::string>{"a=first", "b=nineteen characters", "c=old one", "d="}));
}

TEST_F(StreamTest, ModeOneKeepsIdentityAndComputesOldHashes) {
  CreatePairs("t");
  // A 4.17 stream: record headers without a hash.
  std::vector<uint8_t> b = Header(41700, {{ftString, kCodeSize, "Code"}});
  // Each 9-byte record header is two 32-bit values and one zero byte. With i = 1 they are 41 and
  // 701.
  for (int32_t i = 1; i <= 2; ++i) {
    uint8_t head[9];
    EncodeInt32(head, 40 + i);
    EncodeInt32(head + 4, 700 + i);
    head[8] = 0;
    b.insert(b.end(), head, head + 9);
    PutText(b, "k" + std::to_string(i), kCodeSize);
  }
  TDataCursor* c = Open("t");
  ASSERT_EQ(Load(*c, b, 1).first, 0);
  std::vector<std::vector<uint8_t>> rows = writetest::WriteTest::Walk(*c, 0);
  ASSERT_EQ(rows.size(), 2u);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Mode 1 keeps the second header value as the record ID, 701 and 702. The 4.17 header holds no
    // hash, so the stored hash must equal one computed from the record.
    EXPECT_EQ(TDataCursor::GetRecordID(rows[i].data()), 701 + static_cast<int32_t>(i));
    const TMD5Digest stored = TDataCursor::GetRecordHash(rows[i].data());
    const TMD5Digest computed = c->CalcRecordHash(rows[i].data());
    EXPECT_EQ(std::memcmp(&stored, &computed, sizeof stored), 0);
  }
  TDataCursor::Free(c);
}

TEST_F(StreamTest, CutAndForgedStreamsGiveWholeRecordsOrAnError) {
  CreatePeople("src");
  Fill("src", 6);
  TDataCursor* s = Open("src");
  const std::vector<uint8_t> bytes = Save(*s, 0);
  TDataCursor::Free(s);
  CreatePeople("dst");
  TDataCursor* d = Open("dst", true);
  // Each prefix loads into an empty table: the records it holds whole, then 11312 at the cut.
  int64_t previous = 0;
  // cut == 0 loads nothing; cut == bytes.size() is the whole stream.
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    d->EmptyTable();
    const auto [code, message] = Load(*d, std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut), 0);
    EXPECT_TRUE(code == 0 || code == TRELSA_LOADSTREAMERROR) << cut << ": " << code << " " << message;
    const int64_t count = d->GetRecordCount();
    // A longer prefix never yields fewer records, so records appear only when complete.
    EXPECT_GE(count, previous) << cut;
    previous = count;
    if (cut == bytes.size()) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(count, 6);
    }
  }
  // Forged: bytes of the body replaced by values that break sizes and flags.
  for (size_t at = 26; at < bytes.size(); at += 3) {
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0x80}, uint8_t{0xFF}}) {
      std::vector<uint8_t> forged = bytes;
      forged[at] = value;
      d->EmptyTable();
      Load(*d, forged, 0);
    }
  }
  TDataCursor::Free(d);
  EXPECT_TRUE(Repair("dst", true).Result);
}

// Records every cache-error callback and answers with Response on the first try of a record and 3
// on a retry.
struct TCacheReport {
  uint8_t Response = 3;
  std::vector<std::tuple<int32_t, uint8_t, int, bool>> Calls;  // record, operation, code, retrying
  static void Callback(void* clientData, int32_t recordNumber, uint16_t, uint8_t*, uint8_t*, const std::exception& e,
                       uint8_t operationType, bool retrying, uint8_t& response) {
    auto* self = static_cast<TCacheReport*>(clientData);
    const auto* engineError = dynamic_cast<const ETRELSAEngineError*>(&e);
    // -1 marks an exception that is not an engine error.
    self->Calls.emplace_back(recordNumber, operationType, engineError ? engineError->ErrorCode() : -1, retrying);
    response = retrying ? 3 : self->Response;
  }
};

TEST_F(StreamTest, ModeTwoReportsARecordChangedSinceItWasCopied) {
  CreatePairs("t");
  TDataCursor* c = Open("t");
  AddPair(*c, "a", "one");
  AddPair(*c, "b", "two");
  std::vector<uint8_t> stream = Save(*c, 1);
  // Both records marked changed, with new names.
  const size_t record = 25 + 1 + kCodeSize + 1 + kNameSize;
  const size_t first = stream.size() - 2 * record;
  for (size_t r = 0; r < 2; ++r) {
    // Header byte 24 set to 3 marks the record as changed.
    stream[first + r * record + 24] = 3;
    // The first byte of the Name value: "one" becomes "Xne", "two" becomes "Xwo".
    stream[first + r * record + 25 + 1 + kCodeSize + 1] = 'X';
  }
  // Another user changes the first record after the copy.
  TDataCursor* other = Open("t");
  std::vector<uint8_t> row = writetest::WriteTest::Walk(*other, 0)[0];
  other->SetCurrentRecord(TDataCursor::GetRecordNo(row.data()));
  ASSERT_EQ(other->GetCurrentRecord(row.data(), true), 0);
  // Offset + 1 is the name's first character in the stored record, turning "one" into "Zne".
  row[other->GetFieldDefinition(2)->Offset + 1] = 'Z';
  other->ModifyRecord(row.data(), true, true, false);
  TDataCursor::Free(other);

  struct TCase {
    uint8_t Response;
    bool SendErrors;
    int Raised;
    std::vector<std::string> Rows;
    size_t Calls;
  };
  // The cases share one table and run in order; only the last stores "b=Xwo", so it must stay
  // last.
  const std::vector<TCase> cases = {
      {0, false, 8708, {"a=Zne", "b=two"}, 0},   // no report: the first failure is raised
      {0, true, 8708, {"a=Zne", "b=two"}, 1},
      {1, true, -1, {"a=Zne", "b=two"}, 1},      // abort silently
      {2, true, 0, {"a=Zne", "b=Xwo"}, 2},       // retried once, then skipped; the next one stored
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(static_cast<int>(t.Response));
    TCacheReport report;
    report.Response = t.Response;
    // The callback reaches the engine only when SendErrors is true; the first case expects no
    // calls.
    c->SetCacheErrorCallback(&report, &TCacheReport::Callback);
    int raised = 0;
    try {
      c->LoadFromStream(stream.data(), static_cast<int32_t>(stream.size()), 2, false, t.SendErrors);
    } catch (const ETRELSAEngineError& e) {
      raised = e.ErrorCode();
    } catch (const rtl::EAbort&) {
      raised = -1;
    }
    EXPECT_EQ(raised, t.Raised);
    ASSERT_EQ(report.Calls.size(), t.Calls);
    if (!report.Calls.empty()) {
      // The first report is always operation 1, error 8708, not a retry.
      EXPECT_EQ(std::get<1>(report.Calls[0]), 1);
      EXPECT_EQ(std::get<2>(report.Calls[0]), 8708);
      EXPECT_FALSE(std::get<3>(report.Calls[0]));
    }
    if (t.Calls == 2) {
      EXPECT_TRUE(std::get<3>(report.Calls[1]));
    }
    // Record "a" keeps the other user's change in every case.
    EXPECT_EQ(Pairs("t"), t.Rows);
  }
  TDataCursor::Free(c);
}

}  // namespace
}  // namespace mainttest
