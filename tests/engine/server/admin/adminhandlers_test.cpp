// The administration handlers called directly with the main port's flag: the main port's share of
// the requests and its own rules (only a user's own password and rights, lists cut to what the
// user may use, administrators see all), and which codes each port answers here.
#include <gtest/gtest.h>

#include "engine/core/remote/frame.h"
#include "engine/server/adminhandlers.h"
#include "engine/server/config.h"
#include "tests/engine/server/admin/admin_fixture.h"

namespace admintest {
namespace {

// A server that has nothing but its configuration; the control requests are not the main port's.
class TConfigOnlyServer : public IAdminRequestServer {
 public:
  // Only the engine and the configuration are real; everything else gives fixed answers. The
  // methods that would control the server count their calls in Controls, so a test can prove that
  // no control request reached it.
  TConfigOnlyServer(TDataEngine& Engine, TConfiguration& Config) : FEngine(Engine), FConfig(Config) {}
  TDataEngine& GetEngine() override { return FEngine; }
  TConfiguration& GetConfiguration() override { return FConfig; }
  std::string GetServerName() override { return "SRV"; }
  std::string GetServerDescription() override { return "The server"; }
  void StartMainServer() override { ++Controls; }
  void StopMainServer() override { ++Controls; }
  int64_t GetUpTime() override { return 5; }
  int32_t GetMainPort() override { return 1; }
  int32_t GetAdminPort() override { return 2; }
  std::string GetMainAddress() override { return ""; }
  std::string GetAdminAddress() override { return ""; }
  int32_t GetMainThreadCacheSize() override { return 0; }
  int32_t GetAdminThreadCacheSize() override { return 0; }
  int32_t GetServerSessionCount() override { return 0; }
  int32_t GetConnectedServerSessionCount() override { return 0; }
  bool GetServerSessionInfo(int32_t, TServerSessionInfo&) override { return false; }
  bool DisconnectServerSession(int32_t) override { return false; }
  bool RemoveServerSession(int32_t) override { return false; }
  int32_t GetLogCount() override { return 0; }
  TDataLogRecord GetLogRecord(int32_t) override { return TDataLogRecord(); }
  void SetDeadSessionInterval(uint16_t) override { ++Controls; }
  int Controls = 0;

 private:
  TDataEngine& FEngine;
  TConfiguration& FConfig;
};

// The result of one handler call. An engine error counts as handled, with its code kept.
struct TOutcome {
  bool Handled = false;
  uint16_t Code = 0;  // the engine error raised, 0 when none
  // Stays empty when the handler never asked for a reply buffer.
  TBytes Reply;       // the reply's items
};

class AdminHandlersTest : public ::testing::Test {
 public:
  // Builds an engine set up with only its lock file name, plus a configuration of three databases.
  // bob has explicit entries for Main (read and insert) and Secret (insert only, no read), and
  // reaches Ledger only through the pattern "b*". boss is added with the flag set. Every user may
  // execute Tally, and bob's entry for Purge has no rights.
  AdminHandlersTest() {
    FScope.Engine().Initialize("trelsa.lck");
    Config = std::make_unique<TConfiguration>(FScope.Engine());
    Config->SetDefault();
    bool directoryError = false;
    Config->AddDatabase("Main", "", Temp.File("main"), directoryError);
    Config->AddDatabase("Ledger", "", Temp.File("ledger"), directoryError);
    Config->AddDatabase("Secret", "", Temp.File("secret"), directoryError);
    Config->AddUser("bob", "pw", "", false, 10);
    Config->AddUser("boss", "pw", "", true, 10);
    Config->AddDatabaseUser("Main", "bob", RightBit(drRead) | RightBit(drInsert));
    Config->AddDatabaseUser("Ledger", "b*", RightBit(drRead));
    Config->AddDatabaseUser("Secret", "bob", RightBit(drInsert));
    Config->AddProcedure("Tally", "");
    Config->AddProcedure("Purge", "");
    Config->AddProcedureUser("Tally", "*", RightBit(prExecute));
    Config->AddProcedureUser("Purge", "bob", 0);
    Server = std::make_unique<TConfigOnlyServer>(FScope.Engine(), *Config);
  }

