// The engine component as applications use it: every setting, event and operation of the component
// answers what the one engine instance behind it answers, and a second component sees the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/components/engineinstance.h"
#include "engine/components/session.h"
#include "engine/foundation/engineerror.h"
#include "engine/foundation/strutils.h"
#include "engine/foundation/textforms.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/sysutils.h"
#include "tests/engine/components/components_fixture.h"
#include "tests/support/temp_dir.h"

namespace trelsa::components::testing {
namespace {

using EngineComponentTest = ComponentsTest;
using TInst = TTRELSAEngineInstance;

// The exact messages carried by the component's EDatabaseError, compared as strings.
constexpr const char* kEngineActive = "Cannot perform this operation when the engine is active";
constexpr const char* kEngineInactive = "Cannot perform this operation when the engine is not active";

// The engine component kept by the fixture, dereferenced on the assumption that it exists.
TTRELSAEngine& Engine() { return *GetEngine(); }

// These overloads turn every getter's result into a string, so one TSetting type serves all
// settings.
std::string Text(const std::string& Value) { return Value; }
std::string Text(bool Value) { return Value ? "true" : "false"; }
template <typename T>
  requires(std::is_integral_v<T> || std::is_enum_v<T>)
std::string Text(T Value) {
  // Widening to int64 makes a uint8_t print as a number ("40"), not a character, and makes an enum
  // such as etServer print as "1".
  return std::to_string(static_cast<int64_t>(Value));
}

// Returns the message of an EDatabaseError, or "no error" when the call returns. Other exception
// types pass through to the test.
std::string DatabaseErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const db::EDatabaseError& e) {
    return e.what();
  }
  return "no error";
}

// Copies a string list into a vector so EXPECT_EQ can compare lists and print both on failure.
std::vector<std::string> Lines(const rtl::TStringList& List) {
  std::vector<std::string> out;
  for (int i = 0; i < List.Count(); ++i) out.push_back(List[i]);
  return out;
}

// One named setting: the value given through the component and what the instance keeps of it, read
// back through the instance's own accessor (by kind or from the server block where it has one).
struct TSetting {
  std::string Name;
  // Applies the row's test value through the component.
  std::function<void(TTRELSAEngine&)> Set;
  // Writes the component's current value back unchanged, which an active engine must accept.
  std::function<void(TTRELSAEngine&)> SetSame;
  std::function<std::string(const TTRELSAEngine&)> Get;
  // Reads the value kept by the instance, not the one kept by the component.
  std::function<std::string(const TInst&)> InstanceGet;
  // What both readers must report after Set. This can differ from the value given when the
  // instance adjusts it.
  std::string Stored;
  bool Frozen;  // refused while the engine is active
};

// Builds a row from the component's getter and setter member pointers. Value is captured by copy
// into the Set lambda, and Frozen defaults to true.
template <typename TValue, typename TGetResult, typename TSetArg, typename TInstanceGet>
TSetting Setting(std::string Name, TGetResult (TTRELSAEngine::*Get)() const, void (TTRELSAEngine::*Set)(TSetArg),
                 TValue Value, TInstanceGet InstanceGet, std::string Stored, bool Frozen = true) {
  return {std::move(Name),
          [Set, Value](TTRELSAEngine& e) { (e.*Set)(Value); },
          [Set, Get](TTRELSAEngine& e) { (e.*Set)((e.*Get)()); },
          [Get](const TTRELSAEngine& e) { return Text((e.*Get)()); },
          [InstanceGet](const TInst& i) { return Text(std::invoke(InstanceGet, i)); },
          std::move(Stored),
          Frozen};
}

// Reads the instance's file extension for one kind.
auto Extension(TInst::TExtensionKind Kind) {
  return [Kind](const TInst& i) { return i.GetTableExtension(Kind); };
}
// Reads one lock wait or retry setting from the instance.
auto Lock(TInst::TLockSetting Which) {
  return [Which](const TInst& i) { return i.GetLockSetting(Which); };
}
template <typename T>
auto Server(T TServerSettings::*Field) {
  return [Field](const TInst& i) { return i.GetServerSettings().*Field; };
}

