// Server sessions and the server's session table. A session is made by a client's connect
// request, gets its user by login, and outlives the connection that made it: when the
// connection breaks, a logged-in session keeps its databases, cursors, locks and transaction and
// waits for the same client process to reconnect, until it logs out or is removed as a dead
// session. The table gives every session its ID (its handle, 1 to 4096, shared by main-port and
// administration sessions) and a lock that the connection serving a request holds throughout.
//
// Connection counts of users (the configuration's): a session holds one count of its user while
// it is logged in and connected. Logging in again as the same user counts nothing; as another
// user the new user's count is taken and, once the login is accepted, the old user's released.
// A reconnect that takes over a connected session moves the count with it; one that revives a
// dead session takes a new count first. Ending the connection or removing the session releases
// it, and only the connection the session is bound to can end it that way.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "engine/foundation/handleobjects.h"
#include "engine/server/connection.h"
#include "platform/rtl/sysutils.h"

namespace trelsa {

class TConfiguration;
class TDataCursor;
class TDataDirectory;
class TDataSession;
class TQueryStatement;
class TServerSessions;

// The server's current local date and time.
rtl::TDateTime ServerLocalNow();

class TBaseSession : public THandleObject {
 public:
  explicit TBaseSession(TServerSessions& Owner);
  ~TBaseSession() override;

  TServerSessions& GetOwner() const { return FOwner; }
  rtl::TDateTime GetCreated() const { return FCreated; }
  rtl::TDateTime GetLastConnected() const { return FLastConnected; }
  const std::string& GetUserName() const { return FUserName; }
  void SetUserName(const std::string& Value) { FUserName = Value; }
  const std::string& GetUserAddress() const { return FUserAddress; }
  const std::string& GetLastAddress() const { return FLastAddress; }
  const std::string& GetUserProcess() const { return FUserProcess; }
  int32_t GetUserThread() const { return FUserThread; }
  bool GetIsEncrypted() const { return FIsEncrypted; }
  // The connection bound to the session (null while it has none). Any thread may ask.
  std::shared_ptr<TBaseThread> GetThread() const;
  bool GetConnected() const;
  // Whether the session was made by that client process and thread. Any thread may ask: a
  // reconnect asks before it holds the session's lock.
  bool IsSameClient(const std::string& Process, int32_t Thread) const;
  // The log details of the session and of its current connection, if any.
  TLogClient GetLogClient() const;

  // Binds the connection: its session handle, addresses, client identity and encryption.
  virtual void Connect(const std::shared_ptr<TBaseThread>& ConnectThread);
  // Unbinds and closes the connection (see the table's disconnect and remove); a session without
  // user is told it logged out, a logged-in one that it was disconnected.
  virtual void Disconnect();
  // Closes the bound connection, so that a request still running for the session ends at its
  // next socket step and lets go of the session's lock. With Only, nothing unless that connection
  // is the one bound.
  void CancelProgress(const TBaseThread* Only = nullptr);
  // Main-port sessions take part in counts, information scans and the dead-session check.
  virtual bool IncludeInScans() const { return false; }

  virtual void DisplayConnect() {}
  virtual void DisplayReconnect() {}
  virtual void DisplayLogin() {}
  virtual void DisplayLogout() {}
  virtual void DisplayDisconnect() {}

 protected:
  TServerSessions& FOwner;
  rtl::TDateTime FCreated = 0;
  rtl::TDateTime FLastConnected = 0;
  std::string FUserName;
  std::string FUserAddress;
  std::string FLastAddress;
  std::string FUserProcess;
  int32_t FUserThread = 0;
  bool FIsEncrypted = false;

 private:
  // Guards the connection and the client identity, which threads not holding the session's lock
  // read.
  mutable std::mutex FThreadSection;
  std::shared_ptr<TBaseThread> FThread;
  // Whether this session counts among the owner's connected server sessions.
  bool FCountedConnected = false;
};

// A main-port session: its own engine session, through which every request of its client runs,
// and the handle tables through which the client names its cursors and statements.
class TServerSession : public TBaseSession {
 public:
  static constexpr int32_t MaxStatements = 2048;
  static constexpr int32_t MaxCursors = 4096;

  explicit TServerSession(TServerSessions& Owner);
  ~TServerSession() override;

  // Null once the session has let go of it (Release).
  TDataSession* GetDataSession() const { return FDataSession; }
  void* GetUserData() const { return FUserData; }
  // Lets go of everything the session holds in the engine: its cursors and statements, then its
  // engine session with its databases (an open transaction rolls back, tables close, locks go).
  // A session that ends calls it before its connection closes, so that a client that has seen the
  // end can count on the tables being free; only the freeing of the session may follow.
  void Release();

  void Connect(const std::shared_ptr<TBaseThread>& ConnectThread) override;
  void Disconnect() override;
  bool IncludeInScans() const override { return true; }
  void DisplayConnect() override;
  void DisplayReconnect() override;
  void DisplayLogin() override;
  void DisplayLogout() override;
  void DisplayDisconnect() override;

