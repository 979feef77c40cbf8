// Remote session components against the real server program: the administrator session lists the
// server's databases and activates again after a close; a refused connection or login leaves the
// session inactive and a later activation starts from scratch; encrypted and compressed exchanges,
// the trace event and the server's in-memory tables of this computer.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "tests/e2e/components/components_modes.h"

namespace e2ecomponents {
namespace {

class RemoteSessions : public ComponentsModesTest {
 protected:
  void SetUp() override { Begin(true); }
};

// A loopback port that nothing listens on: bound once for its number, then closed.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return 0;
  }
  close(fd);
  return ntohs(a.sin_port);
}

TEST_F(RemoteSessions, TheAdministratorListsTheDatabasesAndActivatesAgain) {
  auto admin = NewRemoteSession("Admin", SharedServer()->AdminPort(), kAdminUser, kAdminPassword);
  admin->SetRemoteEncryption(true);
  admin->SetRemoteEncryptionPassword(kEncryptionPassword);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    admin->SetActive(true);
    ASSERT_TRUE(admin->GetActive());
    EXPECT_EQ(admin->GetCurrentRemoteUser(), kAdminUser);
    rtl::TStringList names;
    admin->GetRemoteDatabaseNames(names);
    ASSERT_EQ(names.Count(), 2);
    EXPECT_EQ(names[0], "MAIN");
    EXPECT_EQ(names[1], "SIDE");
    std::string description, directory;
    admin->GetRemoteDatabase("MAIN", description, directory);
    EXPECT_EQ(description, "OVX: Orvex Data");
    EXPECT_EQ(directory, SharedServer()->DatabaseDir());
    // An unknown name raises and leaves the results as they were.
    EXPECT_NE(EngineCode([&] { admin->GetRemoteDatabase("NONE", description, directory); }), 0);
    EXPECT_EQ(description, "OVX: Orvex Data");
    admin->SetActive(false);
    EXPECT_FALSE(admin->GetActive());
  }
  // The main port's user is no administrator: the administration port refuses the login.
  auto clerk = NewRemoteSession("NotAdmin", SharedServer()->AdminPort(), kUser, kPassword);
  clerk->SetRemoteEncryption(true);
  clerk->SetRemoteEncryptionPassword(kEncryptionPassword);
  EXPECT_NE(EngineCode([&] { clerk->SetActive(true); }), 0);
  EXPECT_FALSE(clerk->GetActive());
}

TEST_F(RemoteSessions, ARefusedConnectionOrLoginCanBeRetried) {
  // Nobody at the port: 11280, inactive, no core session left behind.
  GetDefaultSession()->SetActive(true);
  const size_t before = GetEngineInstance()->GetHandle().GetDataSessionCount();
  auto s = NewRemoteSession("Retry", ClosedPort(), kUser, kPassword);
  EXPECT_EQ(EngineCode([&] { s->SetActive(true); }), 11280);
  EXPECT_FALSE(s->GetActive());
  // A wrong password: 11287, inactive again.
  s->SetRemotePort(SharedServer()->MainPort());
  s->SetRemotePassword("wrong");
  EXPECT_EQ(EngineCode([&] { s->SetActive(true); }), 11287);
  EXPECT_FALSE(s->GetActive());
  // Nothing of the failed attempts remains.
  EXPECT_EQ(GetEngineInstance()->GetHandle().GetDataSessionCount(), before);
  s->SetRemotePassword(kPassword);
  s->SetActive(true);
  ASSERT_TRUE(s->GetActive());
  EXPECT_EQ(s->GetCurrentRemoteUser(), kUser);
  EXPECT_GT(s->GetCurrentRemoteID(), 0);
  // It works: a table made and read through it.
  TTRELSADatabase d(nullptr);
  d.SetSessionName("Retry");
  d.SetDatabaseName("D");
  d.SetRemoteDatabase("MAIN");
  TTRELSATable t(nullptr);
  t.SetSessionName("Retry");
  t.SetDatabaseName("D");
  t.SetTableName("RetryCheck");
  if (t.Exists()) t.DeleteTable();
  t.GetTableFieldDefs().Add("N", db::ftInteger);
  t.CreateTable();
  t.Open();
  t.Append();
  t.FieldByName("N")->SetAsInteger(7);
  t.Post();
  t.Close();
  t.Open();
  EXPECT_EQ(t.FieldByName("N")->GetAsInteger(), 7);
  t.Close();
  s->SetActive(false);
  EXPECT_EQ(GetEngineInstance()->GetHandle().GetDataSessionCount(), before);
}

// A session with encryption and compression carries a large BLOB both ways; the trace event sees
// the exchanges; the in-memory tables the server keeps for this computer go on request.
TEST_F(RemoteSessions, EncryptedCompressedExchangesAndMemoryTables) {
  auto s = NewRemoteSession("Wire", SharedServer()->MainPort(), kUser, kPassword);
  s->SetRemoteEncryption(true);
  s->SetRemoteCompression(6);
  s->SetRemoteTrace(true);
  int traces = 0;
  s->OnRemoteTrace = [&](TTRELSASession* sender, const TTraceRecord&) {
    EXPECT_EQ(sender, s.get());
    ++traces;
  };
  s->Open();
  TTRELSADatabase d(nullptr);
  d.SetSessionName("Wire");
  d.SetDatabaseName("W");
  d.SetRemoteDatabase("MAIN");
  TTRELSATable t(nullptr);
  t.SetSessionName("Wire");
  t.SetDatabaseName("W");
  t.SetTableName("WireCheck");
  if (t.Exists()) t.DeleteTable();
  t.GetTableFieldDefs().Add("B", db::ftBlob);
  t.CreateTable();
  t.Open();
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 13) % 256);
  t.Append();
  t.FieldByName("B")->SetAsString(bytes);
  t.Post();
  t.Close();
  t.Open();
  EXPECT_TRUE(t.FieldByName("B")->GetAsString() == bytes);
  t.Close();
  EXPECT_GT(traces, 0);

  TTRELSADatabase memory(nullptr);
  memory.SetSessionName("Wire");
  memory.SetDatabaseName("M");
  memory.SetRemoteDatabase("Memory");
  TTRELSATable grid(nullptr);
  grid.SetSessionName("Wire");
  grid.SetDatabaseName("M");
  grid.SetTableName("Grid");
  grid.GetTableFieldDefs().Add("Line", db::ftInteger);
  grid.CreateTable();
  EXPECT_TRUE(grid.Exists());
  s->RemoveAllRemoteMemoryTables();
  EXPECT_FALSE(grid.Exists());
}

}  // namespace
}  // namespace e2ecomponents
