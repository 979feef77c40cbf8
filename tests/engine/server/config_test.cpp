// The configuration's operations: defaults, logins, address checks, rights of patterns, database
// directories, connection counts and event marks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/foundation/engine.h"
#include "engine/server/config.h"
#include "tests/engine/server/config_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace trelsa;
using configtest::At;

// Copies the list in index order into a vector, so a whole list is checked with one EXPECT_EQ and
// gtest prints both sides when it fails.
std::vector<std::string> ToVector(const rtl::TStringList& list) {
  std::vector<std::string> v;
  for (int i = 0; i < list.Count(); ++i) v.push_back(list[i]);
  return v;
}

class ConfigTest : public ::testing::Test {
 protected:
  TEngineInstanceScope FScope;
  testsupport::TempDir FDir;
  configtest::LogCollector FLog;
  // Must stay declared after FScope and FLog, because members are built in declaration order and
  // this initializer calls into both; FConfig is also destroyed first, so the log function's
  // captured collector outlives it.
  TConfiguration FConfig{FScope.Engine(), FLog.Function()};
};

// With no file on disk, reading keeps the built-in defaults, creates nothing and leaves the
// configuration clean; the first change then writes the file at once and leaves it clean again.
TEST_F(ConfigTest, MissingFileGivesTheDefaultsAndWritesNothingUntilAChange) {
  std::string file = FDir.File("dbsrvr.scf");
  FConfig.SetFileName(file);
  FConfig.ReadFromFile();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(FConfig.GetIsDirty());

  TServerConfig server;
  FConfig.GetServer(server);
  EXPECT_EQ(server.AuthorizedAddresses, std::vector<std::string>{"*"});
  EXPECT_TRUE(server.BlockedAddresses.empty());
  EXPECT_FALSE(server.DenyLogins);
  EXPECT_EQ(server.MaxConnections, 100);
  EXPECT_EQ(server.Timeout, 300);
  EXPECT_EQ(server.DeadSessionInterval, 30);
  EXPECT_EQ(server.DeadSessionExpires, 43200);
  EXPECT_EQ(server.MaxDeadSessions, 64);
  // The default temporary directory depends on the system, so it is compared with the same call
  // rather than a fixed path.
  EXPECT_EQ(server.TemporaryDirectory, GetTempDirectoryPath());

  rtl::TStringList users;
  FConfig.GetUserList(users);
  EXPECT_EQ(ToVector(users), std::vector<std::string>{"Admin"});
  TConfigData data = FConfig.GetData();
  const TConfigUser& admin = data.Users.at("Admin");
  EXPECT_EQ(admin.FullName, "Server Administrator");
  EXPECT_EQ(admin.Password, "QZHelpo");
  EXPECT_TRUE(admin.Administrator);
  EXPECT_EQ(admin.MaxConnections, 100);
  // rfind from position 0 can only match at the start, so this checks that the description begins
  // with the text and ignores the rest.
  EXPECT_EQ(admin.Description.rfind("Default Administrator - For security reasons", 0), 0u);

  ASSERT_TRUE(FConfig.AddUser("Bob", "pw", "", false, 5));
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_FALSE(FConfig.GetIsDirty());
}

TEST_F(ConfigTest, LoginComparesTheNameIgnoringCaseAndThePasswordExactly) {
  // Puts the default Admin account with the password "QZHelpo" in place, which every accepted row
  // below relies on.
  FConfig.SetDefault();
  struct Case {
    const char* user;
    const char* password;
    bool accepted;
  } cases[] = {
      {"ADMIN", "QZHelpo", true},  {"admin", "QZHelpo", true},  {"Admin", "qzhelpo", false},
      {"Admin", "QZHELPO", false}, {"Admin", "QZHelpo ", false}, {"Admin", "", false},
      {"Bob", "QZHelpo", false},   {"Admin*", "QZHelpo", false},
  };
  // The name is matched ignoring case, but the password must match exactly, so a case change, a
  // trailing space or an empty password fails; "Admin*" fails too, so a login name is never
  // treated as a pattern.
  for (const Case& c : cases) {
    EXPECT_EQ(FConfig.LoginUser(c.user, c.password), c.accepted) << c.user << " / " << c.password;
  }
  EXPECT_TRUE(FConfig.CheckForAdministrator("aDmIn"));
  EXPECT_FALSE(FConfig.CheckForAdministrator("nobody"));
}

