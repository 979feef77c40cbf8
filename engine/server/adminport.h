// The administration port: its connection thread (connect, reconnect, login and logout of
// administrators, then the administration requests), its sessions, and their operations on the
// server's session table. Only encrypted clients of version 4.x and only administrators get in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/server/adminhandlers.h"
#include "engine/server/connection.h"
#include "engine/server/sessions.h"

namespace trelsa {

// An administrator's session: a user and a connection, nothing of the engine. It is never
// counted, listed or removed as a dead session with the main port's sessions.
class TAdminSession : public TBaseSession {
 public:
  explicit TAdminSession(TServerSessions& Owner) : TBaseSession(Owner) {}
};

// What the administration port needs of its server object.
class IAdminPortHost : public IConnectionHost, public IAdminRequestServer {
 public:
  TDataEngine& GetEngine() override = 0;
  virtual TServerSessions& GetSessions() = 0;
};

enum class TAdminReconnect { Accepted, NotFound, UserLimit };

// The administration sessions' operations on the shared session table.
class TAdminSessions {
 public:
  explicit TAdminSessions(TServerSessions& Sessions) : FSessions(Sessions) {}

  // The connection's administration session (locked with AcquireLock; the caller unlocks it),
  // null when the handle is unknown or names a main-port session.
  TAdminSession* AcquireAdminSession(int32_t Handle, bool AcquireLock);
  // A new session bound to the connection, registered and still locked.
  TAdminSession* ConnectAdminSession(const std::shared_ptr<TBaseThread>& SessionThread);
  // Binds the session of the same client process and thread to the connection (unlocked on
  // return). A connected session is taken over: its old connection is closed and loses the
  // session, whose user's count stays with it; a dead one takes a new count of its user first.
  // UserName: the session's user, read while the session was locked (once unlocked, it may be
  // removed by another thread at any time).
  TAdminReconnect ReconnectAdminSession(const std::shared_ptr<TBaseThread>& SessionThread, int32_t Handle,
                                        std::string& UserName);
  void LoginAdminSession(TAdminSession* Session, const std::string& User);
  // The connection ended (Thread: the connection that ends it; null: whatever is bound). A
  // session that never logged in is freed; a logged-in one stays for a reconnect.
  bool DisconnectAdminSession(int32_t Handle, const TBaseThread* Thread);
  // Logout: logged out, disconnected and freed.
  bool RemoveAdminSession(int32_t Handle, const TBaseThread* Thread);

 private:
  // Finds and locks the administration session of the handle when Thread is null or bound to it.
  TAdminSession* LockOwnSession(int32_t Handle, const TBaseThread* Thread);

  TServerSessions& FSessions;
};

class TAdminThread : public TBaseThread {
 public:
  TAdminThread(IAdminPortHost& Host, net::TSocket Socket);

 protected:
  void Reset() override;
  void HandleReceive(uint16_t RequestCode, bool Callback) override;

 private:
  void Connect();
  void Reconnect();
  void Login(TAdminSession& Session);
  void Logout();
  // A refused connect or reconnect: its code, no items, its log line; closed after the reply.
  void Refuse(uint16_t Code, TLogEventType EventType, const std::string& Text, const std::string& User = {},
              int32_t Session = -1);
  void ReadClient(bool WithHandle, int32_t* Handle);

  IAdminPortHost& FAdminHost;
  TAdminSessions FAdminSessions;
};

// Longest login block read: two names of at most 255 bytes with their length bytes fit with room
// to spare; a longer one is an invalid login.
constexpr size_t MaxAdminLoginBlock = 1024;

}  // namespace trelsa
