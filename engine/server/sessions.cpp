// Server sessions, the session table and the session operations of the server.
#include "engine/server/sessions.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "engine/core/cursor/cursor.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/datetime.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/filetable.h"
#include "engine/foundation/localecompare.h"
#include "engine/foundation/strutils.h"
#include "engine/server/config.h"
#include "engine/sql/statement.h"
#include "platform/rtl/dateutils.h"

namespace trelsa {

namespace {

// The engine error raised when a session's lock cannot be taken within the wait.
constexpr uint16_t SessionLockError = 10243;

}  // namespace

rtl::TDateTime ServerLocalNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The milliseconds within the second come from the same instant as seconds, so the two agree.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  // localtime_r converts to local time without a shared static buffer, so concurrent calls do not
  // clash.
  localtime_r(&seconds, &local);
  // A TDateTime is the date part plus the time-of-day fraction, so the two encodings are added.
  return rtl::EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         rtl::EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms));
}

// ---- TBaseSession ----

TBaseSession::TBaseSession(TServerSessions& Owner) : FOwner(Owner) {
  // Both times start equal, and Connect moves FLastConnected on.
  FCreated = ServerLocalNow();
  FLastConnected = FCreated;
}

TBaseSession::~TBaseSession() {
  // Takes back the count that Connect added if the session is destroyed while still counted.
  if (FCountedConnected) FOwner.FConnectedCount.fetch_sub(1);
}

std::shared_ptr<TBaseThread> TBaseSession::GetThread() const {
  std::lock_guard<std::mutex> lock(FThreadSection);
  return FThread;
}

bool TBaseSession::GetConnected() const {
  std::lock_guard<std::mutex> lock(FThreadSection);
  // A session counts as connected when a thread is bound. The check runs under FThreadSection
  // because Connect and Disconnect change FThread under it.
  return FThread != nullptr;
}

bool TBaseSession::IsSameClient(const std::string& Process, int32_t Thread) const {
  std::lock_guard<std::mutex> lock(FThreadSection);
  // The process name compares without regard to case and the thread number exactly; together they
  // tell a reconnecting client from another one.
  return CompareTextNoCase(FUserProcess, Process) == 0 && FUserThread == Thread;
}

TLogClient TBaseSession::GetLogClient() const {
  TLogClient client;
  client.User = GetUserName();
  client.Session = GetHandle();
  // With no current address the last one is used, so a record about a disconnected session still
  // says where it was.
  client.Address = GetUserAddress().empty() ? GetLastAddress() : GetUserAddress();
  client.Encrypted = GetIsEncrypted();
  // Version and thread stay 0 when no connection is bound.
  if (std::shared_ptr<TBaseThread> thread = GetThread()) {
    client.Version = thread->GetClientVersion();
    client.Thread = thread->GetThreadID();
  }
  return client;
}

void TBaseSession::Connect(const std::shared_ptr<TBaseThread>& ConnectThread) {
  // The thread learns its session handle first, so later requests on it can name the session.
  ConnectThread->SetSessionHandle(GetHandle());
  FUserAddress = ConnectThread->GetClientAddress();
  FLastAddress = FUserAddress;
  FIsEncrypted = ConnectThread->GetClientEncrypted();
  FLastConnected = ServerLocalNow();
  // Read before the lock is taken. Only sessions that count in scans add to the connected count.
  const bool counts = IncludeInScans();
  std::lock_guard<std::mutex> lock(FThreadSection);
  FUserProcess = ConnectThread->GetClientProcess();
  FUserThread = ConnectThread->GetClientThread();
  FThread = ConnectThread;
  // Counted at most once, so a reconnect that replaces the thread leaves the count as it is.
  if (counts && !FCountedConnected) {
    FCountedConnected = true;
    FOwner.FConnectedCount.fetch_add(1);
  }
}

void TBaseSession::Disconnect() {
  std::shared_ptr<TBaseThread> thread = GetThread();
  // An anonymous session is logged out even without a connection. A named session with no
  // connection returns here without any display.
  if (FUserName.empty()) {
    DisplayLogout();
  } else {
    if (!thread) return;
    DisplayDisconnect();
  }
  if (!thread) return;
  thread->CloseConnection();
  FLastConnected = ServerLocalNow();
  thread->SetSessionHandle(0);
  // FLastAddress stays, so a dead session still shows where it last connected from.
  FUserAddress.clear();
  FIsEncrypted = false;
  std::lock_guard<std::mutex> lock(FThreadSection);
  FThread.reset();
  // Undoes the count taken in Connect, guarded by the same flag.
  if (FCountedConnected) {
    FCountedConnected = false;
    FOwner.FConnectedCount.fetch_sub(1);
  }
}

