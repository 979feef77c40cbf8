// Remote databases and session passwords against the scripted server: table listing and
// existence, transactions (with the table list only for servers from 4.06 on), backup and
// restore with their progress and log callbacks, and the password requests.
#include <gtest/gtest.h>

#include "tests/engine/core/remote/remote_table_fixture.h"

namespace {

using namespace remotetest;

// Answers every further request with success and no items.
TEST(RemoteDirectory, ListTableNamesTakesTheNamesInOrder) {
  TRequest list;
  TServer server({[&](TConnection& c) {
    Attach(c);
    // Only the first listing request is captured. The second call is expected but not stored,
    // since the item check below concerns the first.
    list = c.Expect(50);
    // The names arrive in the order B, a, C. The checks below show the list keeps that order and
    // case, with no sorting.
    c.Answer(0, TBody().I32(3).Str("B").Str("a").Str("C"));
    c.Expect(50);
    // A count of zero with no names, so the second call must leave the list empty.
    c.Answer(0, TBody().I32(0));
    AnswerRest(c);
  }});
  TClient client(server.Port());
  rtl::TStringList names;
  // This stale entry must be gone after the call: the listing replaces the list's contents rather
  // than adding to them.
  names.Add("stale");
  client.directory->ListTableNames(names, false);
  ASSERT_EQ(names.Count(), 3);
  EXPECT_EQ(names[0], "B");
  EXPECT_EQ(names[1], "a");
  EXPECT_EQ(names[2], "C");
  client.directory->ListTableNames(names, false);
  EXPECT_EQ(names.Count(), 0);
  ASSERT_EQ(list.items.size(), 1u);
  // The request carries a single item, 5. The same first item appears in the existence,
  // transaction and rollback requests of this file.
  EXPECT_EQ(list.I32(0), 5);
}

TEST(RemoteDirectory, ListTableNamesRefusesACountBeyondTheReply) {
  TServer server({[&](TConnection& c) {
    Attach(c);
    c.Expect(50);
    // The reply claims a million names but carries one. The count is refused against the items
    // actually present, not trusted.
    c.Answer(0, TBody().I32(1000000).Str("A"));
    AnswerRest(c);
  }});
  TClient client(server.Port());
  rtl::TStringList names;
  EXPECT_EQ(CodeOf([&] { client.directory->ListTableNames(names, false); }), TRELSA_UNCOMPRESS);
}

TEST(RemoteDirectory, TableExistsAsksTheServerUnlessTheTableIsOpenHere) {
  const TTableShape t = SampleTable();
  TRequest exists;
  TServer server({[&](TConnection& c) {
    Attach(c);
    exists = c.Expect(450);
    c.Answer(0, TBody().U8(1));
    ServeOpen(c, t);
    AnswerRest(c);
  }});
  TClient client(server.Port());
  // The table is not open here, so this call must go to the server as request 450.
  EXPECT_TRUE(client.directory->DataTableExists("sub/Orders.dat", false, false));
  ASSERT_EQ(exists.items.size(), 2u);
  EXPECT_EQ(exists.I32(0), 5);
  EXPECT_EQ(exists.Str(1), "sub/Orders.dat");  // the name as given
  OpenCursor(client, "CUSTOMER");
  // Answered without a request: CUSTOMER is open on this client, and the name still matches
  // despite the different case and the .dat ending.
  EXPECT_TRUE(client.directory->DataTableExists("customer.dat", false, false));
  // With the first flag set, the open tables here are consulted and ORDERS is not among them. The
  // code list below shows no second 450.
  EXPECT_FALSE(client.directory->DataTableExists("ORDERS", true, false));
  client.S().Disconnect();
  // The requests before 450 come from attaching and those after from the open. There is exactly
  // one existence request.
  EXPECT_EQ(server.Codes(), (std::vector<uint16_t>{0, 20, 450, 140, 150}));
}

// The start carries the table list from servers of 4.06 on; commit its two flags, ReleaseLocks
// first; the local state follows each step.
TEST(RemoteDirectory, TransactionsSendTheirItemsByServerVersion) {
  struct TCase {
    int64_t version;
    bool withList;
    std::vector<TBytes> startItems;
  };
  // At version 43500 the list goes as a count followed by the names in the caller's order, and a
  // null list as count 0. The older 40500 gets only the first item even when a list is given.
  const std::vector<TCase> cases = {
      {43500, true, {TBytes{5, 0, 0, 0}, TBytes{2, 0, 0, 0}, TBytes{'B'}, TBytes{'A'}}},
      {43500, false, {TBytes{5, 0, 0, 0}, TBytes{0, 0, 0, 0}}},
      {40500, true, {TBytes{5, 0, 0, 0}}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.version);
    TRequest start, commit, rollback;
    TServer server({[&](TConnection& c) {
      Attach(c, k.version);
      start = c.Expect(110);
      c.Answer(0);
      commit = c.Expect(120);
      c.Answer(0);
      c.Expect(110);
      c.Answer(0);
      rollback = c.Expect(130);
      c.Answer(0);
      AnswerRest(c);
    }});
    TClient client(server.Port());
    TDataDirectory& d = *client.directory;
    rtl::TStringList tables;
    tables.Add("B");
    tables.Add("A");
    d.StartTransaction(false, k.withList ? &tables : nullptr);
    EXPECT_TRUE(d.GetInTransaction());
    d.CommitTransaction(true, true, false);
    EXPECT_FALSE(d.GetInTransaction());
    // The second start passes no list; its request is not captured, only answered.
    d.StartTransaction(false, nullptr);
    d.RollbackTransaction(false);
    EXPECT_FALSE(d.GetInTransaction());
    EXPECT_EQ(start.items, k.startItems);
    ASSERT_EQ(commit.items.size(), 3u);
    EXPECT_EQ(commit.items[1], TBytes{1});  // ReleaseLocks
    EXPECT_EQ(commit.items[2], TBytes{1});  // ForceFlush
    ASSERT_EQ(rollback.items.size(), 1u);
    EXPECT_EQ(rollback.I32(0), 5);
  }
}

// The refusal code reaches the caller and the local flag is never set, so nothing needs undoing.
TEST(RemoteDirectory, ServerRefusalLeavesNoTransaction) {
  TServer server({[&](TConnection& c) {
    Attach(c);
    c.Expect(110);
    c.AnswerError(10229, "locked");
    AnswerRest(c);
  }});
  TClient client(server.Port());
  EXPECT_EQ(CodeOf([&] { client.directory->StartTransaction(false, nullptr); }), 10229);
  EXPECT_FALSE(client.directory->GetInTransaction());
}

// Stepped progress and log lines reach the directory's callbacks during the request; a server
// that names no transaction mirror changes nothing locally.
TEST(RemoteDirectory, BackupServesProgressAndLogCallbacks) {
  TRequest backup;
  TServer server({[&](TConnection& c) {
    Attach(c);
    backup = c.Expect(131);
    // Two interim replies with code 11284 come before the final one. The item 4 reply carries a
    // step name and a percent for the progress callback.
    c.Answer(11284, TBody().U16(4).Str("CUSTOMER (data)").U16(50));
    // The item 5 reply carries a line for the log callback.
    c.Answer(11284, TBody().U16(5).Str("copied"));
    // The final reply's flag of 1 is what makes Backup return true.
    c.Answer(0, TBody().U8(1));
    c.Expect(132);
    c.Answer(0, TBody().U8(1).Str("nightly").F64(45001.25).I32(2).Str("A").Str("B"));
    AnswerRest(c);
  }});
  TClient client(server.Port());
  struct TSeen {
    std::vector<std::string> lines;
  } seen;
  // The same &seen pointer given here is handed back to the lambda as data, which casts it back to
  // TSeen.
  client.directory->SetSteppedProgressCallback(&seen, [](void* data, const std::string& step, uint16_t percent) {
    static_cast<TSeen*>(data)->lines.push_back(step + " " + std::to_string(percent));
  });
  client.directory->SetLogCallback(&seen, [](void* data, const std::string& line) {
    static_cast<TSeen*>(data)->lines.push_back("log " + line);
  });
  EXPECT_TRUE(client.directory->Backup("/b/x.bak", "nightly", 6, {"A", "B"}, true, true));
  // Progress comes before log, the order of the interim replies, so each is delivered as it
  // arrives during Backup.
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"CUSTOMER (data) 50", "log copied"}));
  ASSERT_EQ(backup.items.size(), 9u);
  EXPECT_EQ(backup.Str(1), "/b/x.bak");
  EXPECT_EQ(backup.Str(2), "nightly");
  EXPECT_EQ(backup.items[3], TBytes{6});
  EXPECT_EQ(backup.I32(4), 2);
  // The table list goes as a count at item 4 and then the names, which puts B at item 6.
  EXPECT_EQ(backup.Str(6), "B");
  std::string description;
  double when = 0;
  std::vector<std::string> tables;
  EXPECT_TRUE(client.directory->BackupInfo("/b/x.bak", description, when, tables));
  EXPECT_EQ(description, "nightly");
  EXPECT_DOUBLE_EQ(when, 45001.25);
  EXPECT_EQ(tables, (std::vector<std::string>{"A", "B"}));
}

// ---- Passwords ----

TEST(RemoteSessionPasswords, GoToTheServerAndStayOffTheLocalList) {
  std::vector<TRequest> requests;
  TServer server({[&](TConnection& c) {
    Attach(c);
    // Two adds (80), one delete (90) and one delete-all (100), each answered with plain success.
    for (uint16_t code : {80, 80, 90, 100}) {
      requests.push_back(c.Expect(code));
      c.Answer(0);
    }
    AnswerRest(c);
  }});
  TClient client(server.Port());
  client.S().AddPassword("Secret");
  client.S().AddPassword("");  // sent: the server decides
  client.S().DeletePassword("Secret");
  client.S().DeleteAllPasswords();
  // The added password was never kept on the client, so the local check finds nothing.
  EXPECT_FALSE(client.S().CheckForPassword("Secret"));
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].items, (std::vector<TBytes>{TBytes{'S', 'e', 'c', 'r', 'e', 't'}}));
  // The empty password still goes out as one empty item.
  EXPECT_EQ(requests[1].items, (std::vector<TBytes>{TBytes{}}));
  EXPECT_EQ(requests[2].Str(0), "Secret");
  // Delete-all carries no items at all.
  EXPECT_TRUE(requests[3].items.empty());
}

}  // namespace