std::vector<TSetting> Settings() {
  using E = TTRELSAEngine;
  using S = std::string;
  // Stored shows what the instance makes of each value. A data extension "dta" reads ".dta" while
  // ".ix" stays ".ix", a data buffer size of 100 reads 8192, and an index buffer count of 0 reads
  // 8. FilterRecordCounts is the one row with Frozen false.
  return {
      Setting("EngineType", &E::GetEngineType, &E::SetEngineType, etServer, &TInst::GetEngineType, "1"),
      Setting("EngineSignature", &E::GetEngineSignature, &E::SetEngineSignature, S("OTHER_SIG"),
              &TInst::GetEngineSignature, "OTHER_SIG"),
      Setting("LargeFileSupport", &E::GetLargeFileSupport, &E::SetLargeFileSupport, true, &TInst::GetLargeFileSupport,
              "true"),
      Setting("FilterRecordCounts", &E::GetFilterRecordCounts, &E::SetFilterRecordCounts, false,
              &TInst::GetFilterRecordCounts, "false", false),
      Setting("LockFileName", &E::GetLockFileName, &E::SetLockFileName, S("other.lck"), &TInst::GetLockFileName,
              "other.lck"),
      Setting("MaxTableDataBufferSize", &E::GetMaxTableDataBufferSize, &E::SetMaxTableDataBufferSize, 100,
              &TInst::GetMaxTableDataBufferSize, "8192"),
      Setting("MaxTableDataBufferCount", &E::GetMaxTableDataBufferCount, &E::SetMaxTableDataBufferCount, 1,
              &TInst::GetMaxTableDataBufferCount, "16"),
      Setting("MaxTableIndexBufferSize", &E::GetMaxTableIndexBufferSize, &E::SetMaxTableIndexBufferSize, 131072,
              &TInst::GetMaxTableIndexBufferSize, "131072"),
      Setting("MaxTableIndexBufferCount", &E::GetMaxTableIndexBufferCount, &E::SetMaxTableIndexBufferCount, 0,
              &TInst::GetMaxTableIndexBufferCount, "8"),
      Setting("MaxTableBlobBufferSize", &E::GetMaxTableBlobBufferSize, &E::SetMaxTableBlobBufferSize, 5,
              &TInst::GetMaxTableBlobBufferSize, "8192"),
      Setting("MaxTableBlobBufferCount", &E::GetMaxTableBlobBufferCount, &E::SetMaxTableBlobBufferCount, 5,
              &TInst::GetMaxTableBlobBufferCount, "32"),
      Setting("TableDataExtension", &E::GetTableDataExtension, &E::SetTableDataExtension, S("dta"),
              Extension(TInst::ekData), ".dta"),
      Setting("TableIndexExtension", &E::GetTableIndexExtension, &E::SetTableIndexExtension, S(".ix"),
              Extension(TInst::ekIndex), ".ix"),
      Setting("TableBlobExtension", &E::GetTableBlobExtension, &E::SetTableBlobExtension, S("bl"),
              Extension(TInst::ekBlob), ".bl"),
      Setting("TableDataBackupExtension", &E::GetTableDataBackupExtension, &E::SetTableDataBackupExtension, S("dat"),
              Extension(TInst::ekDataBackup), ".dat"),
      Setting("TableIndexBackupExtension", &E::GetTableIndexBackupExtension, &E::SetTableIndexBackupExtension,
              S("ib"), Extension(TInst::ekIndexBackup), ".ib"),
      Setting("TableBlobBackupExtension", &E::GetTableBlobBackupExtension, &E::SetTableBlobBackupExtension, S("bb"),
              Extension(TInst::ekBlobBackup), ".bb"),
      Setting("TableDataUpgradeExtension", &E::GetTableDataUpgradeExtension, &E::SetTableDataUpgradeExtension,
              S("du"), Extension(TInst::ekDataUpgrade), ".du"),
      Setting("TableIndexUpgradeExtension", &E::GetTableIndexUpgradeExtension, &E::SetTableIndexUpgradeExtension,
              S("iu"), Extension(TInst::ekIndexUpgrade), ".iu"),
      Setting("TableBlobUpgradeExtension", &E::GetTableBlobUpgradeExtension, &E::SetTableBlobUpgradeExtension,
              S("bu"), Extension(TInst::ekBlobUpgrade), ".bu"),
      Setting("TableDataTempExtension", &E::GetTableDataTempExtension, &E::SetTableDataTempExtension, S("dt"),
              Extension(TInst::ekDataTemp), ".dt"),
      Setting("TableIndexTempExtension", &E::GetTableIndexTempExtension, &E::SetTableIndexTempExtension, S("it"),
              Extension(TInst::ekIndexTemp), ".it"),
      Setting("TableBlobTempExtension", &E::GetTableBlobTempExtension, &E::SetTableBlobTempExtension, S("bt"),
              Extension(TInst::ekBlobTemp), ".bt"),
      Setting("CreateTempTablesInDatabase", &E::GetCreateTempTablesInDatabase, &E::SetCreateTempTablesInDatabase,
              true, &TInst::GetCreateTempTablesInDatabase, "true"),
      Setting("TableFilterIndexThreshhold", &E::GetTableFilterIndexThreshhold, &E::SetTableFilterIndexThreshhold,
              uint8_t{40}, &TInst::GetTableFilterIndexThreshhold, "40"),
      // Above 100 the old value stays.
      Setting("TableFilterIndexThreshhold above 100", &E::GetTableFilterIndexThreshhold,
              &E::SetTableFilterIndexThreshhold, uint8_t{150}, &TInst::GetTableFilterIndexThreshhold, "1"),
      Setting("TableReadLockWaitTime", &E::GetTableReadLockWaitTime, &E::SetTableReadLockWaitTime, uint16_t{11},
              Lock(TInst::lsReadWait), "11"),
      Setting("TableReadLockRetryCount", &E::GetTableReadLockRetryCount, &E::SetTableReadLockRetryCount,
              uint16_t{12}, Lock(TInst::lsReadRetries), "12"),
      Setting("TableWriteLockWaitTime", &E::GetTableWriteLockWaitTime, &E::SetTableWriteLockWaitTime, uint16_t{13},
              Lock(TInst::lsWriteWait), "13"),
      Setting("TableWriteLockRetryCount", &E::GetTableWriteLockRetryCount, &E::SetTableWriteLockRetryCount,
              uint16_t{14}, Lock(TInst::lsWriteRetries), "14"),
      Setting("TableTransLockWaitTime", &E::GetTableTransLockWaitTime, &E::SetTableTransLockWaitTime, uint16_t{15},
              Lock(TInst::lsTransWait), "15"),
      Setting("TableTransLockRetryCount", &E::GetTableTransLockRetryCount, &E::SetTableTransLockRetryCount,
              uint16_t{16}, Lock(TInst::lsTransRetries), "16"),
      Setting("TableMaxReadLockCount", &E::GetTableMaxReadLockCount, &E::SetTableMaxReadLockCount, uint16_t{7},
              &TInst::GetTableMaxReadLockCount, "7"),
      // 0 is ignored.
      Setting("TableMaxReadLockCount 0", &E::GetTableMaxReadLockCount, &E::SetTableMaxReadLockCount, uint16_t{0},
              &TInst::GetTableMaxReadLockCount, "100"),
      Setting("ServerName", &E::GetServerName, &E::SetServerName, S("SRV2"), Server(&TServerSettings::ServerName),
              "SRV2"),
      Setting("ServerDescription", &E::GetServerDescription, &E::SetServerDescription, S("second"),
              Server(&TServerSettings::ServerDescription), "second"),
      Setting("ServerMainAddress", &E::GetServerMainAddress, &E::SetServerMainAddress, S("127.0.0.2"),
              Server(&TServerSettings::ServerMainAddress), "127.0.0.2"),
      Setting("ServerMainPort", &E::GetServerMainPort, &E::SetServerMainPort, 22005,
              Server(&TServerSettings::ServerMainPort), "22005"),
      Setting("ServerMainThreadCacheSize", &E::GetServerMainThreadCacheSize, &E::SetServerMainThreadCacheSize, 3,
              Server(&TServerSettings::ServerMainThreadCacheSize), "3"),
      Setting("ServerAdminAddress", &E::GetServerAdminAddress, &E::SetServerAdminAddress, S("127.0.0.3"),
              Server(&TServerSettings::ServerAdminAddress), "127.0.0.3"),
      Setting("ServerAdminPort", &E::GetServerAdminPort, &E::SetServerAdminPort, 22006,
              Server(&TServerSettings::ServerAdminPort), "22006"),
      Setting("ServerAdminThreadCacheSize", &E::GetServerAdminThreadCacheSize, &E::SetServerAdminThreadCacheSize, 4,
              Server(&TServerSettings::ServerAdminThreadCacheSize), "4"),
      Setting("ServerEncryptedOnly", &E::GetServerEncryptedOnly, &E::SetServerEncryptedOnly, true,
              Server(&TServerSettings::ServerEncryptedOnly), "true"),
      Setting("ServerEncryptionPassword", &E::GetServerEncryptionPassword, &E::SetServerEncryptionPassword,
              S("encPw"), Server(&TServerSettings::ServerEncryptionPassword), "encPw"),
      Setting("ServerConfigFileName", &E::GetServerConfigFileName, &E::SetServerConfigFileName, S("other.scf"),
              Server(&TServerSettings::ServerConfigFileName), "other.scf"),
      Setting("ServerConfigPassword", &E::GetServerConfigPassword, &E::SetServerConfigPassword, S("cfgPw"),
              Server(&TServerSettings::ServerConfigPassword), "cfgPw"),
  };
}