void TBaseSession::CancelProgress(const TBaseThread* Only) {
  std::lock_guard<std::mutex> lock(FThreadSection);
  // With Only set, a session bound to another thread is left alone, so a stale connection cannot
  // cut someone else's request.
  if (FThread && (Only == nullptr || FThread.get() == Only)) FThread->CloseConnection();
}

// ---- TServerSession ----

TServerSession::TServerSession(TServerSessions& Owner)
    : TBaseSession(Owner),
      FQueryStatements(MaxStatements, false),
      FDataCursors(MaxCursors, false),
      FOwnedCursors(static_cast<size_t>(MaxCursors) + 1, false),
      FUnsynchedCursors(static_cast<size_t>(MaxCursors) + 1, false) {
  // Each server session has its own engine session, which keeps its private files in the
  // configured temporary directory.
  TDataEngine& engine = Owner.GetEngine();
  FDataSession = static_cast<TDataSession*>(engine.StartDataSession());
  FDataSession->SetPrivateDirectory(Owner.GetConfiguration().GetTemporaryDirectory());
}

TServerSession::~TServerSession() { Release(); }

void TServerSession::Release() {
  // Release sets FDataSession to null at its end, so a second call, such as the destructor after
  // RemoveServerSession, does nothing.
  if (FDataSession == nullptr) return;
  // The client is leaving or being removed: nothing may be asked of it while the session lets go.
  FDataSession->CheckCallbacks(nullptr);
  // Cursors first (a statement's result is its statement's to free), then statements, then the
  // engine session with its databases: open transactions roll back, locks go.
  int32_t handle = 0;
  THandleObject* object = nullptr;
  std::vector<TDataCursor*> owned;
  // Only cursors the session owns are freed. The rest, such as a statement's result, are freed by
  // whatever owns them.
  while (FDataCursors.NextObject(handle, object))
    if (FOwnedCursors[static_cast<size_t>(handle)]) owned.push_back(static_cast<TDataCursor*>(object));
  // The table is cleared before any cursor is freed, so no entry points at freed memory even if a
  // Free raises.
  FDataCursors.ClearObjects();
  for (TDataCursor* cursor : owned) {
    try {
      TDataCursor::Free(cursor);
    } catch (const std::exception&) {
      // The engine session's close below frees what is left of the database.
    }
  }
  handle = 0;
  std::vector<TQueryStatement*> statements;
  while (FQueryStatements.NextObject(handle, object)) statements.push_back(static_cast<TQueryStatement*>(object));
  FQueryStatements.ClearObjects();
  for (TQueryStatement* statement : statements) {
    try {
      TQueryStatement::Free(statement);
    } catch (const std::exception&) {
    }
  }
  // FDataSession is set to null before the close, so nothing reaches the closing engine session
  // through this object.
  TDataSession* closing = FDataSession;
  FDataSession = nullptr;
  GetOwner().GetEngine().CloseDataSession(closing);
}

void TServerSession::Connect(const std::shared_ptr<TBaseThread>& ConnectThread) {
  TBaseSession::Connect(ConnectThread);
  // The engine session takes the address of each new connection.
  FDataSession->SetAddress(FUserAddress);
}

void TServerSession::Disconnect() {
  TBaseSession::Disconnect();
  // After Release there is no engine session left to update.
  if (FDataSession == nullptr) return;
  FDataSession->SetAddress(FUserAddress);
  // Nothing of the ended connection may be called back any more.
  if (!GetConnected()) FDataSession->CheckCallbacks(nullptr);
}

// The value ServerConnect returns is kept in FUserData, and the other Display calls pass it back
// to the engine.
void TServerSession::DisplayConnect() { FUserData = GetOwner().GetEngine().ServerConnect(FIsEncrypted, FUserAddress); }
void TServerSession::DisplayReconnect() {
  GetOwner().GetEngine().ServerReconnect(FIsEncrypted, FUserAddress, FUserData);
}
void TServerSession::DisplayLogin() { GetOwner().GetEngine().ServerLogin(FUserName, FUserData); }
void TServerSession::DisplayLogout() { GetOwner().GetEngine().ServerLogout(FUserData); }
void TServerSession::DisplayDisconnect() { GetOwner().GetEngine().ServerDisconnect(FUserData, FLastAddress); }

TDataDirectory* TServerSession::FindDataDirectory(int32_t Handle) const {
  // A linear search over the engine session's open databases. It returns null when none has the
  // handle.
  for (TDataDirectory* directory : FDataSession->GetDataDirectories())
    if (directory->GetHandle() == Handle) return directory;
  return nullptr;
}