  // Builds the frame that the connection would hand on. TotalSize counts the header plus the
  // items, and ParamSize counts the items alone. Unpacking it gives the handler exactly the test's
  // body to read.
  TOutcome Handle(uint16_t Code, const TBody& Body, const std::string& User, TRequestPort Port,
                  int64_t Version = 43500) {
    // The request as the connection hands it on: its header, then exactly its items.
    TByteBuffer request(FrameHeaderSize + Body.bytes.size());
    TMessageHeader header;
    header.TotalSize = static_cast<int32_t>(request.size());
    header.Code = Code;
    header.ParamSize = static_cast<int32_t>(Body.bytes.size());
    header.EncodeTo(request.data());
    std::copy(Body.bytes.begin(), Body.bytes.end(), request.begin() + FrameHeaderSize);
    TUnpackBuffer items(FScope.Engine(), std::string());
    items.BeginUnpack(request.data(), request.size());
    TByteBuffer replyBuffer;
    TPackBuffer reply(replyBuffer);
    // The reply lambda calls BeginPack only when the handler asks for it, so replyBuffer stays
    // empty for a code that is not answered. That is how the tests check that nothing was done.
    TAdminRequest r{*Server, items, [&]() -> TPackBuffer& {
                      reply.BeginPack();
                      return reply;
                    },
                    User, Port, Version};
    TOutcome o;
    // Engine errors become a handled outcome with a code. Any other exception escapes and fails
    // the test.
    try {
      o.Handled = HandleAdminRequest(Code, r);
    } catch (const ETRELSAEngineError& e) {
      o.Handled = true;
      o.Code = e.ErrorCode();
    }
    // The frame header that the pack buffer writes first is skipped, and the reply is cut to
    // GetBodySize bytes, so Reply holds only the items.
    if (!replyBuffer.empty())
      o.Reply.assign(replyBuffer.begin() + FrameHeaderSize,
                     replyBuffer.begin() + FrameHeaderSize + static_cast<long>(reply.GetBodySize()));
    return o;
  }

  // Reads a count and then that many strings; AtEnd checks that nothing follows them.
  static std::vector<std::string> List(const TBytes& Reply) {
    TItems it(Reply);
    std::vector<std::string> names;
    const int32_t n = it.I32();
    for (int32_t i = 0; i < n; ++i) names.push_back(it.Str());
    EXPECT_TRUE(it.AtEnd());
    return names;
  }