TEST_F(EngineComponentTest, EachSettingReachesTheInstanceAndEveryComponent) {
  for (const TSetting& s : Settings()) {
    SCOPED_TRACE(s.Name);
    // Every row starts from a new instance with the defaults.
    finalize();
    initialize();
    s.Set(Engine());
    EXPECT_EQ(s.InstanceGet(*GetEngineInstance()), s.Stored);
    EXPECT_EQ(s.Get(Engine()), s.Stored);
    // A component made after the change still reads the new value, because the value lives in the
    // one instance.
    TTRELSAEngine second(nullptr);
    EXPECT_EQ(s.Get(second), s.Stored);
  }
}

TEST_F(EngineComponentTest, AnActiveEngineRefusesNewValuesButNotTheSameOnes) {
  // This loop does not reinitialize, so all rows act on one instance.
  Engine().SetActive(true);
  ASSERT_TRUE(GetEngineInstance()->GetActive());
  for (const TSetting& s : Settings()) {
    SCOPED_TRACE(s.Name);
    const std::string before = s.InstanceGet(*GetEngineInstance());
    // Writing back the current value must not raise, even for frozen settings.
    EXPECT_EQ(DatabaseErrorOf([&] { s.SetSame(Engine()); }), "no error");
    if (s.Frozen) {
      // A frozen setting refuses a new value with the active message and keeps what it had.
      EXPECT_EQ(DatabaseErrorOf([&] { s.Set(Engine()); }), kEngineActive);
      EXPECT_EQ(s.InstanceGet(*GetEngineInstance()), before);
    } else {
      s.Set(Engine());
      EXPECT_EQ(s.InstanceGet(*GetEngineInstance()), s.Stored);
    }
  }
  EXPECT_TRUE(Engine().GetActive());
  Engine().SetActive(false);
  EXPECT_FALSE(GetEngineInstance()->GetActive());
}