int32_t TServerSession::AddDataCursor(TDataCursor* Cursor, bool Owned) {
  FDataCursors.AddObject(Cursor, false);
  // Both flag vectors are indexed by the cursor handle directly, which is why they have MaxCursors
  // + 1 entries. A new cursor starts synched.
  FOwnedCursors[static_cast<size_t>(Cursor->GetHandle())] = Owned;
  FUnsynchedCursors[static_cast<size_t>(Cursor->GetHandle())] = false;
  return Cursor->GetHandle();
}

bool TServerSession::GetServerSynched(int32_t CursorHandle) const {
  // Handles outside 1 to MaxCursors always count as synched, and no flag is ever stored for them.
  if (CursorHandle < 1 || CursorHandle > MaxCursors) return true;
  return !FUnsynchedCursors[static_cast<size_t>(CursorHandle)];
}

void TServerSession::SetServerSynched(int32_t CursorHandle, bool Value) {
  if (CursorHandle >= 1 && CursorHandle <= MaxCursors) FUnsynchedCursors[static_cast<size_t>(CursorHandle)] = !Value;
}

const std::string& TServerSession::GetStatementText(int32_t StatementHandle) const {
  static const std::string none;
  // A handle beyond the grown vector never had a text set, so it gives the empty text.
  if (StatementHandle < 1 || static_cast<size_t>(StatementHandle) >= FStatementTexts.size()) return none;
  return FStatementTexts[static_cast<size_t>(StatementHandle)];
}

void TServerSession::SetStatementText(int32_t StatementHandle, const std::string& Text) {
  if (StatementHandle < 1 || StatementHandle > MaxStatements) return;
  const auto at = static_cast<size_t>(StatementHandle);
  if (at >= FStatementTexts.size()) {
    // Clearing a text never grows the vector.
    if (Text.empty()) return;
    // Grown as statements come: most sessions have none, and a full table is 64 KB to clear.
    FStatementTexts.resize(std::min(std::max(at + 1, FStatementTexts.size() * 2), size_t{MaxStatements} + 1));
  }
  FStatementTexts[at] = Text;
}

void TServerSession::ForgetDirectoryMembers(TDataDirectory* Directory) {
  int32_t handle = 0;
  THandleObject* object = nullptr;
  std::vector<TQueryStatement*> statements;
  // Matches are collected first and removed afterwards, so the scan never walks a table it is
  // changing. Nothing is freed here; the statements and cursors only leave the session's tables.
  while (FQueryStatements.NextObject(handle, object)) {
    auto* statement = static_cast<TQueryStatement*>(object);
    if (statement->GetDataDirectory() == Directory) statements.push_back(statement);
  }
  for (TQueryStatement* statement : statements) {
    // The statement's result cursor leaves the table together with the statement.
    ForgetDataCursor(statement->GetResultTable());
    SetStatementText(statement->GetHandle(), std::string());
    FQueryStatements.RemoveObject(statement, false);
  }
  handle = 0;
  std::vector<TDataCursor*> cursors;
  while (FDataCursors.NextObject(handle, object)) {
    auto* cursor = static_cast<TDataCursor*>(object);
    if (cursor->GetDataDirectory() == Directory) cursors.push_back(cursor);
  }
  for (TDataCursor* cursor : cursors) ForgetDataCursor(cursor);
}

void TServerSession::RemoveDataCursor(TDataCursor* Cursor) {
  const int32_t handle = Cursor->GetHandle();
  // If the handle's slot now holds another cursor, or none, nothing happens.
  if (FDataCursors.FindObject(handle) != Cursor) return;
  const bool owned = FOwnedCursors[static_cast<size_t>(handle)];
  FOwnedCursors[static_cast<size_t>(handle)] = false;
  FDataCursors.RemoveObject(Cursor, false);
  // An owned cursor is freed only after it has left the table.
  if (owned) TDataCursor::Free(Cursor);
}

void TServerSession::ForgetDataCursor(TDataCursor* Cursor) {
  if (Cursor == nullptr) return;
  const int32_t handle = Cursor->GetHandle();
  // Same guard as RemoveDataCursor, but here the cursor is never freed.
  if (FDataCursors.FindObject(handle) != Cursor) return;
  FOwnedCursors[static_cast<size_t>(handle)] = false;
  FDataCursors.RemoveObject(Cursor, false);
}

TDataCursor* TServerSession::FindDataCursor(int32_t Handle) const {
  return static_cast<TDataCursor*>(FDataCursors.FindObject(Handle));
}

