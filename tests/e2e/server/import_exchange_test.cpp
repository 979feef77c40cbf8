// The import application's administrator session against a real server: the engine's own remote
// session logs in on the administration port with the application's encryption password, lists
// the databases and asks for each one's directory, pings, and logs out.
#include <gtest/gtest.h>

#include <mutex>

#include "tests/engine/server/admin/admin_fixture.h"

namespace {

using namespace admintest;

// Requests sent and replies read by a client session, in order.
struct TTrace {
  std::mutex Section;
  std::vector<std::pair<TTraceEventType, uint16_t>> Events;
  static void Record(void* Data, const TDataTraceRecord& R) {
    auto* self = static_cast<TTrace*>(Data);
    std::lock_guard<std::mutex> lock(self->Section);
    if (R.EventType == teRequest) self->Events.emplace_back(teRequest, R.RemoteRequestID);
    if (R.EventType == teReply) self->Events.emplace_back(teReply, R.RemoteReplyResultID);
  }
  std::vector<std::pair<TTraceEventType, uint16_t>> Take() {
    std::lock_guard<std::mutex> lock(Section);
    return std::move(Events);
  }
  size_t CountRequests(uint16_t Code) {
    std::lock_guard<std::mutex> lock(Section);
    size_t n = 0;
    for (const auto& e : Events)
      if (e.first == teRequest && e.second == Code) ++n;
    return n;
  }
};

class ImportExchangeTest : public DataServerTest {};

TEST_F(ImportExchangeTest, TheAdministratorListsTheDatabasesAndTheirDirectories) {
  Start();
  const std::string mainDir = AddDatabase("MAIN", "OVX: Orvex Data");
  const std::string otherDir = AddDatabase("Archive", "Old practice");
  // Short connection time-out: a client that does not ping loses its connection within it.
  TServerConfig s;
  Server->GetConfiguration().GetServer(s);
  s.Timeout = 2;
  Server->GetConfiguration().ModifyServer(s);

  TAdminClient client(AdminPort);
  TTrace trace;
  client.S().SetTraceCallback(&trace, &TTrace::Record);
  client.S().SetTracing(true);
  client.S().SetPing(true);
  client.S().SetPingInterval(1);
  client.Open();
  // The session component sends its settings once logged in.
  client.S().SetSessionParams();
  rtl::TStringList names;
  client.S().GetRemoteDatabaseNames(names);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names[0], "Archive");
  EXPECT_EQ(names[1], "MAIN");
  std::vector<std::pair<std::string, std::string>> listed;
  for (int i = 0; i < names.Count(); ++i) {
    std::string description, directory;
    client.S().GetRemoteDatabase(names[i], description, directory);
    listed.emplace_back(description, directory);
  }
  EXPECT_EQ(listed[0], (std::pair<std::string, std::string>{"Old practice", otherDir}));
  EXPECT_EQ(listed[1], (std::pair<std::string, std::string>{"OVX: Orvex Data", mainDir}));
  const auto exchange = trace.Take();
  const std::vector<std::pair<TTraceEventType, uint16_t>> expected = {
      {teRequest, 0},   {teReply, 0}, {teRequest, 20},  {teReply, 0}, {teRequest, 40},
      {teReply, 0},     {teRequest, 900}, {teReply, 0}, {teRequest, 940}, {teReply, 0},
      {teRequest, 940}, {teReply, 0}};
  EXPECT_EQ(exchange, expected);

  // The pings keep the connection past the time-out; the server answers none of them.
  EXPECT_FALSE(Log->WaitFor("Admin connection closed", 1, 4500));
  EXPECT_GE(trace.CountRequests(REQUEST_PING), 2u);
  for (const auto& e : trace.Take()) EXPECT_EQ(e.first, teRequest) << "a reply to request " << e.second;
  std::string description, directory;
  client.S().GetRemoteDatabase("main", description, directory);
  EXPECT_EQ(directory, mainDir);

  // Logout: no reply, the session goes, the connection closes.
  client.S().Logout();
  EXPECT_TRUE(Log->WaitFor("Admin logout"));
  EXPECT_TRUE(Log->WaitFor("Admin connection closed"));
  EXPECT_TRUE(WaitUntil([&] { return Server->GetAdminConnectionCount() == 0; }));
  EXPECT_EQ(Server->GetSessions().GetSessionCount(), 0);
  EXPECT_EQ(Server->GetConfiguration().GetData().Users.at(kAdminUser).CurConnections, 0);
}

TEST_F(ImportExchangeTest, AQuietClientLosesItsConnectionAndComesBackToItsSession) {
  Start();
  AddDatabase("MAIN");
  TServerConfig s;
  Server->GetConfiguration().GetServer(s);
  s.Timeout = 1;
  Server->GetConfiguration().ModifyServer(s);

  TAdminClient client(AdminPort);
  client.Open();
  const int32_t session = client.S().GetRemoteID();
  ASSERT_TRUE(Log->WaitFor("Admin connection closed", 1, 20000));
  // The next request reconnects to the same session and is served.
  rtl::TStringList names;
  client.S().GetRemoteDatabaseNames(names);
  EXPECT_EQ(names.Count(), 1);
  EXPECT_EQ(client.S().GetRemoteID(), session);
  const auto accepted = Log->Last("Admin re-connection accepted");
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->ClientSession, session);
}

TEST_F(ImportExchangeTest, WithoutTheApplicationsPasswordThereIsNoListing) {
  Start();
  AddDatabase("MAIN");
  struct TCase {
    const char* name;
    std::function<void(TDataSession&)> change;
    uint16_t code;
  } cases[] = {
      // Everything after the handshake is enciphered: the server cannot read the login at all.
      {"another encryption password", [](TDataSession& s) { s.SetEncryptPassword("quvemb7396"); }, 0},
      {"an unencrypted session", [](TDataSession& s) { s.SetIsEncrypted(false); }, TRELSA_REMOTEENCRYPTREQ},
      {"the wrong password", [](TDataSession& s) { s.SetPassword("kxw4719R350965"); }, TRELSA_REMOTEINVLOGIN},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    TAdminClient client(AdminPort);
    t.change(client.S());
    const uint16_t code = CodeOf([&] { client.Open(); });
    if (t.code != 0)
      EXPECT_EQ(code, t.code);
    else
      EXPECT_NE(code, 0);
  }
  EXPECT_EQ(Log->Count("Admin login"), 0u);
}

}  // namespace
