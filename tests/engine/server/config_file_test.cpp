// The configuration file: its exact bytes, reading every stored layout version, the backup copy,
// and refusing damaged or foreign stores without ever writing over them.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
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
using configtest::BodyBytes;
using configtest::Bytes;

// The password for every store these tests write or read, unless a case applies a different one.
constexpr const char* Password = "quvemb7395";

// The content that the hand-built bodies describe, as the operations would set it.
struct Sample {
  // Values shared by HandBody and FillSample, so a store built by hand and one written by the
  // operations can be compared byte for byte.
  rtl::TDateTime StartDate = At(2024, 1, 1);
  rtl::TDateTime EndDate = At(2030, 12, 31);
  rtl::TDateTime StartTime = rtl::EncodeTime(2, 0, 0, 0);
  rtl::TDateTime EndTime = rtl::EncodeTime(2, 5, 0, 0);
  rtl::TDateTime LastRun = At(2024, 3, 5, 2);
  // Seven day flags (HandBody notes the first two are Sunday and Monday) and twelve month flags,
  // mixed true and false so a swapped or shifted flag changes the bytes.
  TConfigDays Days{true, false, true, false, false, true, false};
  TConfigMonths Months{true, false, false, true, false, false, true, false, false, true, false, true};
  // The default path is only written into the store. Tests that go through AddDatabase replace it
  // with an empty path, which needs no directory, or with a real folder.
  std::string DbPath = "/data/main";
};

// A body of the given version laid out by hand: fields of later versions are left out of earlier
// ones exactly as the layout says.
Bytes HandBody(int64_t version, const Sample& s = Sample()) {
  // Lays out the sections in order: addresses, server settings, temp folder, users, databases,
  // procedures, events. Each version gate leaves out a field that older layouts lack: 40900 adds
  // per-user connection limits, 40500 adds the procedure section, 42200 adds database descriptions
  // and 42300 adds procedure descriptions.
  BodyBytes b;
  // Count-prefixed address lists: two authorized patterns, then one blocked pattern.
  b.I32(2).Str("*").Str("127.0.0.1");
  b.I32(1).Str("10.0.0.*");
  // A U8 and five U16s that match DenyLogins, MaxConnections 50, Timeout 120, DeadSessionInterval
  // 15, DeadSessionExpires 600 and MaxDeadSessions 8 as FillSample sets them.
  b.U8(1).U16(50).U16(120).U16(15).U16(600).U16(8);
  b.Str("/tmp/srv");
  b.I32(2);
  b.Str("Admin").Str("Server Administrator").Str("QZHelpo").Str("d").U8(1);
  if (version >= 40900) b.U16(3);
  b.Str("bob").Str("").Str("x").Str("").U8(0);
  if (version >= 40900) b.U16(100);
  b.I32(1).Str("Main");
  if (version >= 42200) b.Str("OVX: Orvex Data");
  // Database path, then two user patterns with their rights: * with 1 and bob with 2047.
  b.Str(s.DbPath).I32(2).Str("*").I32(1).Str("bob").I32(2047);
  if (version >= 40500) {
    b.I32(1).Str("Tally");
    if (version >= 42300) b.Str("counts");
    b.I32(1).Str("*").I32(1);
  }
  b.I32(1).Str("Nightly").Str("backup").U8(rtDaily);
  b.F64(s.StartDate).F64(s.EndDate).F64(s.StartTime).F64(s.EndTime);
  // The interval is followed by the Sunday and Monday flags once more.
  b.U16(1).U8(s.Days[0] ? 1 : 0).U8(s.Days[1] ? 1 : 0);
  for (bool d : s.Days) b.U8(d ? 1 : 0);
  // DayOfMonth 36 and DayOfWeek 6, stored exactly as FillSample passes them in.
  b.U8(36).U8(6);
  for (bool m : s.Months) b.U8(m ? 1 : 0);
  b.F64(s.LastRun);
  return b.B;
}