TEST_F(EngineComponentTest, VersionAndFunctionsAreTheInstances) {
  EXPECT_EQ(Engine().GetEngineVersion(), GetEngineInstance()->GetEngineVersion());
  // Setting the version has no effect, and the component keeps answering the instance's own
  // version.
  Engine().SetEngineVersion("9.9");
  EXPECT_EQ(Engine().GetEngineVersion(), "4.35 Build 1");

  TTRELSAFunctions declared;
  declared.CreateFunction(db::ftInteger, "TWICE")->GetParams().CreateFunctionParam(db::ftInteger);
  // The declared functions are copied into the instance's collection. The component then hands out
  // that collection itself, so both addresses match.
  Engine().SetFunctions(declared);
  TTRELSAFunctions& held = GetEngineInstance()->GetEngineFunctions().GetFunctions();
  EXPECT_EQ(&Engine().GetFunctions(), &held);
  ASSERT_EQ(held.GetCount(), 1);
  EXPECT_EQ(held.GetItem(0)->GetName(), "TWICE");
  EXPECT_EQ(held.GetItem(0)->GetParams().GetCount(), 1);
  TTRELSAEngine second(nullptr);
  // A second component finds the function by name without regard to case.
  EXPECT_NE(second.GetFunctions().FindFunction("twice"), nullptr);
}

// One event: a counting handler assigned through the component, then raised the way the engine
// raises it (through the instance's field, or through the engine's hook for the events whose hook
// is set on assignment).
struct TEventCase {
  std::string Name;
  // Installs a handler that counts its calls in the given counter.
  std::function<void(TTRELSAEngine&, int&)> Assign;
  std::function<void(TTRELSAEngine&)> Clear;
  std::function<bool(const TTRELSAEngine&)> Assigned;
  // Fires the event the way the engine would, through the instance.
  std::function<void(TInst&)> Raise;
};

// The counting lambda takes any arguments, so one template fits every event signature. Clear
// assigns nullptr, and Assigned tests the handler's conversion to bool.
template <typename TEvent>
TEventCase Event(std::string Name, const TEvent& (TTRELSAEngine::*Get)() const, void (TTRELSAEngine::*Set)(TEvent),
                 std::function<void(TInst&)> Raise) {
  return {std::move(Name),
          [Set](TTRELSAEngine& e, int& Calls) { (e.*Set)(TEvent([&Calls](auto&&...) { ++Calls; })); },
          [Set](TTRELSAEngine& e) { (e.*Set)(nullptr); },
          [Get](const TTRELSAEngine& e) { return static_cast<bool>((e.*Get)()); },
          std::move(Raise)};
}

