// Record initialisation and integrity over a real table: default values, the limits of each kind of
// field, and the record hash.
#include <cmath>

#include "engine/foundation/textforms.h"
#include "tests/engine/core/cursor_write_fixture.h"

using namespace trelsa;
using namespace writetest;

namespace {

// CreateChecks builds the "checks" table with no index and returns it reopened, and Valid gives a
// baseline record; each case below alters one field of that baseline.
class IntegrityTest : public WriteTest {
 protected:
  // checks: D date (default today), B boolean (minimum TRUE), W boolean (maximum FALSE), T time
  // (minimum 08:00), L largeint (maximum 5000000000), S string(10) (minimum "b"), N integer
  // (default 42), H integer hidden.
  TDataCursor* CreateChecks() {
    std::vector<TFieldDefinition> fields = {Field(1, "D", ftDate),     Field(2, "B", ftBoolean),
                                            Field(3, "W", ftBoolean),  Field(4, "T", ftTime),
                                            Field(5, "L", ftLargeInt), Field(6, "S", ftString, 10),
                                            Field(7, "N", ftInteger),  Field(8, "H", ftInteger)};
    // Defaults and limits are set as text on the definitions; InitRecordAppliesDefaults expects
    // "current_date" to become today's date value and "42" to become the integer 42.
    fields[0].Default = "current_date";
    fields[1].Minimum = "TRUE";
    fields[2].Maximum = "FALSE";
    fields[3].Minimum = "08:00";
    fields[4].Maximum = "5000000000";
    fields[5].Minimum = "b";
    fields[6].Default = "42";
    fields[7].Hidden = true;
    std::array<TIndexDefinition, kIndexPositions> indexes{};
    TDataCursor* c = TDataCursor::Create(Directory);
    c->SetTableName("checks");
    c->SetExclusive(true);
    c->CreateTable(0, 1, 0, false, "", "", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), false, fields, 0, indexes,
                   false);
    TDataCursor::Free(c);
    return Open("checks");
  }
  // A record that passes every check.
  static std::vector<uint8_t> Valid(TDataCursor& c) {
    // The buffer starts as all zeros, so every field is blank. Three fields then get a flag byte
    // of 1 and a value: B gets 1 (TRUE, which meets its minimum), T gets 9:15 as 33300000
    // milliseconds (later than 08:00, which is 28800000), and S gets "c" (after "b").
    std::vector<uint8_t> r(c.GetRecordSize(), 0);
    auto f = [&](int pos) { return c.GetFieldDefinitionByPos(pos)->Offset; };
    r[f(1)] = 1;
    EncodeInt16(r.data() + f(1) + 1, 1);
    r[f(3)] = 1;
    EncodeInt32(r.data() + f(3) + 1, 9 * 3600000 + 15 * 60000);
    r[f(5)] = 1;
    r[f(5) + 1] = 'c';
    return r;
  }
};

TEST_F(IntegrityTest, InitRecordAppliesDefaults) {
  TDataCursor* c = CreateChecks();
  // The buffer is prefilled with 0xEE so that any byte InitRecord leaves alone would show; byte 0
  // and B's flag must come back as 0.
  std::vector<uint8_t> r(c->GetRecordSize(), 0xEE);
  c->InitRecord(r.data());
  const int d = c->GetFieldDefinitionByPos(0)->Offset;
  const int n = c->GetFieldDefinitionByPos(6)->Offset;
  EXPECT_EQ(r[d], 1);
  // The expected date value is the whole-day part of LocalNow plus 693594.
  const int32_t today = static_cast<int32_t>(std::trunc(LocalNow())) + 693594;
  EXPECT_NEAR(DecodeInt32(r.data() + d + 1), today, 1);  // a run across midnight may see either day
  EXPECT_EQ(r[n], 1);
  EXPECT_EQ(DecodeInt32(r.data() + n + 1), 42);
  EXPECT_EQ(r[c->GetFieldDefinitionByPos(1)->Offset], 0);  // no default: blank and zero
  EXPECT_EQ(r[0], 0);
  TDataCursor::Free(c);
}

TEST_F(IntegrityTest, EachKindOfFieldIsCheckedAgainstItsLimits) {
  TDataCursor* c = CreateChecks();
  auto off = [&](int pos) { return c->GetFieldDefinitionByPos(pos)->Offset; };
  struct TCase {
    const char* What;
    std::function<void(std::vector<uint8_t>&)> Change;
    int Code;
  } cases[] = {
      {"valid", [](std::vector<uint8_t>&) {}, 0},
      {"FALSE below minimum TRUE", [&](std::vector<uint8_t>& r) { EncodeInt16(r.data() + off(1) + 1, 0); }, 9730},
      {"TRUE above maximum FALSE",
       [&](std::vector<uint8_t>& r) {
         r[off(2)] = 1;
         EncodeInt16(r.data() + off(2) + 1, 1);
       },
       9731},
      {"07:59 below 08:00", [&](std::vector<uint8_t>& r) { EncodeInt32(r.data() + off(3) + 1, 7 * 3600000 + 59 * 60000); }, 9730},
      {"largeint at its maximum",
       [&](std::vector<uint8_t>& r) {
         r[off(4)] = 1;
         EncodeInt64(r.data() + off(4) + 1, 5000000000LL);
       },
       0},
      {"largeint above its maximum",
       [&](std::vector<uint8_t>& r) {
         r[off(4)] = 1;
         EncodeInt64(r.data() + off(4) + 1, 5000000001LL);
       },
       9731},
      {"a blank string is checked as the empty text", [&](std::vector<uint8_t>& r) { r[off(5)] = 0; }, 9730},
      {"a blank boolean is not checked", [&](std::vector<uint8_t>& r) { r[off(1)] = 0; }, 0},
  };
  // Each case starts from a fresh Valid record, so only its one change decides the code: 9730 for
  // a value under its minimum, 9731 for a value over its maximum, and 0 when it passes. The
  // largeint cases show that the maximum itself is allowed.
  for (const TCase& t : cases) {
    std::vector<uint8_t> r = Valid(*c);
    t.Change(r);
    EXPECT_EQ(ErrorCode([&] { c->CheckRecordValidity(r.data()); }), t.Code) << t.What;
  }
  TDataCursor::Free(c);
}

TEST_F(IntegrityTest, TheHashCoversTheFieldsButNotTheHeaderOrHiddenFields) {
  TDataCursor* c = CreateChecks();
  std::vector<uint8_t> a = Valid(*c), b = a;
  const TMD5Digest base = c->CalcRecordHash(a.data());
  auto same = [&](const std::vector<uint8_t>& r) {
    TMD5Digest h = c->CalcRecordHash(r.data());
    return std::memcmp(&h, &base, sizeof h) == 0;
  };
  // The record ID and byte 0 both change here, and the hash must not.
  TDataCursor::PutRecordID(77, b.data());
  b[0] = 1;
  EXPECT_TRUE(same(b));
  b = a;
  b[c->GetFieldDefinitionByPos(7)->Offset + 1] = 9;  // hidden
  EXPECT_TRUE(same(b));
  b = a;
  // In Valid, S holds "c" and then its NUL, so writing 'x' at the second value byte makes the text
  // "cx", and the hash must differ.
  b[c->GetFieldDefinitionByPos(5)->Offset + 2] = 'x';
  EXPECT_FALSE(same(b));
  TDataCursor::Free(c);
}

}  // namespace