class ConfigFileTest : public ::testing::Test {
 protected:
  // The file name and password are applied before any read or write, and log lines are collected
  // in FLog for later checks.
  std::unique_ptr<TConfiguration> NewConfig(const std::string& password = Password) {
    auto config = std::make_unique<TConfiguration>(FScope.Engine(), FLog.Function());
    config->SetFileName(FFile);
    config->ApplyPassword(password);
    return config;
  }

  // The sample content through the operations.
  void FillSample(TConfiguration& c, const Sample& s = Sample()) {
    // Starts from defaults. Each operation after this writes the store, so the first test expects
    // nothing left dirty once FillSample is done.
    c.SetDefault();
    ASSERT_TRUE(c.ModifyUser("Admin", "QZHelpo", "d", true, 3));
    ASSERT_TRUE(c.AddUser("bob", "x", "", false, 100));
    bool dirError = false;
    ASSERT_TRUE(c.AddDatabase("Main", "OVX: Orvex Data", s.DbPath, dirError));
    ASSERT_TRUE(c.AddDatabaseUser("Main", "bob", 2047));
    ASSERT_TRUE(c.AddDatabaseUser("Main", "*", 1));
    ASSERT_TRUE(c.AddProcedure("Tally", "counts"));
    ASSERT_TRUE(c.AddProcedureUser("Tally", "*", 1));
    TEventSchedule e;
    e.Description = "backup";
    e.RunType = rtDaily;
    e.StartDate = s.StartDate;
    e.EndDate = s.EndDate;
    e.StartTime = s.StartTime;
    e.EndTime = s.EndTime;
    e.Interval = 1;
    e.Days = s.Days;
    e.DayOfMonth = 36;
    e.DayOfWeek = 6;
    e.Months = s.Months;
    ASSERT_TRUE(c.AddEvent("Nightly", e));
    // Marks the event in progress at 02:00:40, records its last run, then clears the mark. The
    // first tests expect the stored last run to be 02:00, the nominal start, not the 40 seconds
    // past it.
    ASSERT_TRUE(c.ModifyEventInProgress("Nightly", true, At(2024, 3, 5, 2, 0, 40)));
    ASSERT_TRUE(c.ModifyEventLastRun("Nightly"));
    ASSERT_TRUE(c.ModifyEventInProgress("Nightly", false, 0));
    TServerConfig server;
    server.DenyLogins = true;
    server.MaxConnections = 50;
    server.Timeout = 120;
    server.DeadSessionInterval = 15;
    server.DeadSessionExpires = 600;
    server.MaxDeadSessions = 8;
    server.TemporaryDirectory = "/tmp/srv";
    server.AuthorizedAddresses = {"*", "127.0.0.1"};
    server.BlockedAddresses = {"10.0.0.*"};
    c.ModifyServer(server);
  }

  // Sorted names of everything in the temp folder, so a test can require exactly the store and its
  // backup and nothing else.
  std::vector<std::string> FolderEntries() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(FDir.Path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  TEngineInstanceScope FScope;
  testsupport::TempDir FDir;
  configtest::LogCollector FLog;
  // The backup, dbsrvr.scb, and any temporary file would sit in the same folder.
  std::string FFile = FDir.File("dbsrvr.scf");
};

TEST_F(ConfigFileTest, TheWrittenFileIsTheVersionAndTheHandBuiltBodyCompressedAndEnciphered) {
  Sample s;
  s.DbPath = "";  // an empty path needs no directory
  auto config = NewConfig();
  FillSample(*config, s);
  ASSERT_FALSE(config->GetIsDirty());

  Bytes file = configtest::ReadFileBytes(FFile);
  ASSERT_GE(file.size(), 16u);
  // The first eight bytes are the layout version, stored ahead of the enciphered body. withVersion
  // below rewrites the same eight bytes.
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), (Bytes{0xec, 0xa9, 0, 0, 0, 0, 0, 0}));

  // The last run is the nominal start that the run fixed; the store holds that value.
  TEventSchedule e;
  bool inProgress = true;
  // GetEvent writes the stored last run back into s, so HandBody is built from what the store
  // actually holds.
  ASSERT_TRUE(config->GetEvent("Nightly", e, s.LastRun, inProgress));
  EXPECT_EQ(rtl::DateTimeToTimeStamp(s.LastRun).Time, 2 * 3600 * 1000);
  Bytes expected = HandBody(43500, s);
  // PlainBodyOf reverses the ciphering and the compression. The result must equal the hand-built
  // layout of version 43500.
  EXPECT_EQ(configtest::PlainBodyOf(file, Password), expected);
  // Deflated at level 9 and enciphered over the whole blocks, the file is byte for byte the same.
  EXPECT_EQ(file, configtest::StoreFile(expected, 43500, Password));
}