TEST_F(ConfigTest, AddressChecksFollowTheAuthorizedThenTheBlockedPatterns) {
  TServerConfig server;
  FConfig.GetServer(server);
  server.AuthorizedAddresses = {"*"};
  server.BlockedAddresses = {"10.0.0.*"};
  FConfig.ModifyServer(server);
  struct Case {
    const char* address;
    bool accepted;
  } cases[] = {
      {"10.0.0.5", false},           {"10.0.1.5", true},        {"127.0.0.1", true},
      {"::ffff:10.0.0.5", false},    {"::FFFF:10.0.0.5", false}, {"::ffff:10.0.1.5", true},
      {"::1", true},
  };
  for (const Case& c : cases) EXPECT_EQ(FConfig.CheckIPAddress(c.address), c.accepted) << c.address;

  // Emptying both lists refuses every address, loopback and the empty string included, so an empty
  // authorized list never means all.
  server.AuthorizedAddresses.clear();
  server.BlockedAddresses.clear();
  FConfig.ModifyServer(server);
  EXPECT_FALSE(FConfig.CheckIPAddress("127.0.0.1"));
  EXPECT_FALSE(FConfig.CheckIPAddress(""));

  server.AuthorizedAddresses = {"127.0.0.*", "192.168.1.7"};
  FConfig.ModifyServer(server);
  EXPECT_TRUE(FConfig.CheckIPAddress("127.0.0.9"));
  EXPECT_TRUE(FConfig.CheckIPAddress("::ffff:192.168.1.7"));
  EXPECT_FALSE(FConfig.CheckIPAddress("192.168.1.70"));
}

// Only "::ffff:" in any case followed by exactly four dotted numbers, each at most 255, is cut to
// the dotted part; three or five parts, a 256, an empty tail and other IPv6 forms come back
// unchanged.
TEST(NormalizeIPAddress, TurnsOnlyMappedDottedAddressesBack) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"::ffff:1.2.3.4", "1.2.3.4"},   {"::FFFF:255.255.255.255", "255.255.255.255"},
      {"::ffff:1.2.3", "::ffff:1.2.3"}, {"::ffff:256.1.1.1", "::ffff:256.1.1.1"},
      {"::ffff:1.2.3.4.5", "::ffff:1.2.3.4.5"}, {"::ffff:", "::ffff:"},
      {"::1", "::1"},                   {"10.0.0.5", "10.0.0.5"},
      {"fe80::1", "fe80::1"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeIPAddress(c.in), c.out) << c.in;
}

// Patterns are kept sorted by their text, and "*" (character 0x2A) sorts before any letter, so it
// is checked before "bob".
TEST_F(ConfigTest, TheCatchAllPatternSortsFirstAndWinsOverANamedOne) {
  bool dirError = false;
  ASSERT_TRUE(FConfig.AddDatabase("Main", "", "", dirError));
  ASSERT_TRUE(FConfig.AddDatabaseUser("Main", "bob", AllDatabaseRights));
  ASSERT_TRUE(FConfig.AddDatabaseUser("Main", "*", RightBit(drRead)));
  // "Bob" matches both patterns, and the first match in sorted order decides, so the answer is
  // just the read bit from "*".
  EXPECT_EQ(FConfig.GetDatabaseRights("Bob", "Main"), RightBit(drRead));
  rtl::TStringList patterns;
  ASSERT_TRUE(FConfig.GetDatabaseUserList("Main", patterns));
  EXPECT_EQ(ToVector(patterns), (std::vector<std::string>{"*", "bob"}));

  // Without the catch-all, the named pattern (any letter case) gives its rights.
  ASSERT_TRUE(FConfig.DeleteDatabaseUser("Main", "*"));
  EXPECT_EQ(FConfig.GetDatabaseRights("BOB", "Main"), AllDatabaseRights);
  // "bobby" is not matched by "bob", since a pattern without "*" must cover the whole name, and no
  // match gives 0.
  EXPECT_EQ(FConfig.GetDatabaseRights("bobby", "Main"), 0);
  ASSERT_TRUE(FConfig.AddDatabaseUser("Main", "bo*", RightBit(drInsert)));
  EXPECT_EQ(FConfig.GetDatabaseRights("Bobby", "Main"), RightBit(drInsert));
  // "bo*" sorts before "bob", so it decides for Bob as well.
  EXPECT_EQ(FConfig.GetDatabaseRights("Bob", "Main"), RightBit(drInsert));
  // A pattern is added and found by its exact text (case aside), never by wildcard matching.
  EXPECT_FALSE(FConfig.AddDatabaseUser("Main", "BOB", 0));
  int32_t rights = 0;
  // Lookup is by pattern text, so "bobby" is not found even though "bo*" would match it.
  EXPECT_FALSE(FConfig.GetDatabaseUser("Main", "bobby", rights));
}