std::vector<TEventCase> Events() {
  using E = TTRELSAEngine;
  // Raises a trigger field of the instance with table name "t" and null session, database and
  // record.
  auto trigger = [](TInst::TTriggerEvent TInst::*Field) {
    return [Field](TInst& i) { (i.*Field)(&i, nullptr, nullptr, "t", nullptr); };
  };
  // Raises an error field with a runtime_error and an action of daFail passed by reference.
  auto error = [](TInst::TErrorEvent TInst::*Field) {
    return [Field](TInst& i) {
      db::TDataAction action = db::daFail;
      (i.*Field)(&i, nullptr, nullptr, "t", nullptr, std::runtime_error("x"), action);
    };
  };
  return {
      Event("OnStartup", &E::GetOnStartup, &E::SetOnStartup, [](TInst& i) { i.OnStartup(&i); }),
      Event("OnShutdown", &E::GetOnShutdown, &E::SetOnShutdown, [](TInst& i) { i.OnShutdown(&i); }),
      Event("BeforeInsertTrigger", &E::GetBeforeInsertTrigger, &E::SetBeforeInsertTrigger,
            trigger(&TInst::BeforeInsertTrigger)),
      Event("AfterInsertTrigger", &E::GetAfterInsertTrigger, &E::SetAfterInsertTrigger,
            trigger(&TInst::AfterInsertTrigger)),
      Event("BeforeUpdateTrigger", &E::GetBeforeUpdateTrigger, &E::SetBeforeUpdateTrigger,
            trigger(&TInst::BeforeUpdateTrigger)),
      Event("AfterUpdateTrigger", &E::GetAfterUpdateTrigger, &E::SetAfterUpdateTrigger,
            trigger(&TInst::AfterUpdateTrigger)),
      Event("BeforeDeleteTrigger", &E::GetBeforeDeleteTrigger, &E::SetBeforeDeleteTrigger,
            trigger(&TInst::BeforeDeleteTrigger)),
      Event("AfterDeleteTrigger", &E::GetAfterDeleteTrigger, &E::SetAfterDeleteTrigger,
            trigger(&TInst::AfterDeleteTrigger)),
      Event("OnInsertError", &E::GetOnInsertError, &E::SetOnInsertError, error(&TInst::OnInsertError)),
      Event("OnUpdateError", &E::GetOnUpdateError, &E::SetOnUpdateError, error(&TInst::OnUpdateError)),
      Event("OnDeleteError", &E::GetOnDeleteError, &E::SetOnDeleteError, error(&TInst::OnDeleteError)),
      Event("StartTransactionTrigger", &E::GetStartTransactionTrigger, &E::SetStartTransactionTrigger,
            [](TInst& i) { i.StartTransactionTrigger(&i, nullptr, nullptr, nullptr); }),
      Event("CommitTrigger", &E::GetCommitTrigger, &E::SetCommitTrigger,
            [](TInst& i) { i.CommitTrigger(&i, nullptr, nullptr); }),
      Event("RollbackTrigger", &E::GetRollbackTrigger, &E::SetRollbackTrigger,
            [](TInst& i) { i.RollbackTrigger(&i, nullptr, nullptr); }),
      Event("OnServerStart", &E::GetOnServerStart, &E::SetOnServerStart, [](TInst& i) { i.OnServerStart(&i); }),
      Event("OnServerStop", &E::GetOnServerStop, &E::SetOnServerStop, [](TInst& i) { i.OnServerStop(&i); }),
      Event("OnServerLogEvent", &E::GetOnServerLogEvent, &E::SetOnServerLogEvent,
            [](TInst& i) { i.OnServerLogEvent(&i, TDataLogRecord{}); }),
      Event("OnServerLogCount", &E::GetOnServerLogCount, &E::SetOnServerLogCount,
            [](TInst& i) {
              int32_t count = 0;
              i.OnServerLogCount(&i, count);
            }),
      Event("OnServerLogRecord", &E::GetOnServerLogRecord, &E::SetOnServerLogRecord,
            [](TInst& i) {
              TDataLogRecord record{};
              i.OnServerLogRecord(&i, 1, record);
            }),
      Event("OnServerConnect", &E::GetOnServerConnect, &E::SetOnServerConnect,
            [](TInst& i) {
              void* data = nullptr;
              i.OnServerConnect(&i, false, "127.0.0.1", data);
            }),
      Event("OnServerReconnect", &E::GetOnServerReconnect, &E::SetOnServerReconnect,
            [](TInst& i) { i.OnServerReconnect(&i, false, "127.0.0.1", nullptr); }),
      Event("OnServerLogin", &E::GetOnServerLogin, &E::SetOnServerLogin,
            [](TInst& i) { i.OnServerLogin(&i, "u", nullptr); }),
      Event("OnServerLogout", &E::GetOnServerLogout, &E::SetOnServerLogout,
            [](TInst& i) {
              void* data = nullptr;
              i.OnServerLogout(&i, data);
            }),
      Event("OnServerDisconnect", &E::GetOnServerDisconnect, &E::SetOnServerDisconnect,
            [](TInst& i) { i.OnServerDisconnect(&i, nullptr, "127.0.0.1"); }),
      Event("OnServerScheduledEvent", &E::GetOnServerScheduledEvent, &E::SetOnServerScheduledEvent,
            [](TInst& i) {
              bool completed = false;
              i.OnServerScheduledEvent(&i, "e", completed);
            }),
      Event("OnServerProcedure", &E::GetOnServerProcedure, &E::SetOnServerProcedure,
            [](TInst& i) { i.GetEngineFunctions().OnServerProcedure(&i, nullptr, "p"); }),
      // Through the engine object: these reach the handler only when the hook was set.
      Event("OnCustomFunction", &E::GetOnCustomFunction, &E::SetOnCustomFunction,
            [](TInst& i) {
              int32_t size = 0;
              std::unique_ptr<uint8_t[]> result;
              // Called through the engine handle, so the handler runs only if assigning it set the
              // handle's hook.
              i.GetHandle().CustomFunction("F", 0, TParamDefinitions{}, nullptr, 6, 0, size, result);
            }),
      Event("OnTextIndexFilter", &E::GetOnTextIndexFilter, &E::SetOnTextIndexFilter,
            [](TInst& i) { i.GetHandle().TextIndexFilter("t", "f", "abc", 3); }),
      Event("OnTextIndexTokenFilter", &E::GetOnTextIndexTokenFilter, &E::SetOnTextIndexTokenFilter,
            [](TInst& i) {
              bool include = true;
              i.GetHandle().TextIndexTokenFilter("t", "f", "abc", include);
            }),
      Event("OnCompress", &E::GetOnCompress, &E::SetOnCompress,
            [](TInst& i) { i.GetHandle().Compress("abc", 3, 6); }),
      Event("OnDecompress", &E::GetOnDecompress, &E::SetOnDecompress,
            [](TInst& i) { i.GetHandle().Decompress("abc", 3, 100); }),
      Event("OnCryptoInit", &E::GetOnCryptoInit, &E::SetOnCryptoInit,
            [](TInst& i) { i.GetHandle().CryptoInit("key", 3); }),
      Event("OnEncryptBlock", &E::GetOnEncryptBlock, &E::SetOnEncryptBlock,
            [](TInst& i) {
              char block[8] = {};
              i.GetHandle().EncryptBlock(nullptr, block);
            }),
      Event("OnDecryptBlock", &E::GetOnDecryptBlock, &E::SetOnDecryptBlock,
            [](TInst& i) {
              char block[8] = {};
              i.GetHandle().DecryptBlock(nullptr, block);
            }),
      Event("OnCryptoReset", &E::GetOnCryptoReset, &E::SetOnCryptoReset,
            [](TInst& i) { i.GetHandle().CryptoReset(nullptr); }),
  };
}

