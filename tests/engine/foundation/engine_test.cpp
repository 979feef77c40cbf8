// The engine object: defaults, signature, the limits and lock-byte layout of both file-size
// settings, initialise/reset cycles, the session list, the server object and the publishing seam.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "engine/foundation/engine.h"
#include "engine/foundation/localecompare.h"

using namespace trelsa;

// These values hold from construction, before any Initialize.
TEST(DataEngine, DefaultsAfterCreate) {
  TDataEngine engine;
  EXPECT_FALSE(engine.GetInitialized());
  EXPECT_FALSE(engine.GetIsServer());
  EXPECT_FALSE(engine.GetLargeFileSupport());
  EXPECT_EQ(engine.GetSignature(), "AGAIQX_WJO");
  EXPECT_TRUE(MD5DigestsEqual(engine.GetSignatureDigest(), MD5String("AGAIQX_WJO")));
  EXPECT_EQ(engine.GetLockFileName(), "trelsa.lck");
  // Both read zero before Initialize, because the layout is computed only there.
  EXPECT_EQ(engine.GetMaximumFileSize(), 0);
  EXPECT_EQ(engine.GetFileLockByte(), 0);
  std::vector<std::string> extensions = {
      engine.GetDataExtension(),        engine.GetIndexExtension(),        engine.GetBlobExtension(),
      engine.GetDataBackupExtension(),  engine.GetIndexBackupExtension(),  engine.GetBlobBackupExtension(),
      engine.GetDataUpgradeExtension(), engine.GetIndexUpgradeExtension(), engine.GetBlobUpgradeExtension(),
      engine.GetDataTempExtension(),    engine.GetIndexTempExtension(),    engine.GetBlobTempExtension()};
  // The temporary extensions repeat the main data, index and blob extensions.
  EXPECT_EQ(extensions, (std::vector<std::string>{".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk", ".dup", ".iup",
                                                  ".bup", ".dat", ".idx", ".blb"}));
  EXPECT_EQ(engine.GetMaxDataBufferSize(), 32768);
  EXPECT_EQ(engine.GetMaxIndexBufferSize(), 65536);
  EXPECT_EQ(engine.GetMaxBlobBufferSize(), 32768);
  EXPECT_EQ(engine.GetMaxDataBufferCount(), 8192);
  EXPECT_EQ(engine.GetMaxIndexBufferCount(), 8192);
  EXPECT_EQ(engine.GetMaxBlobBufferCount(), 8192);
  EXPECT_EQ(engine.GetFilterIndexThreshhold(), 1);
  EXPECT_EQ(engine.GetMaxReadLockCount(), 100);
  // All three lock kinds share the same default wait time and the same default retry count.
  for (uint16_t wait : {engine.GetReadLockWaitTime(), engine.GetWriteLockWaitTime(), engine.GetTransLockWaitTime()})
    EXPECT_EQ(wait, 3);
  for (uint16_t retries : {engine.GetReadLockRetries(), engine.GetWriteLockRetries(), engine.GetTransLockRetries()})
    EXPECT_EQ(retries, 32768);
  EXPECT_FALSE(engine.GetTempTablesInDataDirectory());
  EXPECT_EQ(engine.GetFunctionCount(), 0);
  EXPECT_TRUE(engine.GetLocaleList().empty());
}

TEST(DataEngine, SignatureDigestFollowsTheText) {
  TDataEngine engine;
  engine.SetSignature("");
  EXPECT_TRUE(MD5DigestsEqual(engine.GetSignatureDigest(), MD5Buffer("", 0)));
  engine.SetSignature("Orvex");
  EXPECT_EQ(engine.GetSignature(), "Orvex");
  EXPECT_TRUE(MD5DigestsEqual(engine.GetSignatureDigest(), MD5String("Orvex")));
}