  TEngineInstanceScope FScope;
  testsupport::TempDir Temp;
  std::unique_ptr<TConfiguration> Config;
  std::unique_ptr<TConfigOnlyServer> Server;
};

TEST_F(AdminHandlersTest, MainPortListsOnlyWhatTheUserMayUse) {
  const auto main = TRequestPort::Main;
  // The lists come out in name order. bob sees Ledger through the pattern but not Secret, where
  // his entry lacks read. "BOSS" matches boss regardless of case and sees all three. The unknown
  // carl gets an empty list, not an error. bob sees Tally through "*" but not Purge, whose entry
  // gives him no rights.
  EXPECT_EQ(List(Handle(REQUEST_GETDBNAMES, TBody(), "bob", main).Reply), (std::vector<std::string>{"Ledger", "Main"}));
  EXPECT_EQ(List(Handle(REQUEST_GETDBNAMES, TBody(), "BOSS", main).Reply),
            (std::vector<std::string>{"Ledger", "Main", "Secret"}));
  EXPECT_EQ(List(Handle(REQUEST_GETDBNAMES, TBody(), "carl", main).Reply), (std::vector<std::string>{}));
  EXPECT_EQ(List(Handle(REQUEST_GETPROCNAMES, TBody(), "bob", main).Reply), (std::vector<std::string>{"Tally"}));
  EXPECT_EQ(List(Handle(REQUEST_GETPROCNAMES, TBody(), "boss", main).Reply),
            (std::vector<std::string>{"Purge", "Tally"}));
  // The administration port lists everything to whoever asks there (only administrators can).
  EXPECT_EQ(List(Handle(REQUEST_GETDBNAMES, TBody(), "bob", TRequestPort::Admin).Reply),
            (std::vector<std::string>{"Ledger", "Main", "Secret"}));
}

// Request 990 answers only for the asker's own entry, matching names in any case. Asking about
// another user gives TRELSA_REMOTENODBUSER even for an unknown database, so the user check comes
// before the database lookup. A rights match by pattern alone (Ledger) is not an entry. Request
// 840 refuses another user's password and any unknown user.
TEST_F(AdminHandlersTest, MainPortRulesForOwnRightsAndPassword) {
  const auto main = TRequestPort::Main;
  struct TCase {
    const char* name;
    uint16_t code;
    TBody body;
    std::string user;
    uint16_t expected;
  } cases[] = {
      {"990 own entry", REQUEST_GETDBUSER, TBody().Str("main").Str("BOB"), "bob", 0},
      {"990 another user's entry", REQUEST_GETDBUSER, TBody().Str("Main").Str("boss"), "bob", TRELSA_REMOTENODBUSER},
      {"990 another user's entry of an unknown database: 11297 first", REQUEST_GETDBUSER,
       TBody().Str("Nowhere").Str("boss"), "bob", TRELSA_REMOTENODBUSER},
      {"990 own entry of an unknown database", REQUEST_GETDBUSER, TBody().Str("Nowhere").Str("bob"), "bob",
       TRELSA_REMOTENODB},
      {"990 no entry of one's own, rights by pattern only", REQUEST_GETDBUSER, TBody().Str("Ledger").Str("bob"),
       "bob", TRELSA_REMOTENODBUSER},
      {"840 another user's password", REQUEST_CHANGEPASSWORD, TBody().Str("boss").Str("x"), "bob",
       TRELSA_REMOTENOUSER},
      {"840 an unknown user", REQUEST_CHANGEPASSWORD, TBody().Str("ghost").Str("x"), "ghost", TRELSA_REMOTENOUSER},
      {"840 own password", REQUEST_CHANGEPASSWORD, TBody().Str("BOB").Str("new"), "bob", 0},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    const TOutcome o = Handle(t.code, t.body, t.user, main);
    EXPECT_TRUE(o.Handled);
    EXPECT_EQ(o.Code, t.expected);
  }
  // The reply of 990 is the entry's rights bits.
  EXPECT_EQ(TItems(Handle(REQUEST_GETDBUSER, TBody().Str("Main").Str("bob"), "bob", main).Reply).I32(),
            RightBit(drRead) | RightBit(drInsert));
  // The own password changed, and boss's password survived bob's refused attempt.
  EXPECT_TRUE(Config->LoginUser("bob", "new"));
  EXPECT_TRUE(Config->LoginUser("boss", "pw"));
}

TEST_F(AdminHandlersTest, EachPortAnswersItsOwnCodes) {
  // The main port's share, answered there.
  for (uint16_t code : {REQUEST_GETSERVERNAME, REQUEST_GETSERVERDESC, REQUEST_GETDATETIME, REQUEST_GETUTCDATETIME}) {
    SCOPED_TRACE(code);
    // Each of these main-port requests is answered without an error and with a reply.
    const TOutcome o = Handle(code, TBody(), "bob", TRequestPort::Main);
    EXPECT_TRUE(o.Handled);
    EXPECT_EQ(o.Code, 0);
    EXPECT_FALSE(o.Reply.empty());
  }
  EXPECT_EQ(TItems(Handle(REQUEST_GETSERVERDESC, TBody(), "bob", TRequestPort::Main).Reply).Str(), "The server");
  // The administration's own requests are not the main port's: nothing read, nothing done.
  for (uint16_t code : {REQUEST_GETUSERNAMES, REQUEST_ADDUSER, REQUEST_GETDB, REQUEST_ADDDBUSER, REQUEST_STOPSERVER,
                        REQUEST_MODIFYCONFIG, REQUEST_GETLOGCOUNT, REQUEST_REMOVESESSION, REQUEST_GETEVENT}) {
    SCOPED_TRACE(code);
    // Even boss gets these administration codes unhandled on the main port. The "x" body gives a
    // handler something to read, so an empty reply proves that none read or answered.
    const TOutcome o = Handle(code, TBody().Str("x"), "boss", TRequestPort::Main);
    EXPECT_FALSE(o.Handled);
    EXPECT_TRUE(o.Reply.empty());
  }
  // No control method of the server was called.
  EXPECT_EQ(Server->Controls, 0);
  // 840 belongs to the main port only; unknown codes to neither.
  EXPECT_FALSE(Handle(REQUEST_CHANGEPASSWORD, TBody().Str("boss").Str("x"), "boss", TRequestPort::Admin).Handled);
  // The refused 840 on the administration port left boss's password as it was.
  EXPECT_TRUE(Config->LoginUser("boss", "pw"));
  EXPECT_FALSE(Handle(uint16_t{1255}, TBody(), "boss", TRequestPort::Admin).Handled);
  EXPECT_FALSE(Handle(REQUEST_OPENDATADIR, TBody().Str("Main"), "boss", TRequestPort::Admin).Handled);
}

}  // namespace
}  // namespace admintest