int32_t TServerSession::AddQueryStatement(TQueryStatement* Statement) {
  FQueryStatements.AddObject(Statement, false);
  return Statement->GetHandle();
}

void TServerSession::RemoveQueryStatement(TQueryStatement* Statement) {
  if (FQueryStatements.FindObject(Statement->GetHandle()) != Statement) return;
  // The result cursor leaves the table before the statement is freed, because freeing the
  // statement frees its result.
  ForgetDataCursor(Statement->GetResultTable());
  SetStatementText(Statement->GetHandle(), std::string());
  FQueryStatements.RemoveObject(Statement, false);
  TQueryStatement::Free(Statement);
}

TQueryStatement* TServerSession::FindQueryStatement(int32_t Handle) const {
  return static_cast<TQueryStatement*>(FQueryStatements.FindObject(Handle));
}

void TServerSession::CheckRight(TDataDirectory* DataDirectory, int Right) const {
  // The directory's server rights form a bit set. A missing bit raises the not-authorized error
  // naming the user and the database.
  if ((DataDirectory->GetServerRights() & RightBit(Right)) != 0) return;
  TErrorContext context;
  context.UserName = FUserName;
  context.DatabaseName = DataDirectory->GetName();
  GetOwner().GetEngine().RaiseError(TRELSA_REMOTENOTAUTH, context);
}

void TServerSession::CheckRead(TDataDirectory* D) const { CheckRight(D, drRead); }
void TServerSession::CheckInsert(TDataDirectory* D) const { CheckRight(D, drInsert); }
void TServerSession::CheckUpdate(TDataDirectory* D) const { CheckRight(D, drUpdate); }
void TServerSession::CheckDelete(TDataDirectory* D) const { CheckRight(D, drDelete); }
void TServerSession::CheckCreate(TDataDirectory* D) const { CheckRight(D, drCreate); }
void TServerSession::CheckAlter(TDataDirectory* D) const { CheckRight(D, drAlter); }
void TServerSession::CheckDrop(TDataDirectory* D) const { CheckRight(D, drDrop); }
void TServerSession::CheckRename(TDataDirectory* D) const { CheckRight(D, drRename); }
void TServerSession::CheckMaintain(TDataDirectory* D) const { CheckRight(D, drMaintain); }
void TServerSession::CheckBackup(TDataDirectory* D) const { CheckRight(D, drBackup); }
void TServerSession::CheckRestore(TDataDirectory* D) const { CheckRight(D, drRestore); }

void TServerSession::GetPathCallback(void* ClientData, const std::string& DataDirectoryName, std::string& Path) {
  auto* session = static_cast<TServerSession*>(ClientData);
  if (IsMemoryDirectory(DataDirectoryName)) {
    // Each client process has an in-memory database of its own.
    Path = session->FUserProcess;
    return;
  }
  // The configuration fills Path when the user may use the database. Otherwise the no-database
  // error is raised, naming the database.
  if (!session->GetOwner().GetConfiguration().CheckForDatabase(session->FUserName, DataDirectoryName, Path)) {
    TErrorContext context;
    context.DatabaseName = DataDirectoryName;
    session->GetOwner().GetEngine().RaiseError(TRELSA_REMOTENODB, context);
  }
}

void TServerSession::GetRightsCallback(void* ClientData, const std::string& DataDirectoryName, int32_t& Rights) {
  auto* session = static_cast<TServerSession*>(ClientData);
  if (IsMemoryDirectory(DataDirectoryName)) {
    // In-memory databases always grant the admin rights.
    Rights = TConfiguration::GetAdminRights();
    return;
  }
  Rights = session->GetOwner().GetConfiguration().GetDatabaseRights(session->FUserName, DataDirectoryName);
}

void TServerSession::CheckRightsCallback(void* ClientData, TDataDirectory* DataDirectory, uint8_t RightToCheck) {
  auto* session = static_cast<TServerSession*>(ClientData);
  // Rights codes above drRestore are not checked and pass.
  if (RightToCheck <= drRestore) session->CheckRight(DataDirectory, RightToCheck);
}

// ---- TServerSessions: the table ----

TServerSessions::TServerSessions(ISessionsHost& Host) : FHost(Host), FSessions(Capacity, true) {}

TServerSessions::~TServerSessions() { FreeSessions(); }

void TServerSessions::AddSession(TBaseSession* Session, bool AcquireLock) {
  std::unique_lock<std::shared_mutex> lock(FSessionsSection);
  // With AcquireLock set, the session enters the table already locked.
  FSessions.AddObject(Session, AcquireLock);
}