// Each event is assigned through one component, seen and cleared through the other, and fired once
// through the instance. The first check on second relies on the previous row having been cleared.
TEST_F(EngineComponentTest, EachEventIsTheInstancesAndSetsTheEnginesHook) {
  TTRELSAEngine second(nullptr);
  for (const TEventCase& c : Events()) {
    SCOPED_TRACE(c.Name);
    int calls = 0;
    EXPECT_FALSE(c.Assigned(second));
    c.Assign(Engine(), calls);
    EXPECT_TRUE(c.Assigned(second));
    c.Raise(*GetEngineInstance());
    // One raise must reach the handler exactly once.
    EXPECT_EQ(calls, 1);
    c.Clear(second);
    EXPECT_FALSE(c.Assigned(Engine()));
  }
  // A cleared hook event leaves the engine's own behaviour: zlib compresses again.
  int calls = 0;
  // Assigning and then clearing must remove the hook from the handle and not leave a handler that
  // does nothing.
  Engine().SetOnCompress([&](TInst*, const void*, int32_t, uint8_t, TByteBuffer&) { ++calls; });
  Engine().SetOnCompress(nullptr);
  // With the hook gone, the handle's own compression returns data and the counting handler never
  // runs.
  EXPECT_FALSE(GetEngineInstance()->GetHandle().Compress("abc", 3, 6).empty());
  EXPECT_EQ(calls, 0);
}

TEST_F(EngineComponentTest, TheSessionListIsTheInstances) {
  TTRELSAEngineInstance& inst = *GetEngineInstance();
  TTRELSASession* def = GetDefaultSession();
  // At start only the default session exists. An empty name and "DEFAULT" both find it, and names
  // are matched without case.
  EXPECT_EQ(Engine().GetSessionCount(), 1);
  EXPECT_EQ(Engine().FindSession(""), def);
  EXPECT_EQ(Engine().FindSession("DEFAULT"), def);
  EXPECT_EQ(Engine().FindSession("Nope"), nullptr);

  // Opening a session creates it active and activates the engine. Opening it again under another
  // case returns the same session.
  TTRELSASession* x = Engine().OpenSession("Extra");  // freed with the instance
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(x->GetActive());
  EXPECT_TRUE(Engine().GetActive());
  EXPECT_EQ(Engine().OpenSession("EXTRA"), x);
  EXPECT_EQ(Engine().GetSessionCount(), inst.GetSessionCount());
  EXPECT_EQ(Engine().GetSessionCount(), 2);
  EXPECT_EQ(Engine().GetSession(0), def);
  EXPECT_EQ(Engine().GetSession(1), x);
  EXPECT_EQ(Engine().GetSessionByName("extra"), inst.GetSessionByName("extra"));
  // GetSessionByName raises for an unknown name, where FindSession returns nullptr.
  EXPECT_EQ(DatabaseErrorOf([] { Engine().GetSessionByName("Nope"); }), "Session name 'Nope' is not valid");
  rtl::TStringList viaComponent, viaInstance;
  // The stale entry must be replaced, so the component's list equals the instance's exactly.
  viaComponent.Add("stale");
  Engine().GetSessionNames(viaComponent);
  inst.GetSessionNames(viaInstance);
  EXPECT_EQ(Lines(viaComponent), (std::vector<std::string>{"Default", "Extra"}));
  EXPECT_EQ(Lines(viaComponent), Lines(viaInstance));

  // Removing takes the session off the instance's list without freeing it, so it can be added back
  // at position 1.
  Engine().RemoveSession(x);
  EXPECT_EQ(inst.FindSession("Extra"), nullptr);
  EXPECT_EQ(inst.GetSessionCount(), 1);
  Engine().AddSession(x);
  EXPECT_EQ(inst.GetSession(1), x);
  EXPECT_EQ(inst.FindSession(""), def);  // the default stays the first one

  // One set of session numbers, whichever side takes or frees one.
  const int32_t a = Engine().AllocSessionNumber();
  const int32_t b = inst.AllocSessionNumber();
  EXPECT_EQ(b, a + 1);
  Engine().FreeSessionNumber(a);
  EXPECT_EQ(inst.AllocSessionNumber(), a);
  Engine().FreeSessionNumber(-1);
  EXPECT_EQ(Engine().AllocSessionNumber(), b + 1);
}

TEST_F(EngineComponentTest, LocalesAnswerAsTheInstance) {
  TTRELSAEngineInstance& inst = *GetEngineInstance();
  // Valid, unknown and negative ids must give identical answers through both sides.
  for (int32_t id : {0, 1031, 1033, 12345, -1}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Engine().IsValidLocale(id), inst.IsValidLocale(id));
    EXPECT_EQ(Engine().ConvertIDToLocaleConstant(id), inst.ConvertIDToLocaleConstant(id));
  }
  // Names are tried in another case, unknown, and empty.
  for (const char* name : {"ANSI Standard", "german (germany)", "Klingon", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Engine().IsValidLocaleConstant(name), inst.IsValidLocaleConstant(name));
    EXPECT_EQ(Engine().ConvertLocaleConstantToID(name), inst.ConvertLocaleConstantToID(name));
  }
  // Lookup by name ignores case, and the id formats back with the stored spelling.
  EXPECT_EQ(Engine().ConvertIDToLocaleConstant(1031), "German (Germany)");
  EXPECT_EQ(Engine().ConvertLocaleConstantToID("german (germany)"), 1031);
  EXPECT_FALSE(Engine().IsValidLocaleConstant("Klingon"));
  rtl::TStringList viaComponent, viaInstance;
  Engine().GetLocaleNames(viaComponent);
  inst.GetLocaleNames(viaInstance);
  EXPECT_GT(viaComponent.Count(), 1);
  EXPECT_EQ(Lines(viaComponent), Lines(viaInstance));
}