// A user sees a database only with its read right and a procedure only with its execute right,
// while an administrator sees everything; names come back sorted.
TEST_F(ConfigTest, RightsDecideWhichDatabasesAndProceduresAUserSees) {
  FConfig.SetDefault();
  bool dirError = false;
  ASSERT_TRUE(FConfig.AddUser("Bob", "pw", "", false, 10));
  ASSERT_TRUE(FConfig.AddDatabase("Open", "", FDir.File("open"), dirError));
  ASSERT_TRUE(FConfig.AddDatabase("Closed", "", FDir.File("closed"), dirError));
  ASSERT_TRUE(FConfig.AddDatabaseUser("Open", "*", RightBit(drRead)));
  ASSERT_TRUE(FConfig.AddDatabaseUser("Closed", "*", RightBit(drInsert)));  // no read right
  ASSERT_TRUE(FConfig.AddProcedure("Tally", "counts"));
  ASSERT_TRUE(FConfig.AddProcedure("Purge", ""));
  ASSERT_TRUE(FConfig.AddProcedureUser("Tally", "b*", RightBit(prExecute)));
  ASSERT_TRUE(FConfig.AddProcedureUser("Purge", "bob", 0));

  rtl::TStringList list;
  FConfig.GetDatabaseList("Bob", true, list);
  EXPECT_EQ(ToVector(list), std::vector<std::string>{"Open"});
  FConfig.GetDatabaseList("Admin", true, list);
  EXPECT_EQ(ToVector(list), (std::vector<std::string>{"Closed", "Open"}));
  // Passing false lists every database whatever the user's rights.
  FConfig.GetDatabaseList("Bob", false, list);
  EXPECT_EQ(ToVector(list), (std::vector<std::string>{"Closed", "Open"}));
  // "Purge" is left out because bob's pattern grants 0; "Tally" comes through "b*" with the
  // execute right.
  FConfig.GetProcedureList("Bob", true, list);
  EXPECT_EQ(ToVector(list), std::vector<std::string>{"Tally"});

  std::string path;
  // Both names are matched ignoring case, and the stored directory is handed back in path.
  EXPECT_TRUE(FConfig.CheckForDatabase("bob", "open", path));
  EXPECT_EQ(path, FDir.File("open"));
  EXPECT_FALSE(FConfig.CheckForDatabase("Bob", "Closed", path));
  EXPECT_TRUE(FConfig.CheckForDatabase("Admin", "Closed", path));
  // A database that does not exist is refused even to the administrator, although its rights query
  // below still gives the administrator every right and Bob none.
  EXPECT_FALSE(FConfig.CheckForDatabase("Admin", "Missing", path));
  EXPECT_TRUE(FConfig.CheckForProcedure("Bob", "Tally"));
  EXPECT_FALSE(FConfig.CheckForProcedure("Bob", "Purge"));
  EXPECT_TRUE(FConfig.CheckForProcedure("Admin", "Purge"));
  EXPECT_EQ(FConfig.GetDatabaseRights("Admin", "Missing"), AllDatabaseRights);
  EXPECT_EQ(FConfig.GetDatabaseRights("Bob", "Missing"), 0);
}