void TServerSessions::RemoveSession(TBaseSession* Session, bool ReleaseLock) {
  std::unique_lock<std::shared_mutex> lock(FSessionsSection);
  FSessions.RemoveObject(Session, ReleaseLock);
}

void TServerSessions::FreeSession(TBaseSession* Session, const std::string& FailureText, TLogEventType EventType) {
  // The details are copied before removal, so a failure in the removal or the delete can still be
  // logged with them instead of being raised.
  const std::string user = Session->GetUserName();
  const std::string address = Session->GetLastAddress();
  const int32_t handle = Session->GetHandle();
  try {
    RemoveSession(Session, true);
    delete Session;
  } catch (const std::exception& e) {
    TLogClient client;
    client.User = user;
    client.Address = address;
    client.Session = handle;
    LogEvent(lcError, EventType, FailureText + " [" + ExceptionMessage(e) + "]", client);
  }
}

void TServerSessions::LockSession(TBaseSession* Session, uint32_t WaitCount, uint32_t WaitTime) {
  // Raises the lock error with the session's handle when TryLockSession gives up.
  if (TryLockSession(Session, WaitCount, WaitTime)) return;
  TErrorContext context;
  context.SessionID = Session->GetHandle();
  GetEngine().RaiseError(SessionLockError, context);
}

bool TServerSessions::TryLockSession(TBaseSession* Session, uint32_t WaitCount, uint32_t WaitTime) {
  return FSessions.LockObject(Session, WaitCount, WaitTime);
}

void TServerSessions::UnlockSession(TBaseSession* Session) { FSessions.UnlockObject(Session); }

bool TServerSessions::FindSession(int32_t Handle, TBaseSession*& Session, int32_t UserThread,
                                  const std::string& UserProcess, bool CancelBusy, uint32_t WaitTime,
                                  uint32_t WaitCount, bool AcquireLock, bool MainPortOnly,
                                  const TBaseThread* BoundTo) {
  Session = nullptr;
  // Each try looks the handle up again under a fresh shared lock, because the session may have
  // been removed during the sleep.
  for (uint32_t tries = 0;;) {
    {
      // The session cannot leave the table, let alone be freed, while this shared lock is held.
      std::shared_lock<std::shared_mutex> lock(FSessionsSection);
      auto* found = static_cast<TBaseSession*>(FSessions.FindObject(Handle));
      if (found == nullptr || (MainPortOnly && !found->IncludeInScans())) return false;
      // A stale handle of a connection names another's session now: not its to lock or to cancel.
      if (BoundTo != nullptr && found->GetThread().get() != BoundTo) return false;
      if (!AcquireLock) {
        // Only for a caller that already holds the session's lock (a request nested in a callback
        // wait): nobody else can free it meanwhile.
        Session = found;
        return true;
      }
      // An empty UserProcess skips the same-client check.
      const bool sameClient = UserProcess.empty() || found->IsSameClient(UserProcess, UserThread);
      // A reconnect from another client never takes over a session.
      if (!sameClient) return false;
      // A single try with no wait. All waiting happens in this loop, so the shared lock is never
      // held while sleeping.
      if (FSessions.LockObject(found, 1, 0)) {
        Session = found;
        return true;
      }
      // Busy: a request of the session is running. Closing its connection makes it end at its
      // next socket step, so a hanging request cannot keep the session from being taken over or
      // removed.
      if (CancelBusy) found->CancelProgress(BoundTo);
    }
    // Raises after WaitCount failed tries. With WaitCount 3 and WaitTime 100, the caller sleeps
    // twice, about 200 ms in all, before the error.
    if (++tries >= WaitCount) {
      TErrorContext context;
      context.SessionID = Handle;
      GetEngine().RaiseError(SessionLockError, context);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(WaitTime));
  }
}

// Position moves only past sessions that are returned or skipped, so a busy session is tried again
// from the same place on the next round.
bool TServerSessions::NextSession(int32_t& Position, TBaseSession*& Session, uint32_t WaitTime, uint32_t WaitCount) {
  Session = nullptr;
  for (uint32_t tries = 0;;) {
    int32_t busy = 0;
    {
      std::shared_lock<std::shared_mutex> lock(FSessionsSection);
      int32_t position = Position;
      THandleObject* object = nullptr;
      for (;;) {
        if (!FSessions.NextObject(position, object)) {
          Position = position;
          return false;
        }
        auto* found = static_cast<TBaseSession*>(object);
        // Empty entries and sessions that stay out of scans are passed over without being locked.
        if (found == nullptr || !found->IncludeInScans()) continue;
        if (FSessions.LockObject(found, 1, 0)) {
          Position = position;
          Session = found;
          return true;
        }
        // Keeps the busy session's position so the error can report it as the session id.
        busy = position;
        break;
      }
    }
    if (++tries >= WaitCount) {
      TErrorContext context;
      context.SessionID = busy;
      GetEngine().RaiseError(SessionLockError, context);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(WaitTime));
  }
}

