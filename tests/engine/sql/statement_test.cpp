// The statement object: one tree per prepare, a failed prepare leaving nothing behind, parameter
// values reaching the "?" constants, and the callbacks with their client data.
#include <cstring>

#include "engine/foundation/coding.h"
#include "tests/engine/sql/sql_fixture.h"

namespace sqltest {
namespace {

// Fixture giving every test one fresh statement S, made in SetUp and freed by the destructor. The
// null check covers a test that never reached SetUp.
class StatementTest : public SqlTest {
 protected:
  ~StatementTest() override {
    if (S != nullptr) TQueryStatement::Free(S);
  }
  void SetUp() override { S = Statement(); }

  // Appends rows whose first field (an INTEGER) holds the values.
  void Fill(const std::string& table, const std::vector<int32_t>& values) {
    // Writes rows straight through a cursor rather than through SQL. The table must already exist,
    // and its field at position 0 must be an INTEGER.
    TDataCursor* c = TDataCursor::Create(Directory);
    c->SetTableName(table);
    c->OpenCursor();
    const TFieldDefinition* f = c->GetFieldDefinitionByPos(0);
    std::vector<uint8_t> record(c->GetRecordSize());
    for (int32_t v : values) {
      // The one buffer is reused for every row, so InitRecord resets it before each value is
      // written.
      c->InitRecord(record.data());
      // Sets the byte at the field's offset to 1 and encodes the value in the four bytes after it.
      // A record built without that byte would not carry the value as intended.
      record[f->Offset] = 1;
      EncodeInt32(record.data() + f->Offset + 1, v);
      c->AppendRecord(record.data(), true, true, false, false, false);
    }
    TDataCursor::Free(c);
  }