TEST_F(ConfigTest, DatabaseDirectoriesAreCreatedOrReported) {
  // Starts true so the check below shows a successful add clears it.
  bool dirError = true;
  std::string deep = FDir.File("a/b/c");
  // The missing parent levels are created along with the last one.
  ASSERT_TRUE(FConfig.AddDatabase("Deep", "three levels", deep, dirError));
  EXPECT_FALSE(dirError);
  EXPECT_TRUE(std::filesystem::is_directory(deep));

  ASSERT_TRUE(FConfig.AddDatabase("NoPath", "", "", dirError));
  // path starts non-empty so the check shows GetDatabase overwrote it with the stored empty path.
  std::string description, path = "x";
  ASSERT_TRUE(FConfig.GetDatabase("nopath", description, path));
  EXPECT_EQ(path, "");

  // A directory under a plain file cannot be made: nothing is added.
  configtest::WriteFileBytes(FDir.File("plain"), {1});
  // Creating a directory under a plain file fails, so the call returns false, sets dirError and
  // adds nothing.
  EXPECT_FALSE(FConfig.AddDatabase("Bad", "", FDir.File("plain/sub"), dirError));
  EXPECT_TRUE(dirError);
  EXPECT_FALSE(FConfig.GetDatabase("Bad", description, path));
  // A failed modification leaves the old entry as it was, description included.
  EXPECT_FALSE(FConfig.ModifyDatabase("Deep", "", FDir.File("plain/sub"), dirError));
  EXPECT_TRUE(dirError);
  ASSERT_TRUE(FConfig.GetDatabase("Deep", description, path));
  EXPECT_EQ(description, "three levels");

  // An existing name is refused before any directory is looked at.
  EXPECT_FALSE(FConfig.AddDatabase("DEEP", "", FDir.File("plain/sub"), dirError));
  // dirError stays false because the duplicate name is refused before any directory is tried.
  EXPECT_FALSE(dirError);

  // Backslashes are stored as slashes, so the directory opens on this system.
  std::string windowsStyle = FDir.Path().string() + "\\win\\data";
  // The stored and created directory is the slash form, win/data under the temporary directory.
  ASSERT_TRUE(FConfig.ModifyDatabase("Deep", "moved", windowsStyle, dirError));
  ASSERT_TRUE(FConfig.GetDatabase("Deep", description, path));
  EXPECT_EQ(path, FDir.File("win/data"));
  EXPECT_TRUE(std::filesystem::is_directory(FDir.File("win/data")));
}

TEST_F(ConfigTest, ConnectionCountsStayWithinEachUsersLimit) {
  ASSERT_TRUE(FConfig.AddUser("One", "pw", "", false, 1));
  ASSERT_TRUE(FConfig.AddUser("Zero", "pw", "", false, 0));
  // A true answer also takes one of the user's slots, so with a limit of 1 the next call, under
  // another case of the name, is refused.
  EXPECT_TRUE(FConfig.CheckUserMaxConnections("one"));
  EXPECT_FALSE(FConfig.CheckUserMaxConnections("ONE"));
  FConfig.DisconnectUser("One");
  EXPECT_TRUE(FConfig.CheckUserMaxConnections("One"));
  // Brings the count from 1 back to 0.
  FConfig.DisconnectUser("One");
  // Disconnecting at 0 stays at 0: still only one connection fits afterwards.
  FConfig.DisconnectUser("One");
  EXPECT_TRUE(FConfig.CheckUserMaxConnections("One"));
  EXPECT_FALSE(FConfig.CheckUserMaxConnections("One"));
  // A limit of 0 refuses every connection, and an unknown user is refused as well.
  EXPECT_FALSE(FConfig.CheckUserMaxConnections("Zero"));
  EXPECT_FALSE(FConfig.CheckUserMaxConnections("Nobody"));
}