int32_t TServerSessions::GetSessionCount() {
  std::shared_lock<std::shared_mutex> lock(FSessionsSection);
  int32_t count = 0;
  int32_t position = 0;
  THandleObject* object = nullptr;
  while (FSessions.NextObject(position, object)) ++count;
  return count;
}

// ---- Main-port sessions ----


TServerSession* TServerSessions::AcquireServerSession(int32_t Handle, bool AcquireLock) {
  TBaseSession* found = nullptr;
  // No client check and no cancel, so only a session that frees up within the normal waits can be
  // had.
  if (!FindSession(Handle, found, 0, std::string(), false, LockWaitTime, LockWaitCount, AcquireLock)) return nullptr;
  auto* session = dynamic_cast<TServerSession*>(found);
  // A session of another kind is unlocked again and not handed out.
  if (session == nullptr && AcquireLock) UnlockSession(found);
  return session;
}

TServerSession* TServerSessions::ConnectServerSession(const std::shared_ptr<TBaseThread>& SessionThread) {
  auto session = std::make_unique<TServerSession>(*this);
  // The session is added already locked and returned to the caller still locked.
  AddSession(session.get(), true);
  TServerSession* s = session.release();
  try {
    // An empty user name marks the session as not yet logged in.
    s->SetUserName(std::string());
    TDataSession* engineSession = s->GetDataSession();
    // The engine session calls back into this server session for paths and rights, with the
    // session as client data.
    engineSession->SetGetPathCallback(s, TServerSession::GetPathCallback);
    engineSession->SetGetRightsCallback(s, TServerSession::GetRightsCallback);
    engineSession->SetCheckRightsCallback(s, TServerSession::CheckRightsCallback);
    s->Connect(SessionThread);
    s->DisplayConnect();
  } catch (...) {
    s->Disconnect();
    RemoveSession(s, true);
    delete s;
    throw;
  }
  return s;
}

TReconnectResult TServerSessions::ReconnectServerSession(const std::shared_ptr<TBaseThread>& SessionThread,
                                                          int32_t Handle, std::string& UserName,
                                                          const std::function<void(TServerSession&)>& Bound) {
  UserName.clear();
  // Handle 0 means the client has no session to resume.
  if (Handle == 0) return TReconnectResult::NotFound;
  TBaseSession* found = nullptr;
  // CancelBusy is true here, so a request still running on the old connection is cut and the
  // takeover can lock the session.
  if (!FindSession(Handle, found, SessionThread->GetClientThread(), SessionThread->GetClientProcess(), true,
                   LockWaitTime, LockWaitCount, true))
    return TReconnectResult::NotFound;
  auto* session = dynamic_cast<TServerSession*>(found);
  if (session == nullptr) {
    UnlockSession(found);
    return TReconnectResult::NotFound;
  }
  // Unlocks the session on every return below and when an exception leaves.
  struct TUnlock {
    TServerSessions* T;
    TBaseSession* S;
    ~TUnlock() { T->UnlockSession(S); }
  } unlock{this, session};
  UserName = session->GetUserName();
  // A session still bound to a connection is taken over without checking the per-user limit.
  if (std::shared_ptr<TBaseThread> old = session->GetThread()) {
    // A takeover: the old connection ends here, its count goes with the session.
    old->CloseConnection();
    old->SetSessionHandle(0);
  } else if (!UserName.empty() && !GetConfiguration().CheckUserMaxConnections(UserName)) {
    return TReconnectResult::UserLimit;
  }
  // The engine session's callbacks are pointed at the new thread before the connection is bound.
  session->GetDataSession()->CheckCallbacks(static_cast<TBaseThread*>(SessionThread.get()));
  session->Connect(SessionThread);
  session->DisplayReconnect();
  // Bound runs while the session is still locked and already bound to the new thread.
  if (Bound) Bound(*session);
  return TReconnectResult::Accepted;
}

void TServerSessions::LoginServerSession(TServerSession* Session, const std::string& User) {
  Session->SetUserName(User);
  // The engine session is named after the user and the handle. For example, user U on session 7
  // gives "U_7".
  Session->GetDataSession()->SetName(User + "_" + std::to_string(Session->GetHandle()));
  Session->GetDataSession()->SetUserName(User);
  Session->DisplayLogin();
}