  TQueryStatement* S = nullptr;
};

TEST_F(StatementTest, EveryPrepareBuildsANewTree) {
  S->PrepareStatement("CREATE TABLE t (a INTEGER)");
  EXPECT_EQ(S->GetTableName(), "t");
  TDataQuery* first = S->GetDataQuery();
  // An executed SELECT marks its node open; a node that stayed would skip the next parse.
  first->FIsOpen = true;
  // The second prepare must build a new tree even though the first node was marked open. Only then
  // are u and its two fields seen.
  S->PrepareStatement("CREATE TABLE u (b INTEGER, c INTEGER)");
  EXPECT_EQ(S->GetTableName(), "u");
  ASSERT_EQ(S->GetDataQuery()->FCreateFields.size(), 2u);
  EXPECT_EQ(S->GetDataQuery()->FCreateFields[0]->FFieldName, "b");
  // The first statement was never executed, so executing now creates u and never t.
  Execute(*S);
  EXPECT_TRUE(Directory->DataTableExists("u", false, false));
  EXPECT_FALSE(Directory->DataTableExists("t", false, false));
}

TEST_F(StatementTest, AFailedPrepareLeavesNothingBehind) {
  Run("CREATE TABLE t (a INTEGER)");
  // A successful prepare comes first, so the failure below must also discard a valid earlier
  // preparation, not just its own partial work.
  S->PrepareStatement("CREATE TABLE u (a INTEGER)");
  // The duplicate column fails after the table was opened exclusively for the definitions.
  TRaised r = Raised([&] { S->PrepareStatement("ALTER TABLE t ADD a INTEGER"); });
  EXPECT_EQ(r.Message, "Duplicate a column not allowed in ALTER TABLE SQL statement");
  // After the failure the prepared flag, the statement type and the table name all read as never
  // prepared.
  EXPECT_FALSE(S->GetPrepared());
  EXPECT_EQ(S->GetStatementType(), 0);
  EXPECT_EQ(S->GetTableName(), "");
  // Executing refuses with 11950 instead of running the earlier CREATE TABLE u, as the check for u
  // further down confirms.
  r = Raised([&] { Execute(*S); });
  EXPECT_EQ(r.Code, 11950);
  EXPECT_EQ(r.Text, "TRELSA Engine Error # 11950 SQL execution error - The SQL statement has not been prepared");
  EXPECT_EQ(r.Message, "The SQL statement has not been prepared");
  EXPECT_FALSE(Directory->DataTableExists("u", false, false));
  // The table is free again: another session opens it exclusively.
  TDataSession* other = NewSession();
  TDataDirectory* d = other->OpenDataDirectory("Other", Temp.Path().string(), false, false, false);
  TDataCursor* c = TDataCursor::Create(d);
  c->SetTableName("t");
  c->SetExclusive(true);
  EXPECT_NO_THROW(c->OpenCursor());
  TDataCursor::Free(c);

  // The parse fails on the trailing token after two markers, and the next line shows that none of
  // those markers are kept.
  EXPECT_NE(Raised([&] { S->ParseStatement("SELECT a FROM t WHERE a = ? AND b = ? x"); }).Code, 0);
  EXPECT_TRUE(S->GetConstantParameters().empty());
  // A good parse afterwards yields exactly its one marker.
  S->ParseStatement("SELECT a FROM t WHERE a = ?");
  EXPECT_EQ(S->GetConstantParameters().size(), 1u);
}

TEST_F(StatementTest, AResetStatementPreparesAgain) {
  S->PrepareStatement("CREATE TABLE t (a INTEGER)");
  // Reset drops the tree, and execution is refused until the statement is prepared again.
  S->Reset();
  EXPECT_EQ(S->GetDataQuery(), nullptr);
  EXPECT_EQ(Raised([&] { Execute(*S); }).Code, 11950);
  S->PrepareStatement("CREATE TABLE t (a INTEGER)");
  Execute(*S);
  EXPECT_TRUE(Directory->DataTableExists("t", false, false));
}

TEST_F(StatementTest, AFailedPrepareOfADataStatementLeavesItUnprepared) {
  // Table t does not exist, so the prepare itself raises 11010 and leaves the statement
  // unprepared.
  TRaised r = Raised([&] { S->PrepareStatement("SELECT a FROM t"); });
  EXPECT_EQ(r.Code, 11010);
  EXPECT_FALSE(S->GetPrepared());
  EXPECT_EQ(Raised([&] { Execute(*S); }).Code, 11950);
}

struct TProgressLog {
  std::vector<uint16_t> Percents;
  std::vector<std::pair<uint8_t, std::string>> Losses;
  void* LastClientData = nullptr;
};

// Progress callback: the client data is the TProgressLog handed to SetProgressCallback, and each
// percentage is appended in order.
void LogProgress(void* clientData, uint16_t percent) {
  static_cast<TProgressLog*>(clientData)->Percents.push_back(percent);
}

// Data-lost callback: records the cause and context, then answers stop (cont false) and do not ask
// again (stopAsking true).
void LogLoss(void* clientData, uint8_t cause, const std::string& context, bool& cont, bool& stopAsking) {
  static_cast<TProgressLog*>(clientData)->Losses.emplace_back(cause, context);
  cont = false;
  stopAsking = true;
}

TEST_F(StatementTest, CreateIndexReportsThroughTheStatementCallbacks) {
  Run("CREATE TABLE t (a INTEGER)");
  std::vector<int32_t> values;
  // Values 0 to 149 followed by 0 to 49, so 50 values occur twice. This matters only for the
  // unique index further down.
  for (int32_t i = 0; i < 200; ++i) values.push_back(i % 150);
  Fill("t", values);

  TProgressLog log;
  S->SetProgressCallback(&log, LogProgress);
  S->PrepareStatement("CREATE INDEX ByA ON t (a)");
  Execute(*S);
  ASSERT_FALSE(log.Percents.empty());
  EXPECT_EQ(log.Percents.back(), 100);
  // The percentages must rise strictly, with no repeats, before ending at 100.
  for (size_t i = 1; i < log.Percents.size(); ++i) EXPECT_GT(log.Percents[i], log.Percents[i - 1]);
  EXPECT_EQ(Reopen("t").Indexes.size(), 2u);

  // Duplicates for a unique index: the statement's data-lost callback decides, and stopping keeps
  // the rows and leaves the table without the index.
  S->SetDataLostCallback(&log, LogLoss);
  S->PrepareStatement("CREATE UNIQUE INDEX UniqueA ON t (a)");
  Execute(*S);
  // There are 50 duplicate values but only one question, because the first answer stops the job.
  ASSERT_EQ(log.Losses.size(), 1u);
  EXPECT_EQ(log.Losses[0].first, dlKeyViolation);
  EXPECT_EQ(log.Losses[0].second, "UniqueA");
  TTableImage image = Reopen("t");
  // The index count stays at two, so UniqueA was not added, and all 200 rows remain.
  EXPECT_EQ(image.Indexes.size(), 2u);
  EXPECT_EQ(image.Records, 200);
}

TEST_F(StatementTest, CheckCallbacksReplacesTheClientDataOfEveryCallback) {
  // The lambdas capture nothing so that they convert to the plain function pointers the setters
  // take. That is why they record into a static vector.
  static std::vector<void*> seen;
  // The static vector outlives a single run, for example when the test is repeated, so it is
  // emptied first.
  seen.clear();
  int original = 0;
  int replacement = 0;
  S->SetAbortProgressCallback(&original, [](void* cd, uint16_t, bool&) { seen.push_back(cd); });
  S->SetProgressCallback(&original, [](void* cd, uint16_t) { seen.push_back(cd); });
  S->SetSteppedProgressCallback(&original, [](void* cd, const std::string&, uint16_t) { seen.push_back(cd); });
  S->SetDataLostCallback(&original,
                         [](void* cd, uint8_t, const std::string&, bool&, bool&) { seen.push_back(cd); });
  S->SetLogCallback(&original, [](void* cd, const std::string&) { seen.push_back(cd); });
  // CheckCallbacks is given new client data after all five callbacks were set with &original.
  S->CheckCallbacks(&replacement);
  bool abort = false, cont = true, stop = false;
  S->DoAbortProgress(1, abort);
  S->DoProgress(2);
  S->DoSteppedProgress("step", 3);
  S->DoDataLost(dlUnknown, "", cont, stop);
  S->DoLog("line");
  // Every one of the five Do calls must have passed &replacement and none &original.
  EXPECT_EQ(seen, std::vector<void*>(5, &replacement));
}

// ---- The plan ----

std::vector<std::string> PlanLines(const std::string& plan) {
  // Splits on CRLF and keeps the piece after the last separator. "a\r\nb" gives {"a","b"}, "a\r\n"
  // gives {"a",""}, and "" gives {""}.
  std::vector<std::string> lines;
  size_t from = 0;
  for (;;) {
    const size_t end = plan.find("\r\n", from);
    lines.push_back(plan.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) return lines;
    // Skips the two separator characters.
    from = end + 2;
  }
}

TEST_F(StatementTest, ThePlanOfAnExecutionHasItsBannerAndClosingLines) {
  // The trailing spaces are not kept: the statement line in the plan is the text without them.
  S->PrepareStatement("CREATE TABLE t (a INTEGER)   ");
  TDataCursor* result = nullptr;
  std::string plan;
  // The true argument asks for a plan. With false, as further down, the plan string comes back
  // empty.
  S->ExecuteStatement(result, 0, nullptr, nullptr, true, plan, false, false, false);
  std::vector<std::string> lines = PlanLines(plan);
  // Nine lines: rule, banner, rule, blank, statement, blank, rule, summary, rule.
  ASSERT_EQ(lines.size(), 9u);
  const std::string rule(80, '=');
  EXPECT_EQ(lines[0], rule);
  EXPECT_EQ(lines[1], "SQL statement (Executed with 4.35 Build 1)");
  EXPECT_EQ(lines[2], rule);
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "CREATE TABLE t (a INTEGER)");
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6], rule);
  // rfind with position 0 matches only at the start, so this checks the prefix. The elapsed time
  // between prefix and suffix varies.
  EXPECT_EQ(lines[7].rfind(">>>>> 0 rows affected in ", 0), 0u) << lines[7];
  EXPECT_EQ(lines[7].substr(lines[7].size() - 8), " seconds");
  EXPECT_EQ(lines[8], rule);
  EXPECT_EQ(S->GetPlan().GetCount(), 9);

  // A second execution's plan holds its own lines only; without a plan nothing is handed out.
  S->PrepareStatement("CREATE INDEX IF NOT EXISTS i ON t (a)");
  // IF NOT EXISTS lets the second run pass once the index exists. Its plan still has nine lines,
  // so each execution starts a fresh plan.
  S->ExecuteStatement(result, 0, nullptr, nullptr, true, plan, false, false, false);
  S->ExecuteStatement(result, 0, nullptr, nullptr, true, plan, false, false, false);
  EXPECT_EQ(PlanLines(plan).size(), 9u);
  S->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
  EXPECT_EQ(plan, "");
}