// Operations on a name not in the list return false, a name differing only in case is a duplicate,
// and modify and delete find the user ignoring case.
TEST_F(ConfigTest, UserOperationsAnswerFalseForTheWrongName) {
  ASSERT_TRUE(FConfig.AddUser("Carol", "pw1", "first", false, 7));
  EXPECT_FALSE(FConfig.AddUser("CAROL", "x", "", true, 1));
  EXPECT_FALSE(FConfig.ModifyUser("Dave", "x", "", true, 1));
  EXPECT_FALSE(FConfig.ModifyUserPassword("Dave", "x"));
  EXPECT_FALSE(FConfig.DeleteUser("Dave"));
  ASSERT_TRUE(FConfig.ModifyUser("carol", "pw2", "second", true, 9));
  std::string password, description;
  bool admin = false;
  uint16_t limit = 0;
  ASSERT_TRUE(FConfig.GetUser("Carol", password, description, admin, limit));
  EXPECT_EQ(password, "pw2");
  EXPECT_EQ(description, "second");
  EXPECT_TRUE(admin);
  EXPECT_EQ(limit, 9);
  ASSERT_TRUE(FConfig.ModifyUserPassword("Carol", "pw3"));
  // The login check uses the password just set.
  EXPECT_TRUE(FConfig.LoginUser("Carol", "pw3"));
  ASSERT_TRUE(FConfig.DeleteUser("carol"));
  EXPECT_FALSE(FConfig.GetUser("Carol", password, description, admin, limit));
}

// An event can be marked in progress only while it is unmarked, and the last run records the
// nominal start of the marked run, 02:00:00, not the mark time of 02:00:40.
TEST_F(ConfigTest, AnEventIsMarkedOnceAndItsNominalStartBecomesTheLastRun) {
  TEventSchedule daily;
  daily.RunType = rtDaily;
  daily.StartTime = rtl::EncodeTime(2, 0, 0, 0);
  daily.EndTime = rtl::EncodeTime(2, 5, 0, 0);
  daily.Interval = 1;
  ASSERT_TRUE(FConfig.AddEvent("Nightly", daily));
  EXPECT_FALSE(FConfig.AddEvent("NIGHTLY", daily));

  ASSERT_TRUE(FConfig.ModifyEventInProgress("nightly", true, At(2024, 3, 5, 2, 0, 40)));
  // Refused because the event is already marked.
  EXPECT_FALSE(FConfig.ModifyEventInProgress("Nightly", true, At(2024, 3, 5, 2, 1, 0)));
  ASSERT_TRUE(FConfig.ModifyEventLastRun("Nightly"));
  TEventSchedule got;
  rtl::TDateTime lastRun = 0;
  bool inProgress = false;
  ASSERT_TRUE(FConfig.GetEvent("Nightly", got, lastRun, inProgress));
  EXPECT_TRUE(inProgress);
  // Date and time parts are compared separately to avoid a floating-point compare; 02:00 is 2 ×
  // 3600 × 1000 = 7,200,000 ms after midnight.
  EXPECT_EQ(rtl::DateTimeToTimeStamp(lastRun).Date, rtl::DateTimeToTimeStamp(At(2024, 3, 5)).Date);
  EXPECT_EQ(rtl::DateTimeToTimeStamp(lastRun).Time, 2 * 3600 * 1000);

  // A modification keeps the last run and the mark.
  daily.Description = "changed";
  ASSERT_TRUE(FConfig.ModifyEvent("Nightly", daily));
  rtl::TDateTime lastAfter = 0;
  ASSERT_TRUE(FConfig.GetEvent("Nightly", got, lastAfter, inProgress));
  EXPECT_EQ(got.Description, "changed");
  EXPECT_EQ(lastAfter, lastRun);
  EXPECT_TRUE(inProgress);
  // Clearing the mark takes false and a zero time.
  ASSERT_TRUE(FConfig.ModifyEventInProgress("Nightly", false, 0));
  ASSERT_TRUE(FConfig.GetEvent("Nightly", got, lastAfter, inProgress));
  EXPECT_FALSE(inProgress);
  EXPECT_FALSE(FConfig.ModifyEventInProgress("Missing", true, At(2024, 3, 5)));
  EXPECT_FALSE(FConfig.ModifyEventLastRun("Missing"));
}