// For each file-size setting a fresh engine is initialized, and all its layout values are compared
// in one check.
TEST(DataEngine, LockByteLayoutOfBothFileSizes) {
  struct Layout {
    int64_t MaximumFileSize, MaximumNumRecords, FileLockByte, RecordLockByte, FileLockRange, TransLockRange,
        ReadLockRange, WriteLockRange, TransWriteLockRange, RecordLockRange, TransLockByte, ReadLockByte,
        WriteLockByte, TransWriteLockByte, SemaphoreLockByte, SemaphoreLockRange;
    // The defaulted comparison lets a single check cover all sixteen values.
    bool operator==(const Layout&) const = default;
  };
  // In both layouts the bytes step down from FileLockByte. TransLockByte lies FileLockRange below
  // it (4294967295 - 65535 = 4294901760). The read, write and transaction-write bytes lie a
  // further TransLockRange below (4294897664). SemaphoreLockByte lies MaximumNumRecords below
  // FileLockByte. TransWriteLockRange is 65535 × 4096 = 268431360.
  const Layout small{4000000000LL, 200000000,     4294967295LL, 4294967295LL, 65535,        4096,
                     65535,        65535,         268431360,    200000000,    4294901760LL, 4294897664LL,
                     4294897664LL, 4294897664LL,  4094967295LL, 1024};
  // The large layout starts from the largest signed 64-bit value, keeps the same ranges and allows
  // 1000000000 records.
  const Layout large{128000000000LL,
                     1000000000,
                     9223372036854775807LL,
                     9223372036854775807LL,
                     65535,
                     4096,
                     65535,
                     65535,
                     268431360,
                     1000000000,
                     9223372036854710272LL,
                     9223372036854706176LL,
                     9223372036854706176LL,
                     9223372036854706176LL,
                     9223372035854775807LL,
                     1024};
  for (bool largeFiles : {false, true}) {
    TDataEngine engine;
    engine.SetLargeFileSupport(largeFiles);
    engine.Initialize("db.lck");
    Layout got{engine.GetMaximumFileSize(),     engine.GetMaximumNumRecords(), engine.GetFileLockByte(),
               engine.GetRecordLockByte(),      engine.GetFileLockRange(),     engine.GetTransLockRange(),
               engine.GetReadLockRange(),       engine.GetWriteLockRange(),    engine.GetTransWriteLockRange(),
               engine.GetRecordLockRange(),     engine.GetTransLockByte(),     engine.GetReadLockByte(),
               engine.GetWriteLockByte(),       engine.GetTransWriteLockByte(), engine.GetSemaphoreLockByte(),
               engine.GetSemaphoreLockRange()};
    EXPECT_TRUE(got == (largeFiles ? large : small)) << "large files " << largeFiles;
    EXPECT_EQ(engine.GetLockFileName(), "db.lck");
    // The lowest bytes in use lie above the largest file, so locks never cover stored data.
    int64_t lowestData = engine.GetSemaphoreLockByte() - engine.GetSemaphoreLockRange();
    int64_t lowestLockFile = engine.GetWriteLockByte() - engine.GetTransWriteLockRange();
    // Traced for small files: 4094967295 - 1024 = 4094966271 and 4294897664 - 268431360 =
    // 4026466304, both above the 4000000000 limit.
    EXPECT_EQ(lowestData, largeFiles ? 9223372035854774783LL : 4094966271LL);
    EXPECT_EQ(lowestLockFile, largeFiles ? 9223372036586274816LL : 4026466304LL);
    EXPECT_GT(lowestData, engine.GetMaximumFileSize());
    EXPECT_GT(lowestLockFile, engine.GetMaximumFileSize());
  }
}

// The layout is fixed inside Initialize, so turning on large files afterwards keeps 200000000
// records until a Reset and a new Initialize.
TEST(DataEngine, LayoutFollowsLargeFileSupportOnlyAtInitialize) {
  TDataEngine engine;
  engine.Initialize("trelsa.lck");
  engine.SetLargeFileSupport(true);
  EXPECT_EQ(engine.GetMaximumNumRecords(), 200000000);
  engine.Reset();
  engine.Initialize("trelsa.lck");
  EXPECT_EQ(engine.GetMaximumNumRecords(), 1000000000);
}

