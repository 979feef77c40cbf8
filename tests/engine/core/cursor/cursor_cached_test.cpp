// Cached updates: the shadow table, applying its changes, the error callback's responses, and an
// apply that stops part way and is resumed.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/foundation/engineerror.h"
#include "platform/rtl/sysutils.h"
#include "tests/engine/core/cursor_write_fixture.h"

namespace writetest {
namespace {

struct TCall {
  int32_t RecordNumber;
  uint8_t Operation;
  uint16_t Code;
  bool Retrying;
};

// Answers each failure with the next response of its list (the last one repeats).
struct TResponder {
  std::vector<uint8_t> Responses;
  std::vector<TCall> Calls;
  static void Callback(void* clientData, int32_t recordNumber, uint16_t, uint8_t*, uint8_t*, const std::exception& e,
                       uint8_t operationType, bool retrying, uint8_t& response) {
    auto* self = static_cast<TResponder*>(clientData);
    const auto* engineError = dynamic_cast<const ETRELSAEngineError*>(&e);
    self->Calls.push_back({recordNumber, operationType, engineError ? engineError->ErrorCode() : uint16_t(0), retrying});
    const size_t i = std::min(self->Calls.size(), self->Responses.size()) - 1;
    response = self->Responses[i];
  }
};

class CachedTest : public WriteTest {
 public:
  void SetUp() override { Fresh("items"); }
  void TearDown() override { TDataCursor::Free(Real); }

  // A table of C1, C2, C3 (quantities 10, 20, 30) and the cursor whose changes are cached.
  void Fresh(const std::string& name) {
    if (Real != nullptr) TDataCursor::Free(Real);
    Name = name;
    Create(Name);
    TDataCursor* c = Open(Name);
    for (int i = 1; i <= 3; ++i) Append(*c, {0, "C" + std::to_string(i), "Name", i * 10, ""});
    TDataCursor::Free(c);
    Real = Open(Name);
  }

  // Code -> quantity of the table as another cursor reads it.
  std::map<std::string, int32_t> TableRows() {
    TDataCursor* c = Open(Name);
    std::map<std::string, int32_t> rows;
    for (const auto& r : Walk(*c, 0)) {
      EXPECT_EQ(rows.count(TextOf(*c, r, kCode)), 0u) << "stored twice: " << TextOf(*c, r, kCode);
      rows[TextOf(*c, r, kCode)] = IntOf(*c, r, kQty);
    }
    TDataCursor::Free(c);
    return rows;
  }

  // Positions the cursor on the record of Code and sets its quantity.
  static void SetQty(TDataCursor& c, const std::string& code, int32_t qty) {
    std::vector<uint8_t> b(c.GetRecordSize());
    c.SetIndexPos(0);
    c.SetToBegin();
    while (c.GetNextRecord(b.data()) == 0) {
      if (TextOf(c, b, kCode) != code) continue;
      ASSERT_EQ(c.GetCurrentRecord(b.data(), true), 0);
      EncodeInt32(b.data() + c.GetFieldDefinitionByPos(kQty)->Offset + 1, qty);
      c.ModifyRecord(b.data(), true, false, false);
      return;
    }
    FAIL() << "no record " << code;
  }
  static void Remove(TDataCursor& c, const std::string& code) {
    std::vector<uint8_t> b(c.GetRecordSize());
    c.SetIndexPos(0);
    c.SetToBegin();
    while (c.GetNextRecord(b.data()) == 0)
      if (TextOf(c, b, kCode) == code) {
        c.DeleteRecord(b.data(), false);
        return;
      }
    FAIL() << "no record " << code;
  }

  // Another session changes a record of the table, as another process would.
  void ChangeElsewhere(const std::string& code, int32_t qty) {
    TDataSession& other = NewSession();
    TDataDirectory* directory = other.OpenDataDirectory("Data", Temp.Path().string(), false, false, false);
    TDataCursor* c = OpenTable(directory, Name);
    SetQty(*c, code, qty);
    TDataCursor::Free(c);
  }

  void Apply(TDataCursor& shadow, TResponder* responder) {
    if (responder != nullptr) Real->SetCacheErrorCallback(responder, &TResponder::Callback);
    shadow.ApplyCachedUpdatesToCursor(Real, true);
  }

  // Another session appends to the table.
  void AppendElsewhere(const TRow& row) {
    TDataSession& other = NewSession();
    TDataDirectory* directory = other.OpenDataDirectory("Data", Temp.Path().string(), false, false, false);
    TDataCursor* c = OpenTable(directory, Name);
    Append(*c, row);
    TDataCursor::Free(c);
  }

