// Sessions: passwords, settings, the private directory and the open directories with their use
// counts.
#include "engine/core/tables/session.h"

#include <gtest/gtest.h>

#include "engine/core/tables/datadirectory.h"
#include "engine/foundation/strutils.h"
#include "tests/engine/core/core_test_support.h"
#include "tests/support/temp_dir.h"

using namespace trelsa;
using coretest::CoreTest;

namespace {

// No extra state is needed. Each test takes its own session from NewSession.
class Sessions : public CoreTest {};

// A duplicate or empty password is ignored, but a change of letter case counts as a new one. A
// deleted password is parked on a stack. Adding it again returns the same object and its cipher
// context.
TEST_F(Sessions, PasswordsAreKeptOnceAndParkedForReuse) {
  TDataSession& session = NewSession();
  session.AddPassword("Secret");
  session.AddPassword("Secret");
  EXPECT_EQ(session.GetPasswordCount(), 1u);
  session.AddPassword("");
  EXPECT_EQ(session.GetPasswordCount(), 1u);
  session.AddPassword("secret");  // letter case makes another password
  EXPECT_EQ(session.GetPasswordCount(), 2u);
  EXPECT_TRUE(session.CheckForPassword("Secret"));
  EXPECT_FALSE(session.CheckForPassword("SECRET"));

  TDataPassword* first = session.GetDataPassword("Secret");
  ASSERT_NE(first, nullptr);
  void* context = first->GetData();
  ASSERT_NE(context, nullptr);
  session.DeletePassword("Secret");
  EXPECT_FALSE(session.CheckForPassword("Secret"));
  EXPECT_EQ(session.GetPasswordStackCount(), 1u);
  // Deleting a password the session never held raises nothing.
  session.DeletePassword("never added");  // nothing happens
  session.AddPassword("Secret");
  TDataPassword* again = session.GetDataPassword("Secret");
  EXPECT_EQ(again, first) << "the parked object comes back";
  EXPECT_EQ(again->GetData(), context) << "no new cipher context is built";
  EXPECT_EQ(session.GetPasswordStackCount(), 0u);

  session.DeleteAllPasswords();
  EXPECT_EQ(session.GetPasswordCount(), 0u);
  // Both "Secret" and "secret" are parked, so the stack holds two.
  EXPECT_EQ(session.GetPasswordStackCount(), 2u);
}

// The lookup matches only the enciphered digest of a password the session holds. An unknown
// password or the plain digest finds nothing.
TEST_F(Sessions, DigestLookupFindsOnlyTheTablesPassword) {
  TDataSession& session = NewSession();
  session.AddPassword("alpha");
  session.AddPassword("beta");
  // This password object is not in the session's list. It only supplies a digest.
  TDataPassword stranger(&session);
  stranger.Initialize("gamma");
  EXPECT_EQ(session.GetDataPasswordForDigest(EncryptedDigestOf(stranger)), nullptr);
  TDataPassword beta(&session);
  beta.Initialize("beta");
  TDataPassword* found = session.GetDataPasswordForDigest(EncryptedDigestOf(beta));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetPassword(), "beta");
  // The plain digest is not what a table stores.
  EXPECT_EQ(session.GetDataPasswordForDigest(beta.GetDigest()), nullptr);

  TDataPassword copy(&session);
  copy.Copy(*found);
  EXPECT_EQ(copy.GetData(), found->GetData());
  // The copy shares the context pointer but reports a size of 0.
  EXPECT_EQ(copy.GetDataSize(), 0) << "a copy does not own the context";
  EXPECT_TRUE(copy.CompareDigest(EncryptedDigestOf(beta)));
}

TEST_F(Sessions, DefaultsAndProgressStep) {
  TDataSession& session = NewSession();
  // The session is built directly, so the values read are the constructor's defaults.
  TDataSession fresh(Engine());
  EXPECT_EQ(fresh.GetLockRetries(), 15);
  EXPECT_EQ(fresh.GetLockWait(), 100);
  EXPECT_EQ(fresh.GetLockProtocol(), lpPessimistic);
  EXPECT_EQ(fresh.GetEncryptPassword(), "quorlintexa");
  EXPECT_EQ(fresh.GetAddress(), "127.0.0.1");
  EXPECT_EQ(fresh.GetPort(), 12005);
  EXPECT_EQ(fresh.GetTimeOut(), 300);
  EXPECT_EQ(fresh.GetPingInterval(), 60);
  struct {
    uint16_t Progress;
    uint16_t Percent;
  } cases[] = {{20, 5}, {0, 100}, {3, 33}, {100, 1}};
  for (const auto& c : cases) {
    session.SetProgress(c.Progress);
    EXPECT_EQ(session.GetProgressPercent(), c.Percent) << c.Progress;
  }
}