// Initialize builds the locale list and Reset empties it, and rebuilding gives the same count each
// time.
TEST(DataEngine, InitializeResetCycles) {
  TDataEngine engine;
  engine.Initialize("trelsa.lck");
  size_t locales = engine.GetLocaleList().size();
  ASSERT_GT(locales, 1u);
  EXPECT_TRUE(engine.GetInitialized());
  // A second Initialize without Reset changes nothing and raises nothing.
  engine.Initialize("other.lck");
  EXPECT_EQ(engine.GetLocaleList().size(), locales);
  EXPECT_EQ(engine.GetLockFileName(), "trelsa.lck");
  engine.Reset();
  EXPECT_FALSE(engine.GetInitialized());
  EXPECT_TRUE(engine.GetLocaleList().empty());
  engine.Initialize("trelsa.lck");
  EXPECT_EQ(engine.GetLocaleList().size(), locales);
  std::set<int32_t> ids;
  for (const auto& l : engine.GetLocaleList()) ids.insert(l->GetID());
  EXPECT_EQ(ids.size(), locales);  // no duplicates
}

// Version bytes 0 to 6 are valid and each maps to its text; 7 and 255 are invalid and give an
// empty string.
TEST(DataEngine, VersionBytes) {
  EXPECT_TRUE(TDataEngine::ValidVersion(0));
  EXPECT_TRUE(TDataEngine::ValidVersion(6));
  EXPECT_FALSE(TDataEngine::ValidVersion(7));
  const char* texts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  for (uint8_t v = 0; v <= 6; ++v) EXPECT_EQ(TDataEngine::VersionToStr(v), texts[v]);
  EXPECT_EQ(TDataEngine::VersionToStr(7), "");
  EXPECT_EQ(TDataEngine::VersionToStr(255), "");
}

namespace {

// A session that records the order in which sessions are freed.
class TTestSession : public IEngineSession {
 public:
  // The session keeps a pointer to the test's vector, which must outlive it. The destructor
  // appends the id, so the vector records which sessions were destroyed and in what order.
  TTestSession(int id, std::vector<int>* freed) : FId(id), FFreed(freed) {}
  ~TTestSession() override { FFreed->push_back(FId); }
  // The inside-engine flag is only stored and returned.
  bool GetInsideEngine() const override { return FInside; }
  void SetInsideEngine(bool value) override { FInside = value; }

 private:
  int FId;
  std::vector<int>* FFreed;
  bool FInside = false;
};

}  // namespace

// Sessions come only from the registered factory, so starting one before any factory is set
// raises.
TEST(DataEngine, SessionList) {
  std::vector<int> freed;
  TDataEngine engine;
  EXPECT_THROW(engine.StartDataSession(), rtl::EDatabaseError);  // no maker registered
  int next = 1;
  // next is captured by reference, so the three sessions get ids 1, 2 and 3 in the order they
  // start.
  engine.SetDataSessionFactory(
      [&](TDataEngine&) -> std::unique_ptr<IEngineSession> { return std::make_unique<TTestSession>(next++, &freed); });
  engine.Initialize("trelsa.lck");
  IEngineSession* s1 = engine.StartDataSession();
  IEngineSession* s2 = engine.StartDataSession();
  engine.StartDataSession();
  EXPECT_EQ(engine.GetDataSessionCount(), 3u);
  // Closing a listed session removes it and destroys it at once, so id 2 is recorded here.
  engine.CloseDataSession(s2);
  EXPECT_EQ(freed, std::vector<int>({2}));
  EXPECT_EQ(engine.GetDataSessionCount(), 2u);
  // A session no longer in the list is left alone.
  engine.CloseDataSession(s2);
  EXPECT_EQ(engine.GetDataSessionCount(), 2u);
  EXPECT_EQ(freed.size(), 1u);
  (void)s1;
  engine.Reset();  // frees the rest, last first
  // Reset frees the remaining sessions 1 and 3 in reverse start order, appending 3 and then 1.
  EXPECT_EQ(freed, std::vector<int>({2, 3, 1}));
  EXPECT_EQ(engine.GetDataSessionCount(), 0u);
}

