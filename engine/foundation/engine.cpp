// The engine object's life (create, initialise, reset, destroy), its limits and lock-byte layout,
// the session list and the slot through which the process finds its engine.
#include "engine/foundation/engine.h"

#include "engine/foundation/filetable.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace trelsa {

// Lock-byte layout. Every region lies below its base, so the layout grows downward from the top
// of a file's address space, far above any stored data:
//
// | region (file)                       | first byte                           | length               |
// |-------------------------------------|--------------------------------------|----------------------|
// | lock-file slot list (lock file)     | FileLockByte - FileLockRange         | FileLockRange        |
// | transaction byte of table t         | TransLockByte - t                    | 1 (t = 1..4096)      |
// | database transaction range          | TransLockByte - TransLockRange       | TransLockRange       |
// | read/write range of table t         | ReadLockByte - t * ReadLockRange     | ReadLockRange        |
// | database transaction write range    | WriteLockByte - TransWriteLockRange  | TransWriteLockRange  |
// | record n (data file)                | RecordLockByte - n                   | 1                    |
// | table lock (data file)              | RecordLockByte - RecordLockRange     | RecordLockRange      |
// | semaphore n (data file)             | SemaphoreLockByte - n                | 1 (n = 1..1024)      |
//
// ReadLockByte, WriteLockByte and TransWriteLockByte are one value: a reader locks one byte of a
// table's range, a writer all of it, and the database write range covers all 4,096 tables' ranges.
namespace {

struct TLayoutLimits {
  int64_t MaximumFileSize;
  int32_t MaximumNumRecords;
  int64_t TopLockByte;  // FileLockByte and RecordLockByte
};

constexpr TLayoutLimits kSmallFiles{4000000000LL, 200000000, 4294967295LL};
constexpr TLayoutLimits kLargeFiles{128000000000LL, 1000000000, 9223372036854775807LL};

constexpr int64_t kLockRegionRange = 65535;  // file slots, a table's read/write range
constexpr int64_t kTransLockRange = 4096;    // one byte per table id
constexpr int64_t kSemaphoreLockRange = 1024;

std::atomic<TDataEngine*> gDataEngine{nullptr};
// Engine objects initialised and not yet reset. The file tables belong to the process: only the
// last of them to go empties them, so that an engine object that never started (a client's beside
// a server's, in tests and tools) leaves the files of the others alone.
std::atomic<int> gInitializedEngines{0};

// The server maker a linked-in server library installs for every engine of the process; a
// function-local object, so that it exists whatever order the libraries' initialisers run in.
std::mutex& DefaultServerMakerSection() {
  static std::mutex section;
  return section;
}
TDataServerFactory& DefaultServerMaker() {
  static TDataServerFactory maker;
  return maker;
}

TDataServerFactory DefaultDataServerFactory() {
  std::lock_guard<std::mutex> guard(DefaultServerMakerSection());
  return DefaultServerMaker();
}

}  // namespace

void TDataEngine::SetDefaultDataServerFactory(TDataServerFactory factory) {
  std::lock_guard<std::mutex> guard(DefaultServerMakerSection());
  DefaultServerMaker() = std::move(factory);
}

TDataEngine::TDataEngine() { SetSignature(DefaultSignature); }

TDataEngine::~TDataEngine() { Reset(); }

void TDataEngine::SetSignature(const std::string& value) {
  FSignature = value;
  FSignatureDigest = MD5String(value);
}