TEST_F(StatementTest, PlanLinesWrapAtEightyColumns) {
  S->PrepareStatement("CREATE TABLE t (a INTEGER)");
  TDataQuery& q = *S->GetDataQuery();
  // Each case pairs input with its expected wrap. Seventy a's plus a space break after that space,
  // and the space stays before the CRLF.
  const std::string words = std::string(70, 'a') + " " + std::string(20, 'b') + ", " + std::string(10, 'c');
  const std::string noBreaks(200, 'x');
  // The quoted literal is 83 characters long and its inner space is not used as a break. The line
  // breaks before the quote and after the closing quote instead.
  const std::string quoted = "where name = '" + std::string(40, 'q') + " " + std::string(40, 'r') + "' and more";
  // Eighty characters followed only by spaces are not wrapped.
  const std::string trailing = std::string(80, 'd') + "   ";
  // A hyphen is a break point: the line ends after it at column 76.
  const std::string hyphen = std::string(75, 'e') + "-" + std::string(10, 'f');
  // A CRLF already in the text is kept, and the 80-character remainder after it fits as is.
  const std::string kept = std::string(10, 'g') + "\r\n" + std::string(77, 'h') + " ii";
  const std::pair<std::string, std::string> cases[] = {
      {words, std::string(70, 'a') + " \r\n" + std::string(20, 'b') + ", " + std::string(10, 'c')},
      {noBreaks, noBreaks},
      {quoted, "where name = \r\n'" + std::string(40, 'q') + " " + std::string(40, 'r') + "' \r\nand more"},
      {trailing, trailing},
      {hyphen, std::string(75, 'e') + "-\r\n" + std::string(10, 'f')},
      {kept, kept},
      {std::string(), std::string()},
  };
  // The plan from the prepare is cleared so that indexes match the cases.
  S->GetPlan().Clear();
  for (const auto& [text, wrapped] : cases) q.AddPlanLine(text);
  // Each AddPlanLine adds exactly one entry; wrapping inserts CRLFs inside the entry rather than
  // adding entries.
  ASSERT_EQ(S->GetPlan().GetCount(), static_cast<int>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(S->GetPlan()[static_cast<int>(i)], cases[i].second) << i;
}

// ---- Parameters ----

int32_t IntegerOf(const TExpToken* t) {
  int32_t v = 0;
  // Copies the first four bytes through memcpy instead of casting the pointer, so the value buffer
  // need not be aligned for int32_t.
  std::memcpy(&v, t->Value(), 4);
  return v;
}

TEST_F(StatementTest, ValuesGoToTheMarkersByPosition) {
  S->ParseStatement("SELECT a FROM t WHERE a = ? AND b = ?");
  const std::vector<TExpToken*>& markers = S->GetConstantParameters();
  ASSERT_EQ(markers.size(), 2u);

  TParams three;
  three.AddInteger(7);
  three.AddInteger(8);
  three.AddInteger(9);
  // Three values for two markers: they are matched by position, and the third is ignored.
  S->SetStatementParameters(three.Count(), three.Pointers().data(), three.Buffer());
  EXPECT_EQ(IntegerOf(markers[0]), 7);
  EXPECT_EQ(IntegerOf(markers[1]), 8);

  S->ParseStatement("SELECT a FROM t WHERE a = ? AND b = ?");
  TParams one;
  one.AddInteger(5);
  // One value for two markers: the second marker is left NULL.
  S->SetStatementParameters(one.Count(), one.Pointers().data(), one.Buffer());
  EXPECT_EQ(IntegerOf(S->GetConstantParameters()[0]), 5);
  EXPECT_TRUE(S->GetConstantParameters()[1]->GetIsNull());

  // NULL keeps the descriptor's type and size.
  TParams null;
  const double d = 2.5;
  // The final true marks the value NULL. The next checks show the descriptor's ftFloat type and
  // size 8 still reach the token.
  null.Add(ftFloat, 0, 8, &d, true);
  S->SetStatementParameters(null.Count(), null.Pointers().data(), null.Buffer());
  const TExpToken* t = S->GetConstantParameters()[0];
  EXPECT_TRUE(t->GetIsNull());
  EXPECT_EQ(t->GetDataType(), ftFloat);
  EXPECT_EQ(t->GetDataSize(), 8);
}

TEST_F(StatementTest, BlobValuesKeepTheirBytes) {
  S->ParseStatement("SELECT a FROM t WHERE a = ? AND b = ?");
  TParams blobs;
  blobs.AddBlob(stMemo, "0123456789");
  blobs.AddBlob(stNone, std::string("ab\0cd\xff" "efgh", 10));
  S->SetStatementParameters(blobs.Count(), blobs.Pointers().data(), blobs.Buffer());
  const TExpToken* memo = S->GetConstantParameters()[0];
  // The memo text of ten characters arrives with a zero byte appended, giving size 11.
  EXPECT_EQ(memo->GetDataSize(), 11);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(memo->Value()), 11), std::string("0123456789\0", 11));
  const TExpToken* blob = S->GetConstantParameters()[1];
  EXPECT_EQ(blob->GetDataSize(), 10);
  // A blob with subtype stNone keeps its ten bytes exactly, including the embedded zero, with
  // nothing appended.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob->Value()), 10), std::string("ab\0cd\xff" "efgh", 10));
  EXPECT_EQ(blob->GetSubType(), stNone);
}