namespace {

// Counts live instances through a shared integer, up on construction and down on destruction, so
// the test can see when the engine destroys its server.
class TTestServer : public IDataServer {
 public:
  explicit TTestServer(int* alive) : FAlive(alive) { ++*FAlive; }
  ~TTestServer() override { --*FAlive; }

 private:
  int* FAlive;
};

}  // namespace

TEST(DataEngine, ServerObjectLivesFromInitializeToReset) {
  int alive = 0;
  TServerSettings seen;
  TDataEngine engine;
  // The factory copies the settings it receives, so the test can check what Initialize passed
  // through.
  engine.SetDataServerFactory([&](TDataEngine&, const TServerSettings& settings) -> std::unique_ptr<IDataServer> {
    seen = settings;
    return std::make_unique<TTestServer>(&alive);
  });
  engine.Initialize("trelsa.lck");
  EXPECT_EQ(engine.GetServer(), nullptr);  // a client engine has none
  engine.Reset();

  // With IsServer set, Initialize with settings calls the factory and passes the settings on
  // unchanged.
  engine.SetIsServer(true);
  TServerSettings settings;
  settings.ServerName = "OVX";
  settings.ServerAdminPort = 22008;
  engine.Initialize("trelsa.lck", settings);
  ASSERT_NE(engine.GetServer(), nullptr);
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(seen.ServerName, "OVX");
  EXPECT_EQ(seen.ServerAdminPort, 22008);
  engine.Reset();
  EXPECT_EQ(engine.GetServer(), nullptr);
  // Reset destroys the server object, which brings the count back to zero.
  EXPECT_EQ(alive, 0);
}

// When the server factory throws during Initialize, the exception reaches the caller and the
// engine is left stopped: not initialized, with no locales and no published collation.
TEST(DataEngine, FailedInitializeLeavesTheEngineStopped) {
  TDataEngine engine;
  engine.SetIsServer(true);
  engine.SetDataServerFactory([](TDataEngine&, const TServerSettings&) -> std::unique_ptr<IDataServer> {
    throw rtl::Exception("port in use");
  });
  EXPECT_THROW(engine.Initialize("trelsa.lck"), rtl::Exception);
  EXPECT_FALSE(engine.GetInitialized());
  EXPECT_TRUE(engine.GetLocaleList().empty());
  EXPECT_EQ(GetLocaleCollation(), nullptr);
}

// The scope publishes its engine on construction and withdraws it on destruction. The first check
// needs no engine left published by an earlier test.
TEST(DataEngine, PublishedEngine) {
  ASSERT_EQ(GetDataEngine(), nullptr);
  {
    TEngineInstanceScope scope;
    EXPECT_EQ(GetDataEngine(), &scope.Engine());
    TDataEngine other;
    EXPECT_THROW(PublishDataEngine(&other), rtl::EDatabaseError);  // one engine per process
    EXPECT_EQ(GetDataEngine(), &scope.Engine());
    // Initializing here gives the engine a collation, so the final check shows that destroying the
    // engine withdraws it.
    scope.Engine().Initialize("trelsa.lck");
  }
  EXPECT_EQ(GetDataEngine(), nullptr);
  EXPECT_EQ(GetLocaleCollation(), nullptr);  // the destroyed engine withdrew its collation
}

// With 2000 draws from 16 values, every value is expected to appear. The chance that one never
// does is below 16 × (15/16)^2000, far too small to matter. Random(0) returns 0.
TEST(DataEngine, RandomStaysInRange) {
  TDataEngine engine;
  engine.Initialize("trelsa.lck");
  std::set<int32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    int32_t r = engine.Random(16);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 16);
    seen.insert(r);
  }
  EXPECT_EQ(seen.size(), 16u);
  EXPECT_EQ(engine.Random(0), 0);
}