void TDataEngine::Initialize(const std::string& lockFile, const TServerSettings& server) {
  // The engine's owner activates it once; a repeated call must not rebuild what sessions use.
  if (FInitialized) return;
  try {
    PopulateLocales();
    RegisterLocaleCollation();
    FCollationRegistered = true;
    {
      std::lock_guard<std::mutex> guard(FRandomSection);
      FRandom.seed(static_cast<std::mt19937::result_type>(
          std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    }
    FIsWindows95 = false;
    FLockFileName = lockFile;
    SetLimitsAndLayout();
    LoadFunctionDefinitions();
    if (FIsServer && !FServer) {
      TDataServerFactory maker = FDataServerFactory ? FDataServerFactory : DefaultDataServerFactory();
      if (!maker) {
        throw rtl::EDatabaseError(
            "No database server is available to this engine: the program does not link the server library "
            "(trelsa_server)");
      }
      FServer = maker(*this, server);
    }
  } catch (...) {
    FreeFunctionDefinitions();
    FreeLocales();
    throw;
  }
  FInitialized = true;
  ++gInitializedEngines;
}

void TDataEngine::SetLimitsAndLayout() {
  const TLayoutLimits& limits = FLargeFileSupport ? kLargeFiles : kSmallFiles;
  FMaximumFileSize = limits.MaximumFileSize;
  FMaximumNumRecords = limits.MaximumNumRecords;
  FFileLockByte = limits.TopLockByte;
  FRecordLockByte = limits.TopLockByte;
  FFileLockRange = kLockRegionRange;
  FTransLockRange = kTransLockRange;
  FReadLockRange = kLockRegionRange;
  FWriteLockRange = kLockRegionRange;
  FTransWriteLockRange = kTransLockRange * kLockRegionRange;
  FRecordLockRange = FMaximumNumRecords;
  FTransLockByte = FFileLockByte - FFileLockRange;
  FReadLockByte = FTransLockByte - FTransLockRange;
  FWriteLockByte = FTransLockByte - FTransLockRange;
  FTransWriteLockByte = FTransLockByte - FTransLockRange;
  FSemaphoreLockByte = FRecordLockByte - FRecordLockRange;
  FSemaphoreLockRange = kSemaphoreLockRange;
}

void TDataEngine::Reset() {
  // The server first: its sessions close engine sessions of the list below.
  FServer.reset();
  FreeDataSessions();
  FreeFunctionDefinitions();
  // Memory databases live in the file tables: the last engine's reset ends them, with every file
  // object.
  if (FInitialized && --gInitializedEngines == 0) GetFileTable().Reset();
  FreeLocales();
  FInitialized = false;
}

void TDataEngine::FreeDataSessions() {
  // Last first: later sessions may lean on earlier ones. Each is taken out of the list under the
  // section and freed outside it, so a session that calls back into the engine while it closes
  // never sees itself half-destroyed in the list.
  for (;;) {
    std::unique_ptr<IEngineSession> closing;
    {
      std::lock_guard<TCriticalSection> guard(FDataSessionSection);
      if (FDataSessionList.empty()) break;
      closing = std::move(FDataSessionList.back());
      FDataSessionList.pop_back();
    }
  }
}

void TDataEngine::FreeLocales() {
  if (FCollationRegistered) {
    // The collation is the process's too: it stays while another engine runs.
    if (gInitializedEngines.load() == 0) UnregisterLocaleCollation();
    FCollationRegistered = false;
  }
  std::lock_guard<std::mutex> guard(FLocaleListLock);
  FLocaleList.clear();
  FLocaleListWanted = false;
}

int32_t TDataEngine::Random(int32_t range) {
  if (range < 1) return 0;
  std::lock_guard<std::mutex> guard(FRandomSection);
  return std::uniform_int_distribution<int32_t>(0, range - 1)(FRandom);
}

bool TDataEngine::ValidVersion(uint8_t versionByte) { return versionByte <= 6; }

std::string TDataEngine::VersionToStr(uint8_t versionByte) {
  static const char* const kVersions[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  return ValidVersion(versionByte) ? kVersions[versionByte] : std::string();
}

IEngineSession* TDataEngine::StartDataSession() {
  if (!FDataSessionFactory) throw rtl::EDatabaseError("No session maker is registered with the engine");
  std::lock_guard<TCriticalSection> guard(FDataSessionSection);
  std::unique_ptr<IEngineSession> session = FDataSessionFactory(*this);
  if (!session) throw rtl::EDatabaseError("The session maker created no session");
  FDataSessionList.push_back(std::move(session));
  return FDataSessionList.back().get();
}

void TDataEngine::CloseDataSession(IEngineSession* value) {
  std::unique_ptr<IEngineSession> closing;
  {
    std::lock_guard<TCriticalSection> guard(FDataSessionSection);
    for (auto it = FDataSessionList.begin(); it != FDataSessionList.end(); ++it) {
      if (it->get() == value) {
        closing = std::move(*it);
        FDataSessionList.erase(it);
        break;
      }
    }
  }
  // Freed outside the section: a closing session may call back into the engine.
  closing.reset();
}

size_t TDataEngine::GetDataSessionCount() const {
  std::lock_guard<TCriticalSection> guard(FDataSessionSection);
  return FDataSessionList.size();
}

TDataEngine* GetDataEngine() { return gDataEngine.load(std::memory_order_acquire); }

void PublishDataEngine(TDataEngine* engine) {
  if (engine == nullptr) {
    gDataEngine.store(nullptr, std::memory_order_release);
    return;
  }
  TDataEngine* expected = nullptr;
  if (!gDataEngine.compare_exchange_strong(expected, engine, std::memory_order_acq_rel) && expected != engine)
    throw rtl::EDatabaseError("The process already has an engine object");
}

TEngineInstanceScope::TEngineInstanceScope() : FEngine(std::make_unique<TDataEngine>()) {
  PublishDataEngine(FEngine.get());
}

TEngineInstanceScope::~TEngineInstanceScope() {
  if (GetDataEngine() == FEngine.get()) PublishDataEngine(nullptr);
  FEngine.reset();
}

}  // namespace trelsa