TEST_F(StatementTest, SizesThatDoNotFitTheirTypeAreRefused) {
  struct TCase {
    uint8_t Type;
    uint16_t Size;
    bool Accepted;
  };
  const TCase cases[] = {
      {ftInteger, 1, false}, {ftInteger, 4, true},    {ftInteger, 8, false},  {ftSmallInt, 2, true},
      {ftFloat, 4, false},   {ftBCD, 34, true},       {ftBCD, 8, false},      {ftTimeStamp, 8, true},
      {ftString, 513, true}, {ftString, 514, false},  {ftString, 0, false},   {ftBytes, 512, true},
      {ftBytes, 513, false}, {ftVarBytes, 600, false}, {ftBlob, 8, false},    {ftBlob, 12, true},
      {13, 4, false},        {0, 4, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Type) + "/" + std::to_string(c.Size));
    S->ParseStatement("SELECT a FROM t WHERE a = ?");
    // A zero-filled value of the case's size, so that only the type and size decide acceptance.
    std::vector<uint8_t> value(c.Size, 0);
    TParams p;
    p.Add(c.Type, 0, c.Size, value.data());
    TRaised r = Raised([&] { S->SetStatementParameters(p.Count(), p.Pointers().data(), p.Buffer()); });
    // Code 0 means nothing was raised. Refusals carry 11950 and name the first marker as p1.
    EXPECT_EQ(r.Code, c.Accepted ? 0 : 11950);
    if (!c.Accepted) {
      EXPECT_EQ(r.Message, "Invalid data size " + std::to_string(c.Size) + " for parameter p1");
    }
  }
  // A BLOB slot of the right size with a negative length.
  S->ParseStatement("SELECT a FROM t WHERE a = ?");
  uint8_t slot[kBlobParamSlotSize] = {};
  const int32_t negative = -1;
  // A slot of the accepted BLOB size whose first four bytes hold -1 as the length. The length is
  // refused even though the size fits.
  std::memcpy(slot, &negative, 4);
  TParams p;
  p.Add(ftBlob, stMemo, kBlobParamSlotSize, slot);
  EXPECT_EQ(Raised([&] { S->SetStatementParameters(p.Count(), p.Pointers().data(), p.Buffer()); }).Code, 11950);
}

}  // namespace
}  // namespace sqltest