  // The engine session's open database with that handle; null when none.
  TDataDirectory* FindDataDirectory(int32_t Handle) const;
  // Cursors the client made (owned: freed by the session) and result cursors of its statements
  // (owned by their statement: only listed).
  int32_t AddDataCursor(TDataCursor* Cursor, bool Owned);
  // Unlists the cursor; frees it when the session owns it.
  void RemoveDataCursor(TDataCursor* Cursor);
  TDataCursor* FindDataCursor(int32_t Handle) const;
  int32_t AddQueryStatement(TQueryStatement* Statement);
  // Unlists the statement and its result cursor and frees the statement.
  void RemoveQueryStatement(TQueryStatement* Statement);
  TQueryStatement* FindQueryStatement(int32_t Handle) const;
  // Unlists a cursor the session does not own (a statement's result that goes away).
  void ForgetDataCursor(TDataCursor* Cursor);
  // Unlists the cursors and statements of a database that is about to be freed with them.
  void ForgetDirectoryMembers(TDataDirectory* Directory);
  // Whether the server cursor stands where the client's does: a read-ahead of several records
  // clears it, and the next positioned request then restores the client's position.
  bool GetServerSynched(int32_t CursorHandle) const;
  void SetServerSynched(int32_t CursorHandle, bool Value);
  // The SQL text last prepared on a statement (log lines and error details).
  const std::string& GetStatementText(int32_t StatementHandle) const;
  void SetStatementText(int32_t StatementHandle, const std::string& Text);

  // Raise 11288 with the user and the database unless the database grants the right.
  void CheckRight(TDataDirectory* DataDirectory, int Right) const;
  void CheckRead(TDataDirectory* D) const;
  void CheckInsert(TDataDirectory* D) const;
  void CheckUpdate(TDataDirectory* D) const;
  void CheckDelete(TDataDirectory* D) const;
  void CheckCreate(TDataDirectory* D) const;
  void CheckAlter(TDataDirectory* D) const;
  void CheckDrop(TDataDirectory* D) const;
  void CheckRename(TDataDirectory* D) const;
  void CheckMaintain(TDataDirectory* D) const;
  void CheckBackup(TDataDirectory* D) const;
  void CheckRestore(TDataDirectory* D) const;

  // The engine session's get-path, get-rights and check-rights callbacks (client data: the
  // session): "Memory" is the client process's own in-memory database with every right; any other
  // name must be a database the user may read (11294), with the user's rights on it.
  static void GetPathCallback(void* ClientData, const std::string& DataDirectoryName, std::string& Path);
  static void GetRightsCallback(void* ClientData, const std::string& DataDirectoryName, int32_t& Rights);
  static void CheckRightsCallback(void* ClientData, TDataDirectory* DataDirectory, uint8_t RightToCheck);

 private:
  TDataSession* FDataSession = nullptr;
  THandleObjects FQueryStatements;
  THandleObjects FDataCursors;
  std::vector<bool> FOwnedCursors;     // by handle
  std::vector<bool> FUnsynchedCursors; // by handle
  std::vector<std::string> FStatementTexts;  // by handle, as far as one has been set
  void* FUserData = nullptr;
};

// What a session table needs of its server: the engine, the configuration, the log.
class ISessionsHost {
 public:
  virtual ~ISessionsHost() = default;
  virtual TDataEngine& GetEngine() = 0;
  virtual TConfiguration& GetConfiguration() = 0;
  virtual void LogEvent(TLogCategory Category, TLogEventType EventType, const std::string& Text,
                        const TLogClient& Client) = 0;
};

enum class TReconnectResult { Accepted, NotFound, UserLimit };

class TServerSessions {
 public:
  static constexpr int32_t Capacity = 4096;
  // Every wait for a busy session: 3000 tries 10 ms apart.
  static constexpr uint32_t LockWaitTime = 10;
  static constexpr uint32_t LockWaitCount = 3000;

  explicit TServerSessions(ISessionsHost& Host);
  ~TServerSessions();
  TServerSessions(const TServerSessions&) = delete;
  TServerSessions& operator=(const TServerSessions&) = delete;

  ISessionsHost& GetHost() { return FHost; }
  TDataEngine& GetEngine() { return FHost.GetEngine(); }
  TConfiguration& GetConfiguration() { return FHost.GetConfiguration(); }