TEST_F(ConfigFileTest, AWrittenStoreReadsBackEqual) {
  Sample s;
  std::string dataDir = FDir.File("main");
  s.DbPath = dataDir;
  {
    // This config is destroyed at the end of the block, so the read below starts from a new object
    // and only the file.
    auto config = NewConfig();
    FillSample(*config, s);
  }
  auto config = NewConfig();
  config->ReadFromFile();
  TConfigData d = config->GetData();

  EXPECT_EQ(d.Server.AuthorizedAddresses, (std::vector<std::string>{"*", "127.0.0.1"}));
  EXPECT_EQ(d.Server.BlockedAddresses, std::vector<std::string>{"10.0.0.*"});
  EXPECT_TRUE(d.Server.DenyLogins);
  EXPECT_EQ(d.Server.MaxConnections, 50);
  EXPECT_EQ(d.Server.Timeout, 120);
  EXPECT_EQ(d.Server.DeadSessionInterval, 15);
  EXPECT_EQ(d.Server.DeadSessionExpires, 600);
  EXPECT_EQ(d.Server.MaxDeadSessions, 8);
  EXPECT_EQ(d.Server.TemporaryDirectory, "/tmp/srv");

  ASSERT_EQ(d.Users.size(), 2u);
  EXPECT_EQ(d.Users.at("Admin").FullName, "Server Administrator");
  EXPECT_EQ(d.Users.at("Admin").MaxConnections, 3);
  // Users, databases and events are found whatever the case of the name (BOB, main, nightly,
  // ADMIN), while passwords are compared with their case, as the failed qzhelpo login shows.
  EXPECT_EQ(d.Users.at("BOB").Password, "x");
  EXPECT_FALSE(d.Users.at("bob").Administrator);

  ASSERT_EQ(d.Databases.size(), 1u);
  const TConfigDatabase& db = d.Databases.at("main");
  EXPECT_EQ(db.Description, "OVX: Orvex Data");
  EXPECT_EQ(db.Path, dataDir);
  // The patterns compare equal regardless of the order they were added in: bob was added before *.
  EXPECT_EQ(db.AuthorizedUsers, (TConfigPatterns{{"*", 1}, {"bob", 2047}}));
  ASSERT_EQ(d.Procedures.size(), 1u);
  EXPECT_EQ(d.Procedures.at("Tally").Description, "counts");
  EXPECT_EQ(d.Procedures.at("Tally").AuthorizedUsers, (TConfigPatterns{{"*", 1}}));

  ASSERT_EQ(d.Events.size(), 1u);
  const TConfigEvent& e = d.Events.at("nightly");
  EXPECT_EQ(e.Schedule.Description, "backup");
  EXPECT_EQ(e.Schedule.RunType, rtDaily);
  EXPECT_EQ(e.Schedule.StartDate, s.StartDate);
  EXPECT_EQ(e.Schedule.EndDate, s.EndDate);
  EXPECT_EQ(e.Schedule.StartTime, s.StartTime);
  EXPECT_EQ(e.Schedule.EndTime, s.EndTime);
  EXPECT_EQ(e.Schedule.Interval, 1);
  EXPECT_EQ(e.Schedule.Days, s.Days);
  EXPECT_EQ(e.Schedule.DayOfMonth, 36);
  EXPECT_EQ(e.Schedule.DayOfWeek, 6);
  EXPECT_EQ(e.Schedule.Months, s.Months);
  EXPECT_EQ(rtl::DateTimeToTimeStamp(e.LastRun).Time, 2 * 3600 * 1000);
  EXPECT_FALSE(e.InProgress);
  EXPECT_FALSE(config->GetIsDirty());
  // The Admin user of the store logs in; nothing was added by defaults.
  EXPECT_TRUE(config->LoginUser("ADMIN", "QZHelpo"));
  EXPECT_FALSE(config->LoginUser("Admin", "qzhelpo"));
}