TEST_F(EngineComponentTest, WordListAndTextIndexDefaultsAnswerAsTheInstance) {
  rtl::TStringList stopWords, instanceStopWords;
  std::string space, include, instanceSpace, instanceInclude;
  Engine().GetDefaultTextIndexParams(stopWords, space, include);
  GetEngineInstance()->GetDefaultTextIndexParams(instanceStopWords, instanceSpace, instanceInclude);
  // The default stop-word list has 22 entries, and the space characters include a blank.
  EXPECT_EQ(stopWords.Count(), 22);
  EXPECT_EQ(Lines(stopWords), Lines(instanceStopWords));
  EXPECT_EQ(space, instanceSpace);
  EXPECT_EQ(include, instanceInclude);
  ASSERT_NE(space.find(' '), std::string::npos);

  // Pairs each word with the integer stored in its Objects slot, so counts can be compared.
  auto words = [](const TTRELSAStringList& l) {
    std::vector<std::pair<std::string, intptr_t>> out;
    for (int i = 0; i < l.Count(); ++i) out.emplace_back(l[i], reinterpret_cast<intptr_t>(l.Objects(i)));
    return out;
  };
  // No active engine needed.
  TTRELSAStringList viaComponent, viaInstance;
  // "apple Pie, apple PIE" gives two words with 2 each: PIE is counted under "Pie", the spelling
  // seen first.
  Engine().BuildWordList("notes", "body", "apple Pie, apple PIE", viaComponent, space, include, true, false);
  GetEngineInstance()->BuildWordList("notes", "body", "apple Pie, apple PIE", viaInstance, space, include, true,
                                     false);
  using TWords = std::vector<std::pair<std::string, intptr_t>>;
  EXPECT_EQ(words(viaComponent), (TWords{{"apple", 2}, {"Pie", 2}}));
  EXPECT_EQ(words(viaComponent), words(viaInstance));
  EXPECT_FALSE(Engine().GetActive());
}

TEST_F(EngineComponentTest, TextFormsAreTheEnginesRoutines) {
  const TTRELSAEngine& e = Engine();
  const rtl::TDateTime leapDay = rtl::EncodeDate(2024, 2, 29);
  const rtl::TDateTime afternoon = rtl::EncodeTime(13, 5, 0, 0);
  const rtl::TDateTime withSeconds = rtl::EncodeTime(9, 5, 7, 250);
  struct TCase {
    const char* Name;
    std::string Component, Routine, Literal;
  };
  const TCase cases[] = {
      {"QuotedSQLStr", e.QuotedSQLStr("it's"), QuoteSQLString("it's"), "'it''s'"},
      {"DateToAnsiStr", e.DateToAnsiStr(leapDay), FormatAnsiDate(leapDay), "2024-02-29"},
      {"TimeToAnsiStr 12-hour", e.TimeToAnsiStr(afternoon, false), FormatAnsiTime(false, afternoon), "01:05 PM"},
      {"TimeToAnsiStr military", e.TimeToAnsiStr(afternoon, true), FormatAnsiTime(true, afternoon), "13:05"},
      {"TimeToAnsiStr seconds", e.TimeToAnsiStr(withSeconds, true), FormatAnsiTime(true, withSeconds),
       "09:05:07.250"},
      {"DateTimeToAnsiStr", e.DateTimeToAnsiStr(leapDay + afternoon, false),
       FormatAnsiDateTime(false, leapDay + afternoon), "2024-02-29 01:05 PM"},
      {"DateTimeToAnsiStr military", e.DateTimeToAnsiStr(leapDay + afternoon, true),
       FormatAnsiDateTime(true, leapDay + afternoon), "2024-02-29 13:05"},
      {"BooleanToAnsiStr", e.BooleanToAnsiStr(true) + e.BooleanToAnsiStr(false),
       FormatAnsiBoolean(true) + FormatAnsiBoolean(false), "TrueFalse"},
      {"FloatToAnsiStr", e.FloatToAnsiStr(1.5), FormatAnsiFloat(1.5), "1.5"},
      {"CurrToAnsiStr", e.CurrToAnsiStr(-500), FormatAnsiCurrency(-500), "-0.05"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Component, c.Routine);
    EXPECT_EQ(c.Component, c.Literal);
  }
  EXPECT_EQ(e.AnsiStrToDate("2024-02-29"), leapDay);
  // Times are fractions of a day, so the parse is compared within a tolerance, not exactly.
  EXPECT_NEAR(e.AnsiStrToTime("1:05 PM"), afternoon, 1e-12);
  EXPECT_NEAR(e.AnsiStrToDateTime("2024-02-29 13:05"), leapDay + afternoon, 1e-9);
  EXPECT_TRUE(e.AnsiStrToBoolean("tRUE"));
  EXPECT_FALSE(e.AnsiStrToBoolean("FALSE"));
  EXPECT_EQ(e.AnsiStrToFloat("2.25"), 2.25);
  EXPECT_EQ(e.AnsiStrToCurr("12.3456"), 123456);
  // Failures are the routines' own.
  EXPECT_THROW(e.AnsiStrToDate("2023-02-29"), rtl::EConvertError);
  EXPECT_THROW(e.AnsiStrToTime("24:00"), rtl::EConvertError);
  EXPECT_THROW(e.AnsiStrToBoolean("yes"), rtl::EConvertError);
}

