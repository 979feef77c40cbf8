// Remote SQL statements against the scripted server: the items of create, prepare, execute,
// save and free, the result cursor filled from the prepare reply and refreshed from each execute
// reply, the server versions that add or drop items, callbacks during a request, transactions
// mirrored on the local database, and replies that do not hold what they claim.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/foundation/coding.h"
#include "engine/sql/statement.h"
#include "tests/engine/core/remote/remote_table_fixture.h"

namespace {

using namespace remotetest;

// The reply to 800 of a live SELECT on MAIN with the result cursor 21 on CUSTOMER.
TBody LiveSelectReply(const TTableShape& t, const TInfo& info, bool selectAll = false) {
  TBody b;
  b.U8(skSelect).U8(1).U8(0).U8(selectAll).I32(1);
  b.Str("MAIN").I32(5);
  b.I32(21).Str("CUSTOMER").U8(0).U8(0).U8(1).U8(0);
  PackTableInfo(b, t);
  PackCursorInfo(b, info);
  b.U8(0);
  if (!selectAll) {
    b.U16(static_cast<uint16_t>(t.fields.size()));
    TBytes def(768);
    for (const TFieldDefinition& f : t.fields) {
      f.EncodeTo(def.data());
      b.Raw(def.data(), def.size());
    }
  }
  return b;
}

TFieldDefinition ParamDef(uint8_t type, int32_t size, uint16_t offset) {
  TFieldDefinition d;
  d.DataType = type;
  d.DataSize = static_cast<uint16_t>(size);
  d.Offset = offset;
  return d;
}

TEST(RemoteStatement, SelectIsPreparedExecutedAndFreedOnTheServer) {
  const TTableShape t = SampleTable();
  TRequest create, prepare, execute, answer;
  TServer server({[&](TConnection& c) {
    Attach(c);
    create = c.Expect(790);
    c.Answer(0, TBody().I32(12));
    prepare = c.Expect(800);
    TInfo info;
    info.recordCount = 3;
    c.Answer(0, LiveSelectReply(t, info));
    execute = c.Expect(810);
    // The server asks whether to go on before it answers.
    c.Answer(11284, TBody().U16(3).U16(50).U8(0));
    answer = c.Expect(780);
    TInfo after;
    after.recordCount = 2;
    after.recordNumber = 2;
    const std::string plan = "Scan CUSTOMER";
    TBody reply;
    reply.F64(1.5).I32(0).I32(static_cast<int32_t>(plan.size())).Str(plan);
    PackCursorInfo(reply, after);
    c.Answer(0, reply);
    AnswerRest(c);
  }});
  TClient client(server.Port());
  TQueryStatement* statement = TQueryStatement::Create(client.directory);
  EXPECT_EQ(statement->GetRemoteID(), 12);
  ASSERT_EQ(create.items.size(), 1u);
  EXPECT_EQ(create.I32(0), 5);

  statement->SetWantLiveResult(true);
  const std::string text = "SELECT * FROM CUSTOMER WHERE ID > ?";
  statement->PrepareStatement(text, 3, 7);
  ASSERT_EQ(prepare.items.size(), 7u);
  EXPECT_EQ(prepare.I32(0), 12);
  EXPECT_EQ(prepare.I32(1), static_cast<int32_t>(text.size()));
  EXPECT_EQ(prepare.Str(2), text);
  EXPECT_EQ(prepare.items[3], TBytes{1});
  EXPECT_EQ(prepare.I32(4), -1);
  EXPECT_EQ(prepare.I32(5), 3);
  EXPECT_EQ(prepare.I32(6), 7);
  EXPECT_TRUE(statement->GetPrepared());
  EXPECT_EQ(statement->GetStatementType(), skSelect);
  EXPECT_TRUE(statement->GetIsLiveResult());
  EXPECT_EQ(statement->GetParametersCount(), 1);
  TDataCursor* result = statement->GetResultTable();
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->GetIsOpen());
  EXPECT_EQ(result->GetRemoteID(), 21);
  EXPECT_EQ(result->GetFieldCount(), 2);
  EXPECT_EQ(result->GetRecordCount(), 3);
  EXPECT_EQ(result->GetDataDirectory(), client.directory);