bool TServerSessions::DisconnectServerSession(int32_t Handle, const TBaseThread* Thread) {
  if (Handle == 0) return false;
  TBaseSession* found = nullptr;
  // With MainPortOnly and Thread as BoundTo, only a main-port session bound to this connection is
  // found.
  if (!FindSession(Handle, found, 0, std::string(), true, LockWaitTime, LockWaitCount, true, true, Thread))
    return false;
  auto* session = dynamic_cast<TServerSession*>(found);
  std::shared_ptr<TBaseThread> bound = session != nullptr ? session->GetThread() : nullptr;
  // Only the connection the session is bound to ends it: after a takeover the old one has nothing
  // to say about the session any more.
  if (session == nullptr || (Thread != nullptr && bound.get() != Thread)) {
    UnlockSession(found);
    return false;
  }
  // The event is logged and the user's connection released only when a connection was bound.
  if (bound) {
    LogEvent(lcInformation, leDisconnect, "Connection closed", session->GetLogClient());
    if (!session->GetUserName().empty()) GetConfiguration().DisconnectUser(session->GetUserName());
  }
  session->Disconnect();
  // An anonymous session is freed. A logged-in session stays in the table without a connection, so
  // a reconnect can take it up until CheckDeadSessions removes it.
  if (session->GetUserName().empty()) {
    FreeSession(session, "Internal error removing session", leDisconnect);
  } else {
    UnlockSession(session);
  }
  return true;
}

bool TServerSessions::RemoveServerSession(int32_t Handle, const TBaseThread* Thread) {
  if (Handle == 0) return false;
  TBaseSession* found = nullptr;
  if (!FindSession(Handle, found, 0, std::string(), true, LockWaitTime, LockWaitCount, true, true, Thread))
    return false;
  auto* session = dynamic_cast<TServerSession*>(found);
  std::shared_ptr<TBaseThread> bound = session != nullptr ? session->GetThread() : nullptr;
  if (session == nullptr || (Thread != nullptr && bound.get() != Thread)) {
    UnlockSession(found);
    return false;
  }
  // The client details are taken before the session is cleared, so the log lines still name the
  // user and the address.
  const TLogClient client = session->GetLogClient();
  if (bound) {
    LogEvent(lcInformation, leDisconnect, "Connection closed", client);
    if (!session->GetUserName().empty()) {
      GetConfiguration().DisconnectUser(session->GetUserName());
      LogEvent(lcInformation, leLogout, "Logout", client);
    }
  } else if (!session->GetUserName().empty()) {
    // With no connection bound, only the session and the user are logged.
    TLogClient brief;
    brief.Session = client.Session;
    brief.User = client.User;
    LogEvent(lcInformation, leLogout, "Logout", brief);
  }
  // Cleared so that Disconnect below takes the anonymous path and tells the engine of the logout.
  session->SetUserName(std::string());
  // Its tables go before its connection closes: a client that sees the close (the logout's own,
  // which gets no other answer) or the administrator's answer may open them exclusively at once.
  session->Release();
  session->Disconnect();
  FreeSession(session, "Internal error removing session", leDisconnect);
  return true;
}

int32_t TServerSessions::GetServerSessionCount() {
  // Read whole under the shared lock: no session of the scan can be freed before it ends.
  std::shared_lock<std::shared_mutex> lock(FSessionsSection);
  int32_t count = 0;
  int32_t position = 0;
  THandleObject* object = nullptr;
  while (FSessions.NextObject(position, object))
    if (object != nullptr && static_cast<TBaseSession*>(object)->IncludeInScans()) ++count;
  return count;
}

bool TServerSessions::CheckMaxConnections() {
  // The comparison is strict. With a maximum of 10 and 10 sessions connected, no further
  // connection is allowed.
  return GetConnectedServerSessionCount() < static_cast<int32_t>(GetConfiguration().GetMaxConnections());
}

// SessionNum counts from 1 over sessions in scan order, and NextSession skips those outside scans.
bool TServerSessions::GetServerSessionInfo(int32_t SessionNum, TSessionInfo& Info) {
  int32_t position = 0;
  int32_t number = 0;
  TBaseSession* session = nullptr;
  // Locked while read, so that its strings do not change under the copy.
  while (NextSession(position, session, LockWaitTime, LockWaitCount)) {
    struct TUnlock {
      TServerSessions* T;
      TBaseSession* S;
      ~TUnlock() { T->UnlockSession(S); }
    } unlock{this, session};
    // Each session before the wanted one is locked and unlocked in turn.
    if (++number != SessionNum) continue;
    Info.SessionID = session->GetHandle();
    Info.CreatedOn = session->GetCreated();
    Info.LastConnectedOn = session->GetLastConnected();
    Info.UserName = session->GetUserName();
    Info.UserAddress = session->GetUserAddress();
    Info.IsEncrypted = session->GetIsEncrypted();
    Info.LastAddress = session->GetLastAddress();
    return true;
  }
  return false;
}