  // ---- The table ----
  // A new session gets the lowest free handle; with AcquireLock it starts locked for the caller.
  // A 4097th session raises the table's capacity error.
  void AddSession(TBaseSession* Session, bool AcquireLock);
  void RemoveSession(TBaseSession* Session, bool ReleaseLock);
  // Removes and deletes a session (which must be locked by the caller); failures are logged. A
  // session is only ever deleted by the holder of its lock after it left the table, and every
  // other reader holds either its lock or the table's shared lock: nothing reads a freed session.
  void FreeSession(TBaseSession* Session, const std::string& FailureText, TLogEventType EventType);
  // 10243 ("Cannot lock the session (ID: n)") after WaitCount tries.
  void LockSession(TBaseSession* Session, uint32_t WaitCount = LockWaitCount, uint32_t WaitTime = LockWaitTime);
  bool TryLockSession(TBaseSession* Session, uint32_t WaitCount, uint32_t WaitTime);
  void UnlockSession(TBaseSession* Session);
  // Finds the session of a handle, locked when asked. A busy session is waited for (WaitCount
  // tries WaitTime ms apart, then 10243), its connection closed first with CancelBusy. With a
  // UserProcess, a session of another client process or thread is never found; with MainPortOnly,
  // nor an administration session (whose connection a stale handle must not close). With BoundTo
  // (a connection that ends or logs out its own session), only a session bound to that connection
  // is found, and only that connection is ever closed: its handle may be stale, the session taken
  // over or freed and the handle given to a new session while it waited.
  bool FindSession(int32_t Handle, TBaseSession*& Session, int32_t UserThread, const std::string& UserProcess,
                   bool CancelBusy, uint32_t WaitTime, uint32_t WaitCount, bool AcquireLock,
                   bool MainPortOnly = false, const TBaseThread* BoundTo = nullptr);
  // The next session after Position in handle order that takes part in scans, locked for the
  // caller (who unlocks it); a busy one is waited for (WaitCount tries WaitTime ms apart, then
  // 10243). Sessions outside scans are passed over.
  bool NextSession(int32_t& Position, TBaseSession*& Session, uint32_t WaitTime, uint32_t WaitCount);
  // Every session of the table, of both ports.
  int32_t GetSessionCount();

  // ---- Main-port sessions ----
  // The connection's server session (locked with AcquireLock), null when the handle is unknown or
  // names another kind of session.
  TServerSession* AcquireServerSession(int32_t Handle, bool AcquireLock);
  // A new session bound to the connection, registered and still locked; freed again on failure.
  TServerSession* ConnectServerSession(const std::shared_ptr<TBaseThread>& SessionThread);
  // Binds an existing session of the same client process and thread to the connection (locked
  // while it is bound, unlocked on return). A connected session is taken over: its old
  // connection is closed and its user's count moves with it; a dead one needs a new count of its
  // user first (UserLimit when that is refused, the session left as it was). UserName: the
  // session's user, for the caller's log line. Bound runs on the bound session while it is still
  // locked: once unlocked, the session may be removed at any time by another thread.
  TReconnectResult ReconnectServerSession(const std::shared_ptr<TBaseThread>& SessionThread, int32_t Handle,
                                          std::string& UserName,
                                          const std::function<void(TServerSession&)>& Bound = nullptr);
  // The session's user becomes User; the engine session is named User + "_" + the handle.
  void LoginServerSession(TServerSession* Session, const std::string& User);
  // The connection of the session ended (Thread: the connection that ends it; null for one given
  // by the administration, which ends whatever connection is bound). A never logged-in session is
  // freed; a logged-in one stays, dead. False when there is nothing to do.
  bool DisconnectServerSession(int32_t Handle, const TBaseThread* Thread);
  // Logout or removal: logged out, released, disconnected and freed. The session's tables are free
  // before its connection closes (the logout's client sees that close) and before the call returns
  // (the administrator's answer follows it).
  bool RemoveServerSession(int32_t Handle, const TBaseThread* Thread);

  int32_t GetServerSessionCount();
  int32_t GetConnectedServerSessionCount() { return FConnectedCount.load(); }
  bool CheckMaxConnections();
  // The SessionNum-th server session (from 1, handle order).
  struct TSessionInfo {
    int32_t SessionID = 0;
    rtl::TDateTime CreatedOn = 0;
    rtl::TDateTime LastConnectedOn = 0;
    std::string UserName;
    std::string UserAddress;
    bool IsEncrypted = false;
    std::string LastAddress;
  };
  bool GetServerSessionInfo(int32_t SessionNum, TSessionInfo& Info);

  // The dead-session check: without server sessions every in-memory table goes; otherwise the
  // disconnected server sessions beyond the configured maximum (lowest handles kept) and those
  // dead for longer than the configured expiry are removed. Now: the local time to judge by.
  void CheckDeadSessions(rtl::TDateTime Now);
  void CheckDeadSessions() { CheckDeadSessions(ServerLocalNow()); }
  // Deletes the in-memory files matching the mask ("*" wildcards), ignoring failures.
  void DeleteMemoryFiles(const std::string& DirMask);
  // Frees every session (server shutdown): transactions roll back, tables close.
  void FreeSessions();

  void LogEvent(TLogCategory Category, TLogEventType EventType, const std::string& Text, const TLogClient& Client) {
    FHost.LogEvent(Category, EventType, Text, Client);
  }

 private:
  friend class TBaseSession;

  ISessionsHost& FHost;
  THandleObjects FSessions;
  // Shared by lookups and scans, exclusive for adding and removing. A blocking lock: connects and
  // logouts of many clients at once queue on it instead of sleeping in turns.
  std::shared_mutex FSessionsSection;
  // Main-port sessions bound to a connection, kept by the sessions themselves as they bind and
  // unbind, so that a connect's check of the maximum reads no other session.
  std::atomic<int32_t> FConnectedCount{0};
};

}  // namespace trelsa