// The component's administration of a server that runs in this process, on free loopback ports.
class EngineComponentAdminTest : public ComponentsTest {
 protected:
  // Ports of 0 leave the choice of free ports to the server, and the configuration file is kept in
  // the temp directory.
  void SetUp() override {
    ComponentsTest::SetUp();
    TTRELSAEngine& e = Engine();
    e.SetEngineType(etServer);
    e.SetServerName("INPROC");
    e.SetServerMainAddress("127.0.0.1");
    e.SetServerMainPort(0);
    e.SetServerAdminAddress("127.0.0.1");
    e.SetServerAdminPort(0);
    e.SetServerConfigFileName(Temp.File("inproc.scf"));
    // No call of our own: linking the server library is what gives a server engine its server.
  }

  // Holds the configuration file and the database folders for one test.
  testsupport::TempDir Temp;
};

TEST_F(EngineComponentAdminTest, RefusedWhileTheEngineIsInactive) {
  std::string s1, s2;
  bool b = false;
  uint16_t w = 0;
  rtl::TStringList list;
  const std::function<void()> operations[] = {
      [&] { Engine().GetServerUserNames(list); },
      [&] { Engine().GetServerUser("u", s1, s2, b, w); },
      [&] { Engine().AddServerUser("u", "p", "", false, 1); },
      [&] { Engine().DeleteServerUser("u"); },
      [&] { Engine().AddServerDatabase("d", "", Temp.Path().string()); },
      [&] { Engine().GetServerDatabase("d", s1, s2); },
      [&] { Engine().GetServerSessionCount(); },
      [&] { Engine().GetServerLogCount(); },
      [&] { Engine().StartMainServer(); },
  };
  // Each call, listing and changing alike, raises the inactive message, and none of them activates
  // the engine.
  for (const auto& op : operations) EXPECT_EQ(DatabaseErrorOf(op), kEngineInactive);
  EXPECT_FALSE(GetEngineInstance()->GetActive());
}

TEST_F(EngineComponentAdminTest, UsersDatabasesAndSessionsAnswerAsTheInstance) {
  TTRELSAEngineInstance& inst = *GetEngineInstance();
  // The server engine is activated, and both component and instance then answer server requests.
  Engine().SetActive(true);
  ASSERT_TRUE(inst.GetActive());

  // A new configuration may come with users of its own.
  rtl::TStringList viaComponent, viaInstance;
  Engine().GetServerUserNames(viaComponent);
  // Counts are taken relative to the users a new configuration already has.
  const int usersBefore = viaComponent.Count();
  Engine().AddServerUser("clerk", "clerkPw", "front desk", false, 3);
  Engine().AddServerUser("keeper", "keeperPw", "keeps it", true, 5);
  // The stale line must be replaced by the full user list.
  viaComponent.Add("stale");
  Engine().GetServerUserNames(viaComponent);
  inst.GetServerUserNames(viaInstance);
  EXPECT_EQ(Lines(viaComponent), Lines(viaInstance));
  EXPECT_EQ(viaComponent.Count(), usersBefore + 2);
  EXPECT_NE(viaComponent.IndexOf("clerk"), -1);
  EXPECT_NE(viaComponent.IndexOf("keeper"), -1);

  std::string password, description;
  // admin starts true so that reading false proves the value was written.
  bool admin = true;
  uint16_t maxConnections = 0;
  Engine().GetServerUser("clerk", password, description, admin, maxConnections);
  EXPECT_EQ(password, "clerkPw");
  EXPECT_EQ(description, "front desk");
  EXPECT_FALSE(admin);
  EXPECT_EQ(maxConnections, 3);

  Engine().DeleteServerUser("clerk");
  inst.GetServerUserNames(viaInstance);
  EXPECT_EQ(viaInstance.IndexOf("clerk"), -1);
  EXPECT_NE(viaInstance.IndexOf("keeper"), -1);
  EXPECT_EQ(viaInstance.Count(), usersBefore + 1);
  // The server's refusal comes back as the engine's error.
  EXPECT_THROW(Engine().DeleteServerUser("clerk"), ETRELSAEngineError);

  Engine().AddServerDatabase("MAIN", "main files", Temp.File("main"));
  std::string dbDescription, dbPath, instDescription, instPath;
  Engine().GetServerDatabase("MAIN", dbDescription, dbPath);
  inst.GetServerDatabase("MAIN", instDescription, instPath);
  EXPECT_EQ(dbDescription, "main files");
  EXPECT_EQ(dbDescription + "|" + dbPath, instDescription + "|" + instPath);
  // Only containment of "main" is checked for the path, not equality with the path that was given.
  EXPECT_NE(dbPath.find("main"), std::string::npos);
  Engine().GetServerDatabaseNames(viaComponent);
  EXPECT_EQ(Lines(viaComponent), (std::vector<std::string>{"MAIN"}));

  EXPECT_EQ(Engine().GetServerSessionCount(), inst.GetServerSessionCount());
  // No client has connected, so no sessions are counted.
  EXPECT_EQ(Engine().GetServerSessionCount(), 0);
}

}  // namespace
}  // namespace trelsa::components::testing