// Stores of older versions have no per-user limit, so Admin reads back as 100. A description
// missing from the layout reads back empty, and before 40500 there are no procedures at all.
TEST_F(ConfigFileTest, EachLayoutVersionReadsWithTheFieldsItHas) {
  struct Case {
    int64_t version;
    uint16_t limit;         // of Admin
    const char* dbDescription;
    size_t procedures;
    const char* procDescription;
  } cases[] = {
      {40000, 100, "", 0, ""},
      {40400, 100, "", 0, ""},
      {40500, 100, "", 1, ""},
      {40900, 3, "", 1, ""},
      {42200, 3, "OVX: Orvex Data", 1, ""},
      {42300, 3, "OVX: Orvex Data", 1, "counts"},
      {43500, 3, "OVX: Orvex Data", 1, "counts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Each version is written with its own hand body and read by a new configuration.
    configtest::WriteFileBytes(FFile, configtest::StoreFile(HandBody(c.version), c.version, Password));
    auto config = NewConfig();
    ASSERT_NO_THROW(config->ReadFromFile());
    TConfigData d = config->GetData();
    EXPECT_EQ(d.Users.at("Admin").MaxConnections, c.limit);
    EXPECT_EQ(d.Users.at("bob").MaxConnections, 100);
    EXPECT_EQ(d.Databases.at("Main").Description, c.dbDescription);
    EXPECT_EQ(d.Databases.at("Main").Path, "/data/main");
    EXPECT_EQ(d.Databases.at("Main").AuthorizedUsers.at("bob"), 2047);
    ASSERT_EQ(d.Procedures.size(), c.procedures);
    if (c.procedures != 0) {
      EXPECT_EQ(d.Procedures.at("Tally").Description, c.procDescription);
    }
    ASSERT_EQ(d.Events.size(), 1u);
    EXPECT_EQ(d.Events.at("Nightly").Schedule.Interval, 1);
    EXPECT_EQ(d.Events.at("Nightly").Schedule.DayOfWeek, 6);
    EXPECT_EQ(d.Events.at("Nightly").LastRun, Sample().LastRun);
    EXPECT_EQ(d.Server.BlockedAddresses, std::vector<std::string>{"10.0.0.*"});
  }
}

TEST_F(ConfigFileTest, EveryWriteKeepsThePreviousContentAsTheBackup) {
  auto config = NewConfig();
  // With no file present the read does not throw, and the first AddUser writes the store. Because
  // there was no earlier content, no backup is made.
  config->ReadFromFile();
  ASSERT_TRUE(config->AddUser("First", "1", "", false, 1));
  Bytes first = configtest::ReadFileBytes(FFile);
  EXPECT_FALSE(std::filesystem::exists(FDir.File("dbsrvr.scb")));
  ASSERT_TRUE(config->AddUser("Second", "2", "", false, 1));
  Bytes second = configtest::ReadFileBytes(FFile);
  EXPECT_NE(first, second);
  // The second write moved the first file's exact bytes to the backup before writing the new
  // content.
  EXPECT_EQ(configtest::ReadFileBytes(FDir.File("dbsrvr.scb")), first);
  // No temporary file is left beside them.
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"dbsrvr.scb", "dbsrvr.scf"}));

  // The backup is a store of its own: it holds the state before the last change.
  std::filesystem::copy_file(FDir.File("dbsrvr.scb"), FDir.File("old.scf"));
  // A separate configuration reads a copy of the backup and finds First but not Second.
  TConfiguration old(FScope.Engine());
  old.SetFileName(FDir.File("old.scf"));
  old.ApplyPassword(Password);
  old.ReadFromFile();
  std::string pw, description;
  bool admin = false;
  uint16_t limit = 0;
  EXPECT_TRUE(old.GetUser("First", pw, description, admin, limit));
  EXPECT_FALSE(old.GetUser("Second", pw, description, admin, limit));
}