  std::string Name;
  TDataCursor* Real = nullptr;
};

TEST_F(CachedTest, ShadowMirrorsTheTableAndChangesApplyOnce) {
  TDataCursor* shadow = Real->GetCachedUpdatesCursor();
  ASSERT_NE(shadow, nullptr);
  EXPECT_EQ(Walk(*shadow, 0).size(), 3u);
  SetQty(*shadow, "C1", 11);
  Remove(*shadow, "C2");
  Append(*shadow, {0, "C4", "New", 40, ""});
  // Nothing reaches the table before the apply.
  EXPECT_EQ(TableRows(), (std::map<std::string, int32_t>{{"C1", 10}, {"C2", 20}, {"C3", 30}}));
  Apply(*shadow, nullptr);
  const std::map<std::string, int32_t> applied{{"C1", 11}, {"C3", 30}, {"C4", 40}};
  EXPECT_EQ(TableRows(), applied);
  // A second apply has nothing left to send.
  Apply(*shadow, nullptr);
  EXPECT_EQ(TableRows(), applied);
  // The applied insert is the table's record now: editing it again is a change, not a second insert.
  SetQty(*shadow, "C4", 44);
  Apply(*shadow, nullptr);
  EXPECT_EQ(TableRows(), (std::map<std::string, int32_t>{{"C1", 11}, {"C3", 30}, {"C4", 44}}));
}

TEST_F(CachedTest, RepopulatingDiscardsTheShadowsChanges) {
  TDataCursor* shadow = Real->GetCachedUpdatesCursor();
  SetQty(*shadow, "C1", 99);
  Append(*shadow, {0, "C9", "New", 9, ""});
  shadow = Real->GetCachedUpdatesCursor();
  EXPECT_EQ(Walk(*shadow, 0).size(), 3u);
  Apply(*shadow, nullptr);
  EXPECT_EQ(TableRows(), (std::map<std::string, int32_t>{{"C1", 10}, {"C2", 20}, {"C3", 30}}));
}

// A record another process changed after the shadow was filled fails with 8708 as a modify; the
// callback's response decides what happens to it and to the rest.
TEST_F(CachedTest, ResponsesToAStaleRecord) {
  struct TCase {
    const char* What;
    std::vector<uint8_t> Responses;
    uint16_t Raised;  // 0: the apply ends normally
    bool Aborted;
    size_t Calls;
    std::map<std::string, int32_t> Table;
  };
  const std::vector<TCase> cases = {
      {"0 re-raises", {0}, TRELSA_KEYORRECDELETED, false, 1, {{"C1", 11}, {"C2", 5}, {"C3", 30}}},
      {"1 aborts", {1}, 0, true, 1, {{"C1", 11}, {"C2", 5}, {"C3", 30}}},
      {"2 retries, then 3 skips", {2, 3}, 0, false, 2, {{"C1", 11}, {"C2", 5}, {"C3", 33}}},
      {"3 skips it", {3}, 0, false, 1, {{"C1", 11}, {"C2", 5}, {"C3", 33}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Fresh("t" + std::to_string(&c - cases.data()));

    TDataCursor* shadow = Real->GetCachedUpdatesCursor();
    SetQty(*shadow, "C1", 11);
    SetQty(*shadow, "C2", 22);
    SetQty(*shadow, "C3", 33);
    ChangeElsewhere("C2", 5);
    TResponder responder{c.Responses, {}};
    uint16_t raised = 0;
    bool aborted = false;
    try {
      Apply(*shadow, &responder);
    } catch (const ETRELSAEngineError& e) {
      raised = e.ErrorCode();
    } catch (const rtl::EAbort&) {
      aborted = true;
    }
    EXPECT_EQ(raised, c.Raised);
    EXPECT_EQ(aborted, c.Aborted);
    ASSERT_EQ(responder.Calls.size(), c.Calls);
    EXPECT_EQ(responder.Calls[0].Operation, 1);
    EXPECT_EQ(responder.Calls[0].Code, TRELSA_KEYORRECDELETED);
    EXPECT_FALSE(responder.Calls[0].Retrying);
    if (c.Calls > 1) {
      EXPECT_TRUE(responder.Calls[1].Retrying);
    }
    EXPECT_EQ(TableRows(), c.Table);
  }
}

// An apply stopped by a failing record keeps what went in before it as the table's records: the
// rest is still cached, and a re-edited applied insert or modify goes in once, without 8708.
TEST_F(CachedTest, StoppedApplyResumesWithTheRest) {
  TDataCursor* shadow = Real->GetCachedUpdatesCursor();
  SetQty(*shadow, "C1", 11);
  Append(*shadow, {0, "C4", "New", 40, ""});
  Append(*shadow, {0, "C5", "New", 50, ""});
  AppendElsewhere({100, "C5", "Else", 99, ""});
  TResponder abort{{1}, {}};
  EXPECT_THROW(Apply(*shadow, &abort), rtl::EAbort);
  ASSERT_EQ(abort.Calls.size(), 1u);
  EXPECT_EQ(abort.Calls[0].Operation, 0);
  EXPECT_EQ(abort.Calls[0].Code, TRELSA_KEYVIOL);
  EXPECT_EQ(TableRows(), (std::map<std::string, int32_t>{{"C1", 11}, {"C2", 20}, {"C3", 30}, {"C4", 40}, {"C5", 99}}));

  SetQty(*shadow, "C4", 44);
  SetQty(*shadow, "C1", 12);
  Remove(*shadow, "C5");
  TResponder none{{0}, {}};
  Apply(*shadow, &none);
  EXPECT_TRUE(none.Calls.empty());
  EXPECT_EQ(TableRows(), (std::map<std::string, int32_t>{{"C1", 12}, {"C2", 20}, {"C3", 30}, {"C4", 44}, {"C5", 99}}));
}

TEST_F(CachedTest, AnInsertGivenAnotherIDByTheTableKeepsItsKeysInTheShadow) {
  TDataCursor* shadow = Real->GetCachedUpdatesCursor();
  Append(*shadow, {0, "C5", "New", 50, ""});
  // Another process appends first (its own ID value, so the auto-increment values do not meet): the
  // table gives the shadow's insert another record ID, which its non-unique index keys hold.
  AppendElsewhere({100, "C9", "Else", 90, ""});
  Apply(*shadow, nullptr);
  // The shadow's indexes still find every record once.
  CheckIndexes(*shadow, 4);
  SetQty(*shadow, "C5", 55);
  Apply(*shadow, nullptr);
  EXPECT_EQ(TableRows(), (std::map<std::string, int32_t>{{"C1", 10}, {"C2", 20}, {"C3", 30}, {"C5", 55}, {"C9", 90}}));
}

// A hidden field stays out of the shadow with the index on it; applying a change keeps its value.
TEST_F(CachedTest, HiddenFieldsStayOutOfTheShadowAndKeepTheirValues) {
  std::array<TIndexDefinition, kIndexPositions> indexes{};
  indexes[0] = Index("", {1}, true, false);
  indexes[1] = Index("BySecret", {2}, false, false);
  indexes[2] = Index("ByCode", {3}, true, false);
  std::vector<TFieldDefinition> fields = {Field(1, "ID", ftInteger), Field(2, "Secret", ftString, 10),
                                          Field(3, "Code", ftString, 10), Field(4, "Qty", ftInteger)};
  fields[1].Hidden = true;
  TDataCursor* create = TDataCursor::Create(Directory);
  create->SetTableName("hidden");
  create->SetExclusive(true);
  create->CreateTable(0, 1, 0, false, "", "", 1024, 512, 0, nullptr, TCharSet(), TCharSet(), false, fields, 2, indexes,
                      false);
  TDataCursor::Free(create);
  TDataCursor* real = Open("hidden");
  std::vector<uint8_t> b(real->GetRecordSize(), 0);
  const int32_t id = 1, qty = 5;
  real->InitRecord(b.data());
  real->PutField(1, b.data(), reinterpret_cast<const uint8_t*>(&id), false, false);
  std::vector<uint8_t> text(16, 0);
  std::memcpy(text.data(), "kept", 4);
  real->PutField(2, b.data(), text.data(), false, false);
  text.assign(16, 0);
  std::memcpy(text.data(), "A1", 2);
  real->PutField(3, b.data(), text.data(), false, false);
  real->PutField(4, b.data(), reinterpret_cast<const uint8_t*>(&qty), false, false);
  real->AppendRecord(b.data(), false, true, false, false, false);

  TDataCursor* shadow = real->GetCachedUpdatesCursor();
  ASSERT_EQ(shadow->GetFieldCount(), 3);
  EXPECT_EQ(shadow->GetFieldDefinitionByPos(1)->FieldName, "Code");
  EXPECT_EQ(shadow->GetIndexCount(), 1);
  EXPECT_EQ(shadow->GetDataTable()->GetIndexDefinition(1)->IndexName, "ByCode");
  std::vector<uint8_t> s(shadow->GetRecordSize());
  shadow->SetToBegin();
  ASSERT_EQ(shadow->GetNextRecord(s.data()), 0);
  ASSERT_EQ(shadow->GetCurrentRecord(s.data(), true), 0);
  const int32_t newQty = 6;
  shadow->PutField(3, s.data(), reinterpret_cast<const uint8_t*>(&newQty), false, false);
  shadow->ModifyRecord(s.data(), true, false, false);
  shadow->ApplyCachedUpdatesToCursor(real, true);

  TDataCursor* check = Open("hidden");
  const auto rows = Walk(*check, 0);
  ASSERT_EQ(rows.size(), 1u);
  std::vector<uint8_t> value(16, 0);
  bool blank = true;
  check->GetField(2, rows[0].data(), value.data(), blank);
  EXPECT_FALSE(blank);
  EXPECT_STREQ(reinterpret_cast<const char*>(value.data()), "kept");
  check->GetField(4, rows[0].data(), value.data(), blank);
  EXPECT_EQ(DecodeInt32(value.data()), 6);
  TDataCursor::Free(check);
  TDataCursor::Free(real);
}

TEST_F(CachedTest, ClosingTheCursorEndsCaching) {
  const size_t sessions = Engine().GetDataSessionCount();
  Real->GetCachedUpdatesCursor();
  EXPECT_EQ(Engine().GetDataSessionCount(), sessions + 1);
  Real->CloseCursor(false);
  EXPECT_EQ(Real->GetCacheDataCursor(), nullptr);
  EXPECT_EQ(Engine().GetDataSessionCount(), sessions);
}

}  // namespace
}  // namespace writetest