// Leading and trailing spaces are trimmed and a delimiter is added. An empty value falls back to
// the current directory, also ending in a delimiter.
TEST_F(Sessions, PrivateDirectoryIsTrimmedAndEndsInADelimiter) {
  TDataSession& session = NewSession();
  session.SetPrivateDirectory("  /tmp/work ");
  EXPECT_EQ(session.GetPrivateDirectory(), "/tmp/work/");
  session.SetPrivateDirectory("");
  EXPECT_EQ(session.GetPrivateDirectory(), IncludeTrailingDelimiter(GetCurrentDirectoryPath()));
}

bool AnswerYes(void*) { return true; }

// Inside the engine, setting the callback replaces only the live pair. Leaving the engine brings
// back the application's AnswerYes.
TEST_F(Sessions, InsideEngineParksThePasswordCallback) {
  TDataSession& session = NewSession();
  int owner = 0;
  session.SetPasswordCallback(&owner, AnswerYes);
  session.SetInsideEngine(true);
  session.SetPasswordCallback(nullptr, nullptr);  // a hook's own session clears the live pair
  EXPECT_FALSE(session.AskForPassword());
  session.SetInsideEngine(false);
  EXPECT_TRUE(session.AskForPassword()) << "the application's callback is back";
}

// The same path, padded and with a trailing slash, reaches the same directory object with a use
// count of 2. With the last flag set, names are compared too, so "Other" is a separate directory.
TEST_F(Sessions, SameDirectoryIsSharedWithAUseCount) {
  testsupport::TempDir temp;
  TDataSession& session = NewSession();
  const std::string path = temp.Path().string();
  TDataDirectory* first = session.OpenDataDirectory("Data", path, false, false, false);
  TDataDirectory* second = session.OpenDataDirectory("Other", " " + path + "/", false, false, false);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->GetUseCount(), 2);
  EXPECT_EQ(first->GetDirectory(), path + "/");
  TDataDirectory* named = session.OpenDataDirectory("Other", path, false, false, true);
  EXPECT_NE(named, first) << "with names compared, another name is another directory";

  session.CloseDataDirectory(first, false);
  EXPECT_EQ(first->GetUseCount(), 1);
  // After one close, both the shared directory and the named one are still listed.
  EXPECT_EQ(session.GetDataDirectories().size(), 2u);
  session.CloseDataDirectory(first, false);
  session.CloseDataDirectory(named, false);
  EXPECT_FALSE(session.HasOpenDirectories());
}

// The name "memory", in any letter case, selects the in-memory database with an empty path.
// Opening it twice shares one object with a use count of 2.
TEST_F(Sessions, MemoryIsTheInMemoryDatabase) {
  TDataSession& session = NewSession();
  TDataDirectory* memory = session.OpenDataDirectory("memory", "", false, false, false);
  EXPECT_TRUE(memory->GetInMemory());
  EXPECT_EQ(memory->GetDirectory(), "");
  EXPECT_EQ(session.OpenDataDirectory("MEMORY", "", false, false, false), memory);
  EXPECT_EQ(memory->GetUseCount(), 2);
  // Its lock file lives among the memory files, never on disk.
  EXPECT_TRUE(GetFileTable().FileExists(Engine().GetLockFileName(), true, false));
  EXPECT_FALSE(DiskFileExists(Engine().GetLockFileName()));
}

// Each path differs, so the loop fills the list to 512 distinct directories. The next open raises
// the capacity exception and adds nothing, as the count of 512 shows.
TEST_F(Sessions, The513thDirectoryIsRefused) {
  TDataSession& session = NewSession();
  for (int i = 0; i < MaxOpenDataDirectories; ++i)
    session.OpenDataDirectory("Memory", "cap" + std::to_string(i), false, false, false);
  try {
    session.OpenDataDirectory("Memory", "cap-over", false, false, false);
    FAIL() << "a 513th directory was opened";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Handle objects container capacity (512) exceeded");
  }
  EXPECT_EQ(session.GetDataDirectories().size(), 512u);
}

// Remote settings are kept without a connection. An open that must ask the server raises.
TEST_F(Sessions, RemoteSettingsStayWhileNotConnected) {
  TDataSession& session = NewSession();
  session.SetIsRemote(true);
  EXPECT_TRUE(session.GetIsRemote());
  session.SetHost("db.example");
  EXPECT_EQ(session.GetRemoteLocation(), "db.example");
  // Without a connection the server cannot be asked.
  EXPECT_EQ(coretest::RaisedCode([&] { session.OpenDataDirectory("Sales", "", false, false, false); }), 11280);
  // Mirroring a directory the server opened needs no connection.
  TDataDirectory* sales = session.OpenDataDirectory("Sales", "", false, true, false);
  EXPECT_EQ(session.OpenDataDirectory("SALES", "", false, true, false), sales);
  EXPECT_EQ(sales->GetUseCount(), 2);
  EXPECT_EQ(sales->GetLocks(), nullptr);
  EXPECT_EQ(sales->GetProperDataDirectoryName(), "Sales");
}

}  // namespace