// After the password is reapplied in another case, the file written still reads with the original
// lowercase password, so the key did not change.
TEST_F(ConfigFileTest, APasswordDifferingOnlyInCaseKeepsTheKey) {
  {
    auto config = NewConfig("quorlintexa");
    config->ApplyPassword("QUORLINTEXA");
    config->ReadFromFile();
    ASSERT_TRUE(config->AddUser("Bob", "pw", "", false, 1));
  }
  auto config = NewConfig("quorlintexa");
  EXPECT_NO_THROW(config->ReadFromFile());
  EXPECT_TRUE(config->LoginUser("Bob", "pw"));
}

// Stores that must keep the server from starting, and must never be written over.
TEST_F(ConfigFileTest, AnUnusableStoreIsRefusedAndLeftUntouched) {
  // Each damaged store below starts from a valid one. flipped toggles the lowest bit of one byte,
  // and withVersion overwrites the eight version bytes.
  Bytes good = configtest::StoreFile(HandBody(43500), 43500, Password);
  auto flipped = [&good](size_t at) {
    Bytes b = good;
    b[at] ^= 0x01;
    return b;
  };
  auto withVersion = [&good](int64_t version) {
    Bytes b = good;
    for (int i = 0; i < 8; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint64_t>(version) >> (8 * i));
    return b;
  };
  // Wraps a bad body in valid compression and ciphering, so only the parsing of the body can fail.
  auto plainStore = [](const Bytes& body) { return configtest::StoreFile(body, 43500, Password); };
  Bytes extra = HandBody(43500);
  extra.push_back(0);
  Bytes cut = HandBody(43500);
  cut.resize(cut.size() - 3);
  // Mostly empty sections followed by a count of INT_MAX; negativeLength gives a count of 1 and
  // then a string length of -4.
  Bytes hugeCount = BodyBytes().I32(0).I32(0).U8(0).U16(1).U16(1).U16(1).U16(1).U16(1).Str("").I32(INT_MAX).B;
  Bytes negativeLength = BodyBytes().I32(1).I32(-4).B;

  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"a flipped byte at offset 8", flipped(8)},
      {"a flipped byte in the middle", flipped(good.size() / 2)},
      {"a flipped last byte", flipped(good.size() - 1)},
      {"another password", configtest::StoreFile(HandBody(43500), 43500, "another")},
      {"the default password", configtest::StoreFile(HandBody(43500), 43500, "quorlintexa")},
      {"a version before 4.00", withVersion(39900)},
      {"a version after 4.35", withVersion(43501)},
      {"seven bytes", Bytes(good.begin(), good.begin() + 7)},
      {"a version and no body", Bytes(good.begin(), good.begin() + 8)},
      {"half of the file", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))},
      {"an empty file", Bytes()},
      {"a byte after the last section", plainStore(extra)},
      {"a body cut inside the events", plainStore(cut)},
      {"a count past the body", plainStore(hugeCount)},
      {"a negative string length", plainStore(negativeLength)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder is emptied for each case, so the final listing shows only what this case left.
    std::filesystem::remove_all(FDir.Path());
    std::filesystem::create_directories(FDir.Path());
    configtest::WriteFileBytes(FFile, c.file);
    configtest::LogCollector log;
    TConfiguration config(FScope.Engine(), log.Function());
    config.SetFileName(FFile);
    config.ApplyPassword(Password);
    // Every case must throw EConfigStoreError and log the corruption line.
    EXPECT_THROW(config.ReadFromFile(), EConfigStoreError);
    EXPECT_TRUE(log.Has(lcError, "Configuration file corrupted or invalid"));
    // Nothing read from it, nothing defaulted: no Admin with the published password.
    EXPECT_FALSE(config.LoginUser("Admin", "QZHelpo"));
    // A change stays in memory; the store and its absent backup are left as they were.
    EXPECT_TRUE(config.AddUser("Intruder", "x", "", true, 1));
    // The change made in memory is never written: WriteToFile reports failure, the bytes are
    // unchanged and no backup appears.
    EXPECT_FALSE(config.WriteToFile());
    EXPECT_EQ(configtest::ReadFileBytes(FFile), c.file);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"dbsrvr.scf"});
  }
}