void TServerSessions::DeleteMemoryFiles(const std::string& DirMask) {
  std::vector<std::string> names;
  TFileTable& files = GetFileTable();
  files.GetFileNames(true, DirMask, true, true, names);
  // The names are gathered first and then deleted one by one, so deleting never disturbs the
  // listing.
  for (const std::string& name : names) files.DeleteFile(name, true);
}

void TServerSessions::CheckDeadSessions(rtl::TDateTime Now) {
  // With no session at all, every in-memory file is deleted. This runs under the exclusive lock,
  // so no session can be added meanwhile.
  if (GetServerSessionCount() == 0) {
    std::unique_lock<std::shared_mutex> lock(FSessionsSection);
    DeleteMemoryFiles("*" + PathDelimiter() + "*.*");
    return;
  }
  const int32_t maxDead = GetConfiguration().GetMaxDeadSessions();
  const int32_t expires = GetConfiguration().GetDeadSessionExpires();
  try {
    bool again = true;
    while (again) {
      again = false;
      int32_t position = 0;
      int32_t dead = 0;
      TBaseSession* session = nullptr;
      // Short waits of 10 ms over 100 tries, so a busy session ends the whole check after about a
      // second.
      while (NextSession(position, session, 10, 100)) {
        if (session->GetConnected()) {
          UnlockSession(session);
          continue;
        }
        ++dead;
        // Disconnected sessions are counted in scan order. For example, with a maximum of 2, the
        // third one found is removed whatever its age.
        const bool tooMany = dead > maxDead;
        // An expiry of 0 means dead sessions never expire by age. Otherwise the seconds from the
        // last connect to Now are compared.
        const bool expired = expires != 0 && SecondsDiff(session->GetLastConnected(), Now) > expires;
        if (!tooMany && !expired) {
          UnlockSession(session);
          continue;
        }
        // The engine is told of the logout before the session is freed.
        session->DisplayLogout();
        TLogClient client;
        client.Session = session->GetHandle();
        client.User = session->GetUserName();
        client.Address = session->GetLastAddress();
        LogEvent(lcWarning, leDeadSession, "Dead session removed", client);
        FreeSession(session, "Internal error removing dead session", leDeadSession);
        again = true;
        // After each removal the scan restarts from the start, with the dead count reset, rather
        // than going on through a table that has just changed.
        break;
      }
    }
  } catch (const ETRELSAEngineError&) {
    // A session busy for the whole wait: the next tick tries again.
  }
}

void TServerSessions::FreeSessions() {
  // Frees the sessions at shutdown one at a time, from the start of the table.
  int32_t position = 0;
  for (;;) {
    TBaseSession* session = nullptr;
    int32_t busy = 0;
    for (uint32_t tries = 0; session == nullptr;) {
      {
        std::shared_lock<std::shared_mutex> lock(FSessionsSection);
        int32_t next = position;
        THandleObject* object = nullptr;
        if (!FSessions.NextObject(next, object)) return;
        auto* found = static_cast<TBaseSession*>(object);
        // An empty entry is stepped past and a locked one is taken. The continue skips the sleep
        // and goes on from the next position.
        if (found == nullptr || FSessions.LockObject(found, 1, 0)) {
          position = next;
          session = found;
          if (found == nullptr) continue;
          break;
        }
        // A request still running: its connection closes, so it ends at its next socket step.
        found->CancelProgress();
        // After LockWaitCount tries the busy session is left in place and logged, and the scan
        // moves past it.
        if (++tries >= LockWaitCount) {
          busy = next;
          position = next;
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(LockWaitTime));
    }
    if (session == nullptr) {
      // Never freed under its holder's feet: its connection is closed, and the holder lets go at
      // its next socket step.
      TLogClient client;
      client.Session = busy;
      LogEvent(lcError, leDisconnect, "Session still busy at shutdown", client);
      continue;
    }
    // Cleared so that Disconnect tells the engine of the logout even when no connection is bound.
    session->SetUserName(std::string());
    session->Disconnect();
    FreeSession(session, "Internal error removing session", leDisconnect);
  }
}

}  // namespace trelsa