// For daily runs the start time on today's date counts once it is reached, else yesterday's, so
// 01:59:59 gives 4 March 02:00; weekly at 1 March 00:00 gives 29 February 02:00, once and monthly
// give the same day's 02:00 here, and hourly and minute runs return the given moment unchanged.
TEST(NominalEventStart, FollowsTheRunType) {
  TEventSchedule s;
  s.StartTime = rtl::EncodeTime(2, 0, 0, 0);
  struct Case {
    uint8_t runType;
    rtl::TDateTime now;
    rtl::TDateTime expected;
  } cases[] = {
      {rtDaily, At(2024, 3, 5, 2, 0, 40), At(2024, 3, 5, 2)},
      {rtDaily, At(2024, 3, 5, 1, 59, 59), At(2024, 3, 4, 2)},
      {rtWeekly, At(2024, 3, 1, 0, 0, 0), At(2024, 2, 29, 2)},
      {rtOnce, At(2024, 3, 5, 23, 0, 0), At(2024, 3, 5, 2)},
      {rtMonthly, At(2024, 3, 5, 2, 0, 0), At(2024, 3, 5, 2)},
      {rtHourly, At(2024, 3, 5, 7, 13, 21), At(2024, 3, 5, 7, 13, 21)},
      {rtMinute, At(2024, 3, 5, 1, 0, 5), At(2024, 3, 5, 1, 0, 5)},
  };
  for (const Case& c : cases) {
    s.RunType = c.runType;
    rtl::TTimeStamp got = rtl::DateTimeToTimeStamp(NominalEventStart(s, c.now));
    rtl::TTimeStamp want = rtl::DateTimeToTimeStamp(c.expected);
    EXPECT_EQ(got.Date, want.Date) << int(c.runType);
    EXPECT_EQ(got.Time, want.Time) << int(c.runType);
  }
}

// The configured directory is created with its missing parents and used; when it cannot be made
// under a plain file, the system temporary path is used instead.
TEST_F(ConfigTest, TheTemporaryDirectoryIsCreatedOrFallsBack) {
  TServerConfig server;
  FConfig.GetServer(server);
  server.TemporaryDirectory = FDir.File("tmp/private");
  FConfig.ModifyServer(server);
  FConfig.CheckTemporaryDirectory();
  EXPECT_TRUE(std::filesystem::is_directory(FDir.File("tmp/private")));
  EXPECT_EQ(FConfig.GetTemporaryDirectory(), FDir.File("tmp/private"));

  configtest::WriteFileBytes(FDir.File("file"), {1});
  server.TemporaryDirectory = FDir.File("file/private");
  FConfig.ModifyServer(server);
  FConfig.CheckTemporaryDirectory();
  EXPECT_EQ(FConfig.GetTemporaryDirectory(), GetTempDirectoryPath());
}

// A blank name gives "dbsrvr.scf", spaces around a name are trimmed, and ".scf" is appended unless
// the name already ends with it in any case; the backup name turns that ending into a lower-case
// ".scb".
TEST(ConfigFileNames, FollowTheServerRules) {
  struct Case {
    const char* given;
    const char* file;
    const char* backup;
  } cases[] = {
      {"", "dbsrvr.scf", "dbsrvr.scb"},
      {"  ", "dbsrvr.scf", "dbsrvr.scb"},
      {"/srv/orvex", "/srv/orvex.scf", "/srv/orvex.scb"},
      {" /srv/orvex.scf ", "/srv/orvex.scf", "/srv/orvex.scb"},
      {"/srv/ORVEX.SCF", "/srv/ORVEX.SCF", "/srv/ORVEX.scb"},
      {"/srv/orvex.cfg", "/srv/orvex.cfg.scf", "/srv/orvex.cfg.scb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConfigFileNameFor(c.given), c.file) << c.given;
    EXPECT_EQ(ConfigBackupFileNameFor(ConfigFileNameFor(c.given)), c.backup) << c.given;
  }
  // A name without ".scf" just gets ".scb" appended.
  EXPECT_EQ(ConfigBackupFileNameFor("/srv/plain"), "/srv/plain.scb");
}

}  // namespace