TEST_F(ConfigFileTest, AFolderInPlaceOfTheFileIsRefused) {
  // A directory at the store's path is refused on read, and no default Admin is left behind to log
  // in.
  std::filesystem::create_directories(FFile);
  auto config = NewConfig();
  EXPECT_THROW(config->ReadFromFile(), EConfigStoreError);
  EXPECT_FALSE(config->LoginUser("Admin", "QZHelpo"));
}

TEST_F(ConfigFileTest, AFailedWriteIsLoggedStaysDirtyAndIsRetriedByTheNextChange) {
  std::string folder = FDir.File("later");
  auto config = std::make_unique<TConfiguration>(FScope.Engine(), FLog.Function());
  config->SetFileName(folder + "/dbsrvr.scf");
  config->ApplyPassword(Password);
  // The folder does not exist yet, so the write fails. AddUser still returns true, the config
  // stays dirty, the error is logged and no folder is created.
  config->ReadFromFile();
  ASSERT_TRUE(config->AddUser("First", "1", "", false, 1));  // the change is made in memory
  EXPECT_TRUE(config->GetIsDirty());
  EXPECT_TRUE(FLog.Has(lcError, "Server could not save configuration file to disk - "));
  EXPECT_FALSE(std::filesystem::exists(folder));

  std::filesystem::create_directories(folder);
  // Once the folder exists, the next change writes the whole content, so a new read finds both
  // users.
  ASSERT_TRUE(config->AddUser("Second", "2", "", false, 1));
  EXPECT_FALSE(config->GetIsDirty());
  TConfiguration reread(FScope.Engine());
  reread.SetFileName(folder + "/dbsrvr.scf");
  reread.ApplyPassword(Password);
  reread.ReadFromFile();
  EXPECT_TRUE(reread.LoginUser("First", "1"));
  EXPECT_TRUE(reread.LoginUser("Second", "2"));
}

// Two holders of one store: a second cannot take it while the first has it, and a change another
// program made to the file is never written over by one that did not read it.
TEST_F(ConfigFileTest, TheStoreIsHeldByOneAndNeverWrittenOverUnreadChanges) {
  auto server = NewConfig();
  std::string reason;
  // The running server holds the store; a second holder is refused with the reason text checked
  // below.
  ASSERT_TRUE(server->HoldStore(reason)) << reason;
  server->ReadFromFile();
  ASSERT_TRUE(server->AddUser("First", "1", "", false, 1));

  auto offline = NewConfig();
  EXPECT_FALSE(offline->HoldStore(reason));
  EXPECT_EQ(reason, "the store " + FFile + " is in use by a running server");

  // A program that ignores the lock changes the file behind the holder's back.
  offline->ReadFromFile();
  ASSERT_TRUE(offline->AddUser("Eve", "e", "", true, 1));
  const Bytes changed = configtest::ReadFileBytes(FFile);
  // The holder's next change is not written over it: it is logged, and the holder stays dirty.
  ASSERT_TRUE(server->AddUser("Second", "2", "", false, 1));
  EXPECT_TRUE(server->GetIsDirty());
  EXPECT_EQ(configtest::ReadFileBytes(FFile), changed);
  bool logged = false;
  for (const auto& line : FLog.Lines())
    logged |= line.Text.find("was changed by another program since it was read") != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_FALSE(server->WriteToFile());

  // Released, the store can be held again, and what was read last is written from then on.
  server->ReleaseStore();
  // After release, a new holder reads offline's user Eve but not Second, which was never written,
  // and its own changes are written again.
  auto next = NewConfig();
  ASSERT_TRUE(next->HoldStore(reason)) << reason;
  next->ReadFromFile();
  std::string pw, description;
  bool admin = false;
  uint16_t limit = 0;
  EXPECT_TRUE(next->GetUser("Eve", pw, description, admin, limit));
  EXPECT_FALSE(next->GetUser("Second", pw, description, admin, limit));
  ASSERT_TRUE(next->AddUser("Third", "3", "", false, 1));
  EXPECT_FALSE(next->GetIsDirty());
}

}  // namespace
