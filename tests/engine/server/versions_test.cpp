// The items that came with later client versions, for a client one version below and one at each
// gate: the server reads and writes exactly the layout of the client's version.
#include <gtest/gtest.h>

#include "tests/engine/server/cursor_client.h"

namespace servertest {
namespace {

// Holds one items row (1, 'one'). Cases open, lock and copy this table on a fresh client each
// time.
class VersionGatesTest : public MainPortTest {
 protected:
  VersionGatesTest() {
    LocalSql(MainPath, "CREATE TABLE items (id INTEGER, name VARCHAR(20), PRIMARY KEY (id))");
    LocalSql(MainPath, "INSERT INTO items (id, name) VALUES (1, 'one')");
    // A filter on an empty table asks the client nothing while it is activated.
    LocalSql(MainPath, "CREATE TABLE empty (id INTEGER)");
    Start();
  }

  // Items left in a body after the first Skip items.
  static size_t ItemCount(const TBytes& Body) {
    size_t n = 0;
    // Each item is a 4-byte length followed by that many bytes; counting stops once fewer than 4
    // bytes remain. For example, bodies of 4+3 and 4+0 bytes give 2. A last length that runs past
    // the end still counts as an item.
    for (size_t pos = 0; pos + 4 <= Body.size(); ++n) pos += 4 + wire::Get32(Body.data() + pos);
    return n;
  }
};

// Each case: a request in the layout of the client's version and the reply's item count.
TEST_F(VersionGatesTest, EachGateOneBelowAndAt) {
  // Version sets the client's layout. Request sends the case's body, and ReplyItems is the item
  // count the reply must have.
  struct TCase {
    const char* Name;
    int64_t Version;
    std::function<TReply(TMainClient&, int32_t Directory, TCursorClient&)> Request;
    size_t ReplyItems;
  };
  // Uses the same body as TSql::Prepare and returns the new statement handle together with the
  // prepare reply.
  auto prepare = [](TMainClient& c, int32_t d, const std::string& sql, bool live) {
    TReply s = c.Call(REQUEST_CREATESTMT, TBody().I32(d));
    const int32_t h = TItems(s.Body).I32();
    TBody b;
    b.I32(h).I32(static_cast<int32_t>(sql.size())).Str(sql).U8(live ? 1 : 0).I32(-1);
    if (c.Version_ >= 40900) b.I32(1).I32(1);
    return std::make_pair(h, c.Call(REQUEST_PREPARESTMT, b));
  };
  // There are no parameters; the plan byte is added only from 41100, and three zero bytes always
  // close the body.
  auto execute = [](TMainClient& c, int32_t h, bool plan) {
    TBody b;
    b.I32(h).U16(0);
    if (c.Version_ >= 41100) b.U8(plan ? 1 : 0);
    b.U8(0).U8(0).U8(0);
    return c.Call(REQUEST_EXECUTESTMT, b);
  };
  // A filter on the open cursor, then its activation.
  auto activate = [](TMainClient& c, int32_t, TCursorClient& cur, TClientCursor& items) {
    TBody add;
    add.I32(items.Handle).U8(0);
    if (c.Version_ < 41100) add.U8(0);
    add.U8(0);
    TReply added = c.Call(REQUEST_ADDCALLBACKFILTER, add);
    EXPECT_EQ(added.Code, 0);
    const int32_t filter = TItems(added.Body).I32();
    TBody b;
    b.I32(items.Handle);
    // The activation body is: cursor handle, its position, then the filter handle from the add
    // reply.
    items.Position(b).I32(filter);
    (void)cur;
    return b;
  };
  // A request on a cursor open on items: its handle and position, then the case's own items.
  auto onItems = [](TMainClient& c, int32_t d, TCursorClient& cur, uint16_t request,
                    const std::function<void(TBody&)>& rest) {
    TClientCursor items = cur.Open(d, "items");
    TBody b;
    b.I32(items.Handle);
    rest(items.Position(b));
    return c.Call(request, b);
  };
  // Request 600 on a cursor opened exclusively, with the data-lost flag from 4.25.
  auto addIndex = [](TMainClient& c, int32_t d, TCursorClient& cur, const std::string& name, bool dataLostFlag) {
    // The previous case's session let go of its tables before its connection closed.
    TClientCursor items = cur.Open(d, "items", false, true);
    const std::vector<uint8_t> image = OneFieldIndexImage(name, 2);
    TBody b;
    b.I32(items.Handle);
    items.Position(b).Raw(image.data(), image.size()).U8(0);
    // The data-lost byte is sent only from 4.25.
    if (dataLostFlag) b.U8(0);
    return c.Call(REQUEST_ADDSECONDARYINDEX, b);
  };
  // Cases come in pairs, one version below a gate and one at it. Each pair shows how many reply
  // items the gate adds, for example 5 + 1 against 6 + 1 for the prepare reply at 4.04.
  const TCase cases[] = {
      {"800 parameter count, 4.03", 40300,
       [&](TMainClient& c, int32_t d, TCursorClient&) { return prepare(c, d, "DELETE FROM items WHERE id = 9", false).second; },
       4 + 1},
      {"800 parameter count, 4.04", 40400,
       [&](TMainClient& c, int32_t d, TCursorClient&) { return prepare(c, d, "DELETE FROM items WHERE id = 9", false).second; },
       5 + 1},
      {"110 table list, 4.05", 40500,
       [](TMainClient& c, int32_t d, TCursorClient&) { return c.Call(REQUEST_STARTTRANS, TBody().I32(d)); }, 0},
      {"110 table list, 4.06", 40600,
       [](TMainClient& c, int32_t d, TCursorClient&) {
         return c.Call(REQUEST_STARTTRANS, TBody().I32(d).I32(1).Str("items"));
       },
       0},
      {"810 restricted list, 4.05", 40500,
       [&](TMainClient& c, int32_t d, TCursorClient&) {
         // An execute reply has 2 items before 4.06; from 4.06 the count and the one table name
         // make it 4.
         return execute(c, prepare(c, d, "START TRANSACTION WITH items", false).first, false);
       },
       2},
      {"810 restricted list, 4.06", 40600,
       [&](TMainClient& c, int32_t d, TCursorClient&) {
         return execute(c, prepare(c, d, "START TRANSACTION WITH items", false).first, false);
       },
       2 + 2},
      {"750 filter time, 4.05", 40500,
       [&](TMainClient& c, int32_t d, TCursorClient& cur) {
         // The filter cases use the empty table, so activation needs no client answers.
         TClientCursor items = cur.Open(d, "empty");
         return c.Call(REQUEST_ACTIVATEFILTER, activate(c, d, cur, items));
       },
       10},
      {"750 filter time, 4.06", 40600,
       [&](TMainClient& c, int32_t d, TCursorClient& cur) {
         TClientCursor items = cur.Open(d, "empty");
         return c.Call(REQUEST_ACTIVATEFILTER, activate(c, d, cur, items));
       },
       11},
      {"error block, 4.08", 40800,
       [](TMainClient& c, int32_t d, TCursorClient&) { return c.Call(REQUEST_TABLEEXISTS, TBody().I32(d + 7).Str("x")); },
       8},
      {"error block, 4.09", 40900,
       [](TMainClient& c, int32_t d, TCursorClient&) { return c.Call(REQUEST_TABLEEXISTS, TBody().I32(d + 7).Str("x")); },
       10},
      {"810 plan, 4.10", 41000,
       [&](TMainClient& c, int32_t d, TCursorClient&) {
         return execute(c, prepare(c, d, "DELETE FROM items WHERE id = 9", false).first, true);
       },
       2},
      {"810 plan, 4.11", 41100,
       [&](TMainClient& c, int32_t d, TCursorClient&) {
         return execute(c, prepare(c, d, "DELETE FROM items WHERE id = 9", false).first, true);
       },
       4},
      {"150 table password, 4.15", 41500,
       [](TMainClient& c, int32_t d, TCursorClient& cur) {
         // The open body is the same for both versions; only the reply grows, by the password item
         // from 4.16.
         const int32_t h = cur.CreateCursor(d);
         return c.Call(REQUEST_OPENCURSOR, TBody().I32(h).Str("items").U8(0).U8(0));
       },
       2 + 1 + 2 + 1 + 2 + 1 + 10 + 1},
      {"150 table password, 4.16", 41600,
       [](TMainClient& c, int32_t d, TCursorClient& cur) {
         const int32_t h = cur.CreateCursor(d);
         return c.Call(REQUEST_OPENCURSOR, TBody().I32(h).Str("items").U8(0).U8(0));
       },
       2 + 1 + 1 + 2 + 1 + 2 + 1 + 10 + 1},
      {"60 keep tables open, 4.16", 41600,
       [](TMainClient& c, int32_t, TCursorClient&) { return c.Call(REQUEST_OPENDATADIR, TBody().Str("Main")); }, 2},
      {"60 keep tables open, 4.17", 41700,
       [](TMainClient& c, int32_t, TCursorClient&) { return c.Call(REQUEST_OPENDATADIR, TBody().Str("Main").U8(1)); },
       2},
      {"590 mode, 4.16", 41600,
       [&](TMainClient& c, int32_t d, TCursorClient& cur) {
         return onItems(c, d, cur, REQUEST_SAVETOSTREAM, [](TBody& b) { b.U8(0); });
       },
       2 + 10},
      {"590 mode, 4.17", 41700,
       [&](TMainClient& c, int32_t d, TCursorClient& cur) {
         return onItems(c, d, cur, REQUEST_SAVETOSTREAM, [](TBody& b) { b.U8(0).U8(0); });
       },
       2 + 10},
      {"580 mode and errors flag, 4.16", 41600,
       [&](TMainClient& c, int32_t d, TCursorClient& cur) {
         // An empty stream: a length of 0 with no bytes, then the byte items the version knows.
         return onItems(c, d, cur, REQUEST_LOADFROMSTREAM, [](TBody& b) { b.I32(0).Raw(nullptr, 0).U8(0); });
       },
       10},
      {"580 mode and errors flag, 4.17", 41700,
       [&](TMainClient& c, int32_t d, TCursorClient& cur) {
         return onItems(c, d, cur, REQUEST_LOADFROMSTREAM, [](TBody& b) { b.I32(0).Raw(nullptr, 0).U8(0).U8(0).U8(0); });
       },
       10},
      {"580 applied list, 4.34", 43400,
       [&](TMainClient& c, int32_t d, TCursorClient& cur) {
         return onItems(c, d, cur, REQUEST_LOADFROMSTREAM, [](TBody& b) { b.I32(0).Raw(nullptr, 0).U8(2).U8(0).U8(0); });
       },
       10},
      {"580 applied list, 4.35", 43500,
       [&](TMainClient& c, int32_t d, TCursorClient& cur) {
         // The same body as at 4.34 gets an 11th item at 4.35, the applied list.
         return onItems(c, d, cur, REQUEST_LOADFROMSTREAM, [](TBody& b) { b.I32(0).Raw(nullptr, 0).U8(2).U8(0).U8(0); });
       },
       11},
      {"800 live result directory, 4.23", 42300,
       [&](TMainClient& c, int32_t d, TCursorClient&) { return prepare(c, d, "SELECT * FROM items", true).second; },
       5 + 1 + 6 + 10 + 10 + 1},
      {"800 live result directory, 4.24", 42400,
       [&](TMainClient& c, int32_t d, TCursorClient&) { return prepare(c, d, "SELECT * FROM items", true).second; },
       5 + 1 + 1 + 6 + 10 + 10 + 1},
      {"600 data lost flag, 4.24", 42400,
       [&](TMainClient& c, int32_t d, TCursorClient& cur) {
         return addIndex(c, d, cur, "ByName", false);
       },
       10},
      {"600 data lost flag, 4.25", 42500,
       [&](TMainClient& c, int32_t d, TCursorClient& cur) {
         return addIndex(c, d, cur, "ByName2", true);
       },
       10},
      {"550 copy data, 4.34", 43400,
       [](TMainClient& c, int32_t d, TCursorClient& cur) {
         TClientCursor items = cur.Open(d, "items");
         // 4.35 sends one more byte than 4.34, and the copies come out differently, as the check
         // at the end shows.
         return c.Call(REQUEST_COPYTABLE, TBody().I32(items.Handle).Str("Main").Str("copy434").U8(1).U8(0));
       },
       10},
      {"550 copy data, 4.35", 43500,
       [](TMainClient& c, int32_t d, TCursorClient& cur) {
         TClientCursor items = cur.Open(d, "items");
         return c.Call(REQUEST_COPYTABLE, TBody().I32(items.Handle).Str("Main").Str("copy435").U8(1).U8(0).U8(0));
       },
       10},
  };
  // Each case's client gets its own host name, "VERHOST" followed by a running number.
  int process = 0;
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    auto c = TMainClient::Open(Port, "bob", "secret", k.Version, "VERHOST" + std::to_string(++process), 1);
    const int32_t d = c->OpenDatabase("Main");
    ASSERT_GT(d, 0);
    TCursorClient cursors(*c);
    TReply r = k.Request(*c, d, cursors);
    // Only names that start with "error block" expect a failure.
    if (std::string(k.Name).rfind("error block", 0) == 0) {
      EXPECT_EQ(r.Code, TRELSA_REMOTEINVREQUEST);
    } else {
      // On a failure the message is printed, with the error block read in the 4.09 layout when the
      // client is at that version or later.
      EXPECT_EQ(r.Code, 0) << (r.Code != 0 ? ReadErrorBlock(r.Body, k.Version >= 40900).Message : "");
    }
    // Counted with the table block where one comes: two flags, the headers, a password from 4.16,
    // two fields, the primary and the full-text index.
    EXPECT_EQ(ItemCount(r.Body), k.ReplyItems);
    // Logged out, the session lets go of any transaction the case started.
    c->Send(REQUEST_LOGOUT);
    // The next case starts only after the server has closed this connection.
    EXPECT_TRUE(c->ClosedByServer(20000));
  }
  // The 4.34 copy carried no CopyData item and copied the records; the 4.35 one asked for none.
  LocalSql(MainPath, "INSERT INTO items (id, name) VALUES (2, 'two')");
  auto check = TMainClient::Open(Port, "bob", "secret");
  TCursorClient cursors(*check);
  const int32_t d = check->OpenDatabase("Main");
  EXPECT_EQ(cursors.Open(d, "copy434").Info.RecordCount, 1);
  // This copy came from the 4.35 client, which sent one more byte than the 4.34 request; it holds
  // no records.
  EXPECT_EQ(cursors.Open(d, "copy435").Info.RecordCount, 0);
}

}  // namespace
}  // namespace servertest