  // An integer and a memo: the memo's bytes go as an item of their own after its slot.
  const std::string memo = "a note";
  std::vector<uint8_t> values(5 + kBlobParamSlotSize + 1, 0);
  values[0] = 1;
  EncodeInt32(values.data() + 1, 7);
  values[5] = 1;
  const int32_t memoLength = static_cast<int32_t>(memo.size());
  const char* memoBytes = memo.data();
  std::memcpy(values.data() + 6, &memoLength, 4);
  std::memcpy(values.data() + 10, &memoBytes, sizeof memoBytes);
  TFieldDefinition id = ParamDef(ftInteger, 4, 0);
  TFieldDefinition note = ParamDef(ftBlob, kBlobParamSlotSize, 5);
  note.SubType = stMemo;
  const TFieldDefinition* params[] = {&id, &note};
  struct TAsked {
    std::vector<uint16_t> percents;
  } asked;
  statement->SetAbortProgressCallback(&asked, [](void* d, uint16_t percent, bool& abort) {
    static_cast<TAsked*>(d)->percents.push_back(percent);
    abort = true;
  });
  TDataCursor* resultSet = nullptr;
  std::string plan = "old";
  statement->ExecuteStatement(resultSet, 2, params, values.data(), true, plan, true, false, false);
  ASSERT_EQ(execute.items.size(), 11u);
  EXPECT_EQ(execute.I32(0), 12);
  EXPECT_EQ(execute.U16(1), 2);
  TFieldDefinition sent;
  ASSERT_EQ(execute.items[2].size(), 768u);
  ASSERT_TRUE(sent.DecodeFrom(execute.items[3].data(), execute.items[3].size()));
  EXPECT_EQ(sent.DataType, ftBlob);
  EXPECT_EQ(execute.items[4], (TBytes{1, 7, 0, 0, 0}));
  EXPECT_EQ(execute.items[5], (TBytes{1, 6, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(execute.Str(6), memo);
  EXPECT_EQ(execute.items[7], TBytes{1});   // the plan wanted
  EXPECT_EQ(execute.items[8], TBytes{1});   // progress wanted
  EXPECT_EQ(execute.items[9], TBytes{0});
  EXPECT_EQ(execute.items[10], TBytes{0});
  EXPECT_EQ(asked.percents, std::vector<uint16_t>{50});
  ASSERT_EQ(answer.items.size(), 1u);
  EXPECT_EQ(answer.items[0], TBytes{1});
  EXPECT_EQ(plan, "Scan CUSTOMER");
  EXPECT_DOUBLE_EQ(statement->GetExecutionTime(), 1.5);
  EXPECT_EQ(resultSet, result);
  EXPECT_EQ(result->GetRecordCount(), 2);

  // The statement's result goes with it on the server: 820 and nothing for the cursor.
  TQueryStatement::Free(statement);
  ASSERT_TRUE(server.WaitFor(820));
  std::vector<TRequest> requests = server.Requests();
  int frees = 0;
  for (const TRequest& r : requests) {
    EXPECT_NE(r.code, 160);
    EXPECT_NE(r.code, 170);
    if (r.code == 820) {
      ++frees;
      EXPECT_EQ(r.I32(0), 12);
    }
  }
  EXPECT_EQ(frees, 1);
}

// Servers of older versions send and expect fewer items: offsets from 4.09, the "?" count after
// 4.03, the table name from 4.01, the plan flag and plan from 4.11.
TEST(RemoteStatement, ItemsFollowTheServerVersion) {
  struct TCase {
    int64_t version;
    size_t prepareItems;
    bool sendsCount;
    bool sendsTableName;
    size_t executeItems;
  };
  const TCase cases[] = {
      {43500, 7, true, true, 6},
      {41100, 7, true, true, 6},
      {41000, 7, true, true, 5},
      {40800, 5, true, true, 5},
      {40300, 5, false, true, 5},
      {40000, 5, false, false, 5},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.version);
    TRequest prepare, execute;
    TServer server({[&](TConnection& c) {
      Attach(c, k.version);
      c.Expect(790);
      c.Answer(0, TBody().I32(12));
      prepare = c.Expect(800);
      TBody b;
      b.U8(skUpdate).U8(1).U8(0).U8(0);
      if (k.sendsCount) b.I32(0);
      if (k.sendsTableName) b.Str("CUSTOMER");
      c.Answer(0, b);
      execute = c.Expect(810);
      // A plan is sent only to a client that can have asked for one.
      TBody r;
      r.F64(0.25).I32(3);
      if (k.executeItems == 6) r.I32(4).Str("Plan");
      c.Answer(0, r);
      AnswerRest(c);
    }});
    TClient client(server.Port());
    TQueryStatement* statement = TQueryStatement::Create(client.directory);
    statement->PrepareStatement("UPDATE CUSTOMER SET NAME = 'x'");
    EXPECT_EQ(prepare.items.size(), k.prepareItems);
    EXPECT_EQ(statement->GetStatementType(), skUpdate);
    EXPECT_EQ(statement->GetTableName(), k.sendsTableName ? "CUSTOMER" : "");
    EXPECT_EQ(statement->GetResultTable(), nullptr);
    TDataCursor* resultSet = nullptr;
    std::string plan = "as passed";
    statement->ExecuteStatement(resultSet, 0, nullptr, nullptr, true, plan, false, false, false);
    EXPECT_EQ(execute.items.size(), k.executeItems);
    EXPECT_EQ(statement->GetRowsAffected(), 3);
    EXPECT_EQ(plan, k.executeItems == 6 ? "Plan" : "as passed");
    TQueryStatement::Free(statement);
  }
}

// Transactions that statements start and end on the server are mirrored on the local database;
// a ROLLBACK outside a transaction changes nothing.
TEST(RemoteStatement, TransactionStatementsAreMirroredLocally) {
  TServer server({[&](TConnection& c) {
    Attach(c);
    c.Expect(790);
    c.Answer(0, TBody().I32(12));
    const uint8_t kinds[] = {skRollback, skStartTransaction, skStartTransaction, skCommit};
    for (uint8_t kind : kinds) {
      c.Expect(800);
      c.Answer(0, TBody().U8(kind).U8(1).U8(0).U8(0).I32(0).Str(""));
      c.Expect(810);
      TBody r;
      r.F64(0).I32(0);
      if (kind == skStartTransaction) r.I32(2).Str("CUSTOMER").Str("ORDERS");
      c.Answer(0, r);
    }
    AnswerRest(c);
  }});
  TClient client(server.Port());
  TQueryStatement* statement = TQueryStatement::Create(client.directory);
  auto run = [&](const std::string& text) {
    statement->PrepareStatement(text);
    TDataCursor* resultSet = nullptr;
    std::string plan;
    statement->ExecuteStatement(resultSet, 0, nullptr, nullptr, false, plan, false, false, false);
  };
  run("ROLLBACK");
  EXPECT_FALSE(client.directory->GetInTransaction());
  run("START TRANSACTION WITH CUSTOMER, ORDERS");
  EXPECT_TRUE(client.directory->GetInTransaction());
  run("START TRANSACTION WITH CUSTOMER, ORDERS");  // already in one: not started twice
  EXPECT_TRUE(client.directory->GetInTransaction());
  run("COMMIT");
  EXPECT_FALSE(client.directory->GetInTransaction());
  TQueryStatement::Free(statement);
}

// A failed prepare leaves the statement unprepared, and executing it then sends nothing; a
// result whose field list claims more than the reply holds is refused and leaves no result.
TEST(RemoteStatement, FailedPrepareAndBadResultLeaveNothingPrepared) {
  const TTableShape t = SampleTable();
  TServer server({[&](TConnection& c) {
    Attach(c);
    c.Expect(790);
    c.Answer(0, TBody().I32(12));
    c.Expect(800);
    c.AnswerError(TRELSA_SQLPARSE, "Expected FROM");
    c.Expect(800);
    // A field list of 900 definitions in a reply that holds none.
    TBody broken;
    broken.U8(skSelect).U8(1).U8(0).U8(0).I32(0);
    broken.Str("MAIN").I32(5);
    broken.I32(21).Str("CUSTOMER").U8(0).U8(0).U8(1).U8(0);
    PackTableInfo(broken, t);
    PackCursorInfo(broken, TInfo());
    broken.U8(0).U16(900);
    c.Answer(0, broken);
    AnswerRest(c);
  }});
  TClient client(server.Port());
  TQueryStatement* statement = TQueryStatement::Create(client.directory);
  EXPECT_EQ(CodeOf([&] { statement->PrepareStatement("SELECT * CUSTOMER"); }), TRELSA_SQLPARSE);
  EXPECT_FALSE(statement->GetPrepared());
  EXPECT_EQ(CodeOf([&] { statement->PrepareStatement("SELECT * FROM CUSTOMER"); }), TRELSA_UNCOMPRESS);
  EXPECT_FALSE(statement->GetPrepared());
  EXPECT_EQ(statement->GetResultTable(), nullptr);
  TDataCursor* resultSet = nullptr;
  std::string plan;
  EXPECT_EQ(CodeOf([&] { statement->ExecuteStatement(resultSet, 0, nullptr, nullptr, false, plan, false, false, false); }),
            TRELSA_SQLEXEC);
  TQueryStatement::Free(statement);
  ASSERT_TRUE(server.WaitFor(820));
  for (const TRequest& r : server.Requests()) EXPECT_NE(r.code, 810);
}

// Saving a result names the new database and table; progress arrives during the request.
TEST(RemoteStatement, SaveResultSendsTheNamesAndServesProgress) {
  TRequest save;
  TServer server({[&](TConnection& c) {
    Attach(c);
    c.Expect(790);
    c.Answer(0, TBody().I32(12));
    save = c.Expect(830);
    c.Answer(11284, TBody().U16(2).U16(60));
    c.Answer(0);
    AnswerRest(c);
  }});
  TClient client(server.Port());
  TQueryStatement* statement = TQueryStatement::Create(client.directory);
  std::vector<uint16_t> progress;
  statement->SetProgressCallback(&progress, [](void* d, uint16_t p) {
    static_cast<std::vector<uint16_t>*>(d)->push_back(p);
  });
  statement->SaveResultToTable("ARCHIVE", "OLDCUST", true);
  ASSERT_EQ(save.items.size(), 4u);
  EXPECT_EQ(save.I32(0), 12);
  EXPECT_EQ(save.Str(1), "ARCHIVE");
  EXPECT_EQ(save.Str(2), "OLDCUST");
  EXPECT_EQ(save.items[3], TBytes{1});
  EXPECT_EQ(progress, std::vector<uint16_t>{60});
  TQueryStatement::Free(statement);
}

}  // namespace
