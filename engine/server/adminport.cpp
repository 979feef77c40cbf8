// The administration port's connection thread and session operations.
#include "engine/server/adminport.h"

#include <cstring>
#include <vector>

#include "engine/core/remote/requestcodes.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/engineerror.h"
#include "engine/foundation/localecompare.h"
#include "engine/server/config.h"
#include "engine/server/requestblocks.h"

namespace trelsa {

namespace {

// Packed into every connect reply right after the new session's handle.
constexpr int64_t AdminServerVersion = 43500;
constexpr int32_t AdminServerBuild = 1;
// Packed as the last item of every connect reply, whatever the client's version.
constexpr const char* AdminServerBuildText = "TRELSAMOBRINAX";
// From this client version on the connect reply carries the build number.
constexpr int64_t BuildNumberClientVersion = 42300;

// Unlocks the given session when the guard leaves scope, on early returns and exceptions alike; a
// null session means nothing was locked and nothing is unlocked.
struct TSessionUnlock {
  TServerSessions& Sessions;
  TBaseSession* Session;
  ~TSessionUnlock() {
    if (Session != nullptr) Sessions.UnlockSession(Session);
  }
};

}  // namespace

// ---- Session operations ----

TAdminSession* TAdminSessions::AcquireAdminSession(int32_t Handle, bool AcquireLock) {
  // Handle 0 means the connection has no session bound yet, so no lookup is made.
  if (Handle == 0) return nullptr;
  TBaseSession* found = nullptr;
  // Unlike the reconnect lookup, no client thread or process is passed here; the lock is taken
  // only when AcquireLock is set, within the table's shared wait limits.
  if (!FSessions.FindSession(Handle, found, 0, std::string(), false, TServerSessions::LockWaitTime,
                             TServerSessions::LockWaitCount, AcquireLock))
    return nullptr;
  auto* session = dynamic_cast<TAdminSession*>(found);
  // A session of another kind was locked by the lookup when AcquireLock was set, so it must be
  // unlocked before null is returned; without the lock there is nothing to undo.
  if (session == nullptr && AcquireLock) FSessions.UnlockSession(found);
  return session;
}

TAdminSession* TAdminSessions::ConnectAdminSession(const std::shared_ptr<TBaseThread>& SessionThread) {
  // The unique_ptr frees the session if AddSession raises; once registered, the table owns it and
  // frees it through FreeSession, so ownership is released only after registration.
  auto owned = std::make_unique<TAdminSession>(FSessions);
  FSessions.AddSession(owned.get(), true);
  TAdminSession* session = owned.release();
  try {
    // A new session starts with no user, so HandleReceive answers only login until
    // LoginAdminSession sets one.
    session->SetUserName(std::string());
    session->Connect(SessionThread);
  } catch (...) {
    // The registered but half-connected session is removed from the table, then the error is
    // raised again for Connect's handler to reply with and close.
    FSessions.FreeSession(session, "Internal error removing session", leConnect);
    throw;
  }
  return session;
}

TAdminReconnect TAdminSessions::ReconnectAdminSession(const std::shared_ptr<TBaseThread>& SessionThread,
                                                      int32_t Handle, std::string& UserName) {
  // Cleared first so that every NotFound return reports no user.
  UserName.clear();
  if (Handle == 0) return TAdminReconnect::NotFound;
  TBaseSession* found = nullptr;
  if (!FSessions.FindSession(Handle, found, SessionThread->GetClientThread(), SessionThread->GetClientProcess(), true,
                             TServerSessions::LockWaitTime, TServerSessions::LockWaitCount, true))
    return TAdminReconnect::NotFound;
  // The lookup locked the session; this guard unlocks it on each return below, UserLimit included.
  TSessionUnlock unlock{FSessions, found};
  auto* session = dynamic_cast<TAdminSession*>(found);
  if (session == nullptr) return TAdminReconnect::NotFound;
  UserName = session->GetUserName();
  // A session still bound to a thread is connected and keeps its user's count. A dead one gave its
  // count back in DisconnectAdminSession, so a logged-in dead session must take a new count, and
  // one that never logged in needs none.
  if (std::shared_ptr<TBaseThread> old = session->GetThread()) {
    // A takeover ends the old connection; the user's count moves with the session.
    old->CloseConnection();
    old->SetSessionHandle(0);
  } else if (!UserName.empty() && !FSessions.GetConfiguration().CheckUserMaxConnections(UserName)) {
    return TAdminReconnect::UserLimit;
  }
  // Rebinds the session to the new connection only after the old one was cut off or the count was
  // taken.
  session->Connect(SessionThread);
  session->DisplayReconnect();
  return TAdminReconnect::Accepted;
}

void TAdminSessions::LoginAdminSession(TAdminSession* Session, const std::string& User) {
  // The caller has already moved the user's connection count with MoveUserConnection; only the
  // name is set here.
  Session->SetUserName(User);
  Session->DisplayLogin();
}

TAdminSession* TAdminSessions::LockOwnSession(int32_t Handle, const TBaseThread* Thread) {
  if (Handle == 0) return nullptr;
  TBaseSession* found = nullptr;
  // Thread is passed on to the lookup as well, and the binding is checked again below because the
  // lookup alone does not refuse a session bound to another connection.
  if (!FSessions.FindSession(Handle, found, 0, std::string(), true, TServerSessions::LockWaitTime,
                             TServerSessions::LockWaitCount, true, false, Thread))
    return nullptr;
  auto* session = dynamic_cast<TAdminSession*>(found);
  // Only the connection the session is bound to ends it: after a takeover the old one has no say.
  if (session == nullptr || (Thread != nullptr && session->GetThread().get() != Thread)) {
    FSessions.UnlockSession(found);
    return nullptr;
  }
  return session;
}

bool TAdminSessions::DisconnectAdminSession(int32_t Handle, const TBaseThread* Thread) {
  TAdminSession* session = LockOwnSession(Handle, Thread);
  if (session == nullptr) return false;
  // Only a connected session holds a user count. A dead one already gave it back, so a second
  // disconnect of the same session does not decrement the count twice.
  if (session->GetConnected()) {
    FSessions.LogEvent(lcInformation, leDisconnect, "Admin connection closed", session->GetLogClient());
    if (!session->GetUserName().empty()) FSessions.GetConfiguration().DisconnectUser(session->GetUserName());
  }
  session->Disconnect();
  // A session without a user has nothing to resume and is freed; a logged-in one is only unlocked,
  // so its client can reconnect to it with the same handle.
  if (session->GetUserName().empty())
    FSessions.FreeSession(session, "Internal error removing session", leDisconnect);
  else
    FSessions.UnlockSession(session);
  return true;
}

bool TAdminSessions::RemoveAdminSession(int32_t Handle, const TBaseThread* Thread) {
  TAdminSession* session = LockOwnSession(Handle, Thread);
  if (session == nullptr) return false;
  // Copied before the user name is cleared below, so both log lines still name the user.
  const TLogClient client = session->GetLogClient();
  if (session->GetConnected()) {
    FSessions.LogEvent(lcInformation, leDisconnect, "Admin connection closed", client);
    if (!session->GetUserName().empty()) {
      FSessions.GetConfiguration().DisconnectUser(session->GetUserName());
      FSessions.LogEvent(lcInformation, leLogout, "Admin logout", client);
    }
  } else if (!session->GetUserName().empty()) {
    // For a dead session only the session and user fields of the log client are copied into the
    // logout record.
    TLogClient brief;
    brief.Session = client.Session;
    brief.User = client.User;
    FSessions.LogEvent(lcInformation, leLogout, "Admin logout", brief);
  }
  // The name is cleared before freeing; the count was given back above or at the earlier
  // disconnect.
  session->SetUserName(std::string());
  session->Disconnect();
  FSessions.FreeSession(session, "Internal error removing session", leDisconnect);
  return true;
}

// ---- The connection thread ----

TAdminThread::TAdminThread(IAdminPortHost& Host, net::TSocket Socket)
    : TBaseThread(Host, std::move(Socket)), FAdminHost(Host), FAdminSessions(Host.GetSessions()) {}

void TAdminThread::Reset() {
  TBaseThread::Reset();
  // Passing this thread means a session that another connection has since taken over is left
  // alone: LockOwnSession finds it bound elsewhere and returns null.
  FAdminSessions.DisconnectAdminSession(GetSessionHandle(), this);
}

void TAdminThread::Refuse(uint16_t Code, TLogEventType EventType, const std::string& Text, const std::string& User,
                          int32_t Session) {
  // The reply carries only the refusal code; the connection closes once it has been sent.
  BeginPack(Code);
  EndPack();
  Log(lcWarning, EventType, Text, User, Session);
  FCloseAfterSend = true;
}

void TAdminThread::HandleReceive(uint16_t RequestCode, bool Callback) {
  // The handshake requests run without a session lock: connect and reconnect create or find the
  // session themselves, and logout locks it in RemoveAdminSession.
  switch (RequestCode) {
    case REQUEST_CONNECTPARAMS:
      Connect();
      return;
    // Ping needs no reply.
    case REQUEST_PING:
      return;
    case REQUEST_RECONNECT:
      Reconnect();
      return;
    case REQUEST_LOGOUT:
      Logout();
      return;
    default:
      break;
  }
  // A request nested in a callback wait runs under the lock its thread already holds.
  TAdminSession* session = FAdminSessions.AcquireAdminSession(GetSessionHandle(), !Callback);
  if (session == nullptr) {
    InvalidRequest();
    return;
  }
  TSessionUnlock unlock{FAdminHost.GetSessions(), Callback ? nullptr : session};
  // Login is the only request allowed before a user is set.
  if (RequestCode == REQUEST_LOGIN) {
    Login(*session);
    return;
  }
  const std::string user = session->GetUserName();
  // Every other request needs a logged-in administrator; a session still without a user gets an
  // invalid request.
  if (user.empty()) {
    InvalidRequest();
    return;
  }
  if (RequestCode == REQUEST_SESSIONPARAMS) {
    // Nothing of a main-port session's settings applies here.
    BeginPack();
    EndPack();
    return;
  }
  try {
    // The handler calls BeginReply only once it has succeeded, which starts the success packet;
    // EndPack below closes it. A refusal raised by the handler skips both and goes to
    // ReplyException instead.
    TAdminRequest request{FAdminHost, Items(), [this]() -> TPackBuffer& {
                            BeginPack();
                            return Reply();
                          },
                          user, TRequestPort::Admin, FClientVersion};
    // False means the code is not answered here and nothing was read, so the request is rejected
    // as invalid.
    if (!HandleAdminRequest(RequestCode, request)) {
      InvalidRequest();
      return;
    }
    EndPack();
  } catch (const std::exception& e) {
    ReplyException(e, user);
  }
}

void TAdminThread::ReadClient(bool WithHandle, int32_t* Handle) {
  // The items are read in the order the client packs them: version, the handle (reconnect only),
  // encryption flag, process name of at most 255 bytes, and thread.
  FClientVersion = Items().UnpackInt64();
  if (WithHandle) *Handle = Items().UnpackInt32();
  FClientEncrypted = Items().UnpackBool();
  FClientProcess = Items().UnpackString(255);
  FClientThread = Items().UnpackInt32();
}

void TAdminThread::Connect() {
  try {
    // One session per connection: a second handshake would strand the first session.
    if (GetSessionHandle() != 0) {
      InvalidRequest();
      FCloseAfterSend = true;
      return;
    }
    ReadClient(false, nullptr);
    // Versions 40000 to 49999 are accepted: 42300 passes, while 39999 and 50000 are refused with a
    // version-mismatch code.
    if (FClientVersion < 40000 || FClientVersion >= 50000) {
      Refuse(TRELSA_REMOTEVERSION, leVersionMismatch, "Admin connection rejected, incorrect client version");
      return;
    }
    if (!FClientEncrypted) {
      Refuse(TRELSA_REMOTEENCRYPTREQ, leEncryptionMismatch, "Admin connection rejected, encrypted connection required");
      return;
    }
    if (!FAdminHost.GetConfiguration().CheckIPAddress(FClientAddress)) {
      Refuse(TRELSA_REMOTEADDRESSBLOCK, leAddressBlock, "Admin connection rejected, address is blocked");
      return;
    }
    TAdminSession* session = FAdminSessions.ConnectAdminSession(shared_from_this());
    // The new session stays locked until the reply is built, then this guard unlocks it.
    TSessionUnlock unlock{FAdminHost.GetSessions(), session};
    BeginPack();
    Reply().PackInt32(session->GetHandle());
    Reply().PackInt64(AdminServerVersion);
    // A client at 41000 receives handle, version and text; one at 42300 or later also receives the
    // build number between version and text.
    if (FClientVersion >= BuildNumberClientVersion) Reply().PackInt32(AdminServerBuild);
    Reply().PackString(AdminServerBuildText);
    EndPack();
    Log(lcInformation, leConnect, "Admin connection accepted");
  } catch (const std::exception& e) {
    ReplyException(e, std::string());
    // A failed connect closes the connection after the error reply.
    FCloseAfterSend = true;
  }
}

void TAdminThread::Reconnect() {
  int32_t handle = 0;
  try {
    if (GetSessionHandle() != 0) {
      InvalidRequest();
      FCloseAfterSend = true;
      return;
    }
    // The client version read here replaces the one stored at connect and is the one later
    // handlers see.
    ReadClient(true, &handle);
    if (!FClientEncrypted) {
      Refuse(TRELSA_REMOTEENCRYPTREQ, leEncryptionMismatch,
             "Admin re-connection rejected, encrypted connection required", std::string(), handle);
      return;
    }
    if (!FAdminHost.GetConfiguration().CheckIPAddress(FClientAddress)) {
      Refuse(TRELSA_REMOTEADDRESSBLOCK, leAddressBlock, "Admin re-connection rejected, address is blocked",
             std::string(), handle);
      return;
    }
    std::string user;
    switch (FAdminSessions.ReconnectAdminSession(shared_from_this(), handle, user)) {
      case TAdminReconnect::NotFound:
        Refuse(TRELSA_REMOTECONNECT, leNoSession, "Admin re-connection rejected, session not found", std::string(),
               handle);
        return;
      case TAdminReconnect::UserLimit:
        Refuse(TRELSA_REMOTEMAXCONNECT, leMaxConnect, "Admin re-connection rejected, max user connections reached",
               user, handle);
        return;
      case TAdminReconnect::Accepted:
        break;
    }
    // Only a session that had logged in before comes back identified; one that had not must log in
    // again.
    FIdentified = !user.empty();
    BeginPack();
    EndPack();
    Log(lcInformation, leReconnect, "Admin re-connection accepted", user);
  } catch (const std::exception& e) {
    ReplyException(e, std::string());
    FCloseAfterSend = true;
  }
}

void TAdminThread::Login(TAdminSession& Session) {
  std::string user;
  try {
    // The declared size must equal the view's length, be positive, be at most MaxAdminLoginBlock
    // and be a multiple of 8: a size of 48 with a 48-byte view is readable, while 50 or a
    // mismatched view is not.
    const int32_t size = Items().UnpackInt32();
    size_t length = 0;
    const uint8_t* item = Items().UnpackView(length);
    std::string password;
    // The two length bytes are not trusted: names reaching past the block make an invalid login.
    bool readable = size > 0 && static_cast<size_t>(size) == length && length <= MaxAdminLoginBlock && length % 8 == 0;
    if (readable) {
      // Decrypted in a copy, so the received buffer is left unchanged.
      std::vector<uint8_t> block(item, item + length);
      GetEngine().Decrypt(GetCipherData(), reinterpret_cast<char*>(block.data()), static_cast<int32_t>(block.size()));
      readable = ParseLoginBlock(block.data(), block.size(), user, password);
    }
    TConfiguration& config = FAdminHost.GetConfiguration();
    // An unreadable block and a wrong password get the same invalid-login reply and log line.
    if (!readable || !config.LoginUser(user, password)) {
      BeginPack(TRELSA_REMOTEINVLOGIN);
      EndPack();
      Log(lcWarning, leInvalidLogin, "Invalid admin login", user);
      return;
    }
    // A valid user who is not an administrator gets its own refusal code, though it is logged as
    // an invalid login.
    if (!config.CheckForAdministrator(user)) {
      BeginPack(TRELSA_REMOTENOTADMIN);
      EndPack();
      Log(lcWarning, leInvalidLogin, "Invalid admin login", user);
      return;
    }
    // Logging in again as the same user keeps the existing count; a first login or a change of
    // user takes a count for the new user before the old one is released.
    if (!config.MoveUserConnection(Session.GetUserName(), user)) {
      BeginPack(TRELSA_REMOTEMAXCONNECT);
      EndPack();
      Log(lcWarning, leMaxConnect, "Admin connection rejected, max user connections reached", user);
      return;
    }
    FAdminSessions.LoginAdminSession(&Session, user);
    FIdentified = true;
    BeginPack();
    EndPack();
    Log(lcInformation, leLogin, "Admin login", user);
  } catch (const std::exception& e) {
    // The user is empty here when the failure came before the block was parsed.
    ReplyException(e, user);
  }
}

void TAdminThread::Logout() {
  // Closes this connection with the session: no reply.
  FAdminSessions.RemoveAdminSession(GetSessionHandle(), this);
  CloseConnection();
}

}  // namespace trelsa
