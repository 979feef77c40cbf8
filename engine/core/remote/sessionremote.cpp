// The remote forms of a session: connect and reconnect handshakes, login, session settings,
// logout, the keep-alive ping, and opening and closing databases on the server.
#include <chrono>
#include <cstdio>

#include "engine/core/remote/remoteconnection.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/localecompare.h"

namespace trelsa {

void TRemoteConnectionDeleter::operator()(TRemoteConnection* connection) const { delete connection; }

// Creates the connection object on first use and keeps it for the life of the session. The remote
// members below reach it through here, while the plain getters test FRemote instead, so they
// return 0 or false on a session that never went remote.
TRemoteConnection& TDataSession::GetRemoteConnection() {
  if (!FRemote) FRemote.reset(new TRemoteConnection(*this));
  return *FRemote;
}

// The caller must hold FSessionLock. It is released only after the buffers are shrunk, so no other
// exchange can be using them while they shrink.
void TDataSession::EndRemoteRequest() {
  // Only the outermost exchange owns the session's buffers; an idle session keeps at most
  // 2 x 64 KB.
  if (FRemote && FRemote->FDepth == 0) {
    ShrinkFrameBuffer(FRemote->FSendBuffer);
    ShrinkFrameBuffer(FRemote->FReceiveBuffer);
  }
  FSessionLock.unlock();
}

// Capacities are reported, not sizes, so these show what an idle session still holds after
// EndRemoteRequest has shrunk it.
size_t TDataSession::GetSendBufferSize() const { return FRemote ? FRemote->FSendBuffer.capacity() : 0; }
size_t TDataSession::GetReceiveBufferSize() const { return FRemote ? FRemote->FReceiveBuffer.capacity() : 0; }

// Both stay 0 until a connect handshake has filled them, and Reconnect does not refresh them.
int64_t TDataSession::GetRemoteEngineVersionNumber() const { return FRemote ? FRemote->FRemoteEngineVersion : 0; }
int32_t TDataSession::GetRemoteEngineBuildNumber() const { return FRemote ? FRemote->FRemoteEngineBuildNumber : 0; }
bool TDataSession::GetPinging() const { return FRemote && FRemote->FPinging.load(); }

// For 42300 the fraction 2300 prints as "2300" and loses its trailing zeros to give "4.23". For
// 41000 the text "4.1" is padded to "4.10", and for 40000 the bare "4." becomes "4.00". The build
// number follows, as in "4.23 Build 7".
std::string TDataSession::GetRemoteEngineVersion() const {
  const int64_t version = GetRemoteEngineVersionNumber();
  // The fixed-point value with a point, its decimals right-padded to at least two places.
  std::string text = std::to_string(version / 10000);
  int64_t fraction = version % 10000;
  std::string decimals;
  if (fraction != 0) {
    char buf[8];
    // %04d keeps the leading zeros of the fraction, so 40500 gives "0500", then "05", and so
    // "4.05" rather than "4.5".
    std::snprintf(buf, sizeof buf, "%04d", static_cast<int>(fraction));
    decimals = buf;
    while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
  }
  text += "." + decimals;
  while (text.size() < 4) text += "0";
  return text + " Build " + std::to_string(GetRemoteEngineBuildNumber());
}

namespace {

// Session errors here are raised through the engine with the remote location and, for login
// failures, the user name that was tried. It never returns.
[[noreturn]] void RaiseWith(TDataSession& session, uint16_t code, const std::string& userName = std::string()) {
  TErrorContext context;
  context.RemoteName = session.GetRemoteLocation();
  context.UserName = userName;
  session.GetDataEngine().RaiseError(code, context);
}

}  // namespace

// ---- Connection ----

void TDataSession::Connect() {
  if (FConnected) return;
  TRemoteConnection& c = GetRemoteConnection();
  // A new connection forgets an earlier "stop asking" answer and the old server-side ID, so
  // FRemoteID stays 0 if the handshake fails.
  c.FReconnectStopAsking = false;
  FRemoteID = 0;
  const auto started = std::chrono::steady_clock::now();
  try {
    // The host name wins over the address when both are set. The time taken to connect is traced
    // in milliseconds.
    c.FSocket = net::TSocket::Connect(FHost.empty() ? FAddress : FHost, FPort, c.TimeOutMs());
    FConnected = true;
    c.Trace(teConnect, static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - started)
                                                 .count()));
    // The login block is always enciphered with this context, also on a clear connection.
    c.FEncryptData.Clear();
    // The cipher key is the 16-byte MD5 digest of the encryption password, and that digest is also
    // kept on the connection.
    c.FEncryptDigest = MD5String(FEncryptPassword);
    uint8_t key[16];
    MD5DigestToBytes(c.FEncryptDigest, key);
    c.FEncryptData = FDataEngine.CryptoInit(key, 16);
  } catch (const std::exception& e) {
    // Any failure while connecting or setting up the cipher ends as TRELSA_REMOTECONNECT. Only a
    // socket error also leaves its system error number pending for the engine.
    if (const auto* socketError = dynamic_cast<const net::ESocketError*>(&e))
      TDataEngine::SetPendingSocketError(socketError->ErrorNumber());
    Disconnect();
    RaiseWith(*this, TRELSA_REMOTECONNECT);
  }
  // The flag is set only for the length of the handshake and is cleared on success and on failure,
  // before the exception goes on.
  c.FInitializingConnection = true;
  try {
    TRemoteRequest request(*this, REQUEST_CONNECTPARAMS, rmHandshake);
    request.PackInt64(ClientEngineVersion);
    request.PackBool(FIsEncrypted);
    request.PackString(ClientProcessString());
    request.PackUInt32(ClientThreadValue());
    request.Execute(nullptr, false);
    // A non-zero result code is the server's refusal, raised with that code after the socket is
    // closed.
    if (request.GetResultCode() != 0) {
      const uint16_t code = request.GetResultCode();
      Disconnect();
      RaiseWith(*this, code);
    }
    TUnpackBuffer& reply = request.Reply();
    // The reply gives the session ID, then the server version, then a build number that is read
    // only from servers at 42300 or later.
    FRemoteID = reply.UnpackInt32();
    c.FRemoteEngineVersion = reply.UnpackInt64();
    c.FRemoteEngineBuildNumber = c.FRemoteEngineVersion >= 42300 ? reply.UnpackInt32() : 0;
    reply.SkipUnpack();
  } catch (...) {
    c.FInitializingConnection = false;
    // Disconnect runs here only while a socket is still open, since the refusal path above has
    // already closed it.
    if (FConnected) Disconnect();
    throw;
  }
  c.FInitializingConnection = false;
}

// Can be called at any time. The socket is closed and the disconnect traced only while connected,
// but the socket object is always reset.
void TDataSession::Disconnect() {
  if (!FRemote) return;
  TRemoteConnection& c = *FRemote;
  if (FConnected) {
    c.FSocket.Close();
    c.Trace(teDisconnect, 0);
    FConnected = false;
  }
  c.FSocket = net::TSocket();
}

// Unlike Connect, this keeps the cipher context and sends the FRemoteID from the first handshake
// back to the server. Only ESocketError becomes TRELSA_REMOTECONNECT here; other exceptions pass
// through unchanged.
void TDataSession::Reconnect() {
  if (FConnected) return;
  TRemoteConnection& c = GetRemoteConnection();
  const auto started = std::chrono::steady_clock::now();
  try {
    c.FSocket = net::TSocket::Connect(FHost.empty() ? FAddress : FHost, FPort, c.TimeOutMs());
    FConnected = true;
    c.Trace(teReconnect, static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - started)
                                                   .count()));
  } catch (const net::ESocketError& e) {
    TDataEngine::SetPendingSocketError(e.ErrorNumber());
    Disconnect();
    RaiseWith(*this, TRELSA_REMOTECONNECT);
  }
  c.FInitializingConnection = true;
  try {
    // The handshake is an exchange of its own: the interrupted request keeps its buffers.
    TRemoteRequest request(*this, REQUEST_RECONNECT, rmHandshake);
    request.PackInt64(ClientEngineVersion);
    request.PackInt32(FRemoteID);
    request.PackBool(FIsEncrypted);
    request.PackString(ClientProcessString());
    request.PackUInt32(ClientThreadValue());
    request.Execute(nullptr, false);
    if (request.GetResultCode() != 0) {
      const uint16_t code = request.GetResultCode();
      Disconnect();
      RaiseWith(*this, code);
    }
  } catch (...) {
    c.FInitializingConnection = false;
    if (FConnected) Disconnect();
    throw;
  }
  c.FInitializingConnection = false;
}

// Returns false when no reconnect callback is set, leaving both flags as the caller set them;
// otherwise the callback may change them.
bool TDataSession::CheckReconnect(bool& continueReconnect, bool& stopAsking) {
  if (FReconnect.Callback == nullptr) return false;
  FReconnect.Callback(FReconnect.ClientData, continueReconnect, stopAsking);
  return true;
}

void TDataSession::HandleReconnect() {
  TRemoteConnection& c = GetRemoteConnection();
  // Once the user has declined and asked not to be asked again, each later call aborts at once
  // without calling back. With no callback set, the session reconnects without asking, and a
  // "continue" answer clears the stop flag.
  if (c.FReconnectStopAsking) throw rtl::EAbort("Operation aborted");
  bool continueReconnect = true;
  bool stopAsking = false;
  if (CheckReconnect(continueReconnect, stopAsking)) {
    if (!continueReconnect) {
      c.FReconnectStopAsking = stopAsking;
      throw rtl::EAbort("Operation aborted");
    }
    c.FReconnectStopAsking = false;
  }
  Reconnect();
}

void TDataSession::CheckForConnection(bool interactive) {
  if (FConnected) return;
  if (interactive)
    HandleReconnect();
  else
    Reconnect();
}

// ---- Login and settings ----

void TDataSession::Login() {
  TRemoteConnection& c = GetRemoteConnection();
  // Up to three TRELSA_REMOTEINVLOGIN refusals are taken. Each clears both credentials, so the
  // login callback is asked again on the next pass.
  int refused = 0;
  for (;;) {
    // When either credential is empty, the login callback may fill them. With no callback, or a
    // "no" answer, the loop ends in TRELSA_REMOTEINVLOGIN with whatever user name is left.
    if (FUserName.empty() || FPassword.empty()) {
      bool tryAgain = false;
      if (FLogin.Callback != nullptr) FLogin.Callback(FLogin.ClientData, FUserName, FPassword, tryAgain);
      if (!tryAgain) break;
    }
    // Length byte and characters of each, zero-filled to whole cipher blocks, always enciphered.
    const std::string user = FUserName.substr(0, 255);
    const std::string password = FPassword.substr(0, 255);
    // A 5-character user and a 6-character password need 13 bytes, rounded up to 16. Bytes 0 and 6
    // hold the lengths, and bytes 13 to 15 stay zero.
    TByteBuffer block((user.size() + password.size() + 2 + 7) / 8 * 8, 0);
    block[0] = static_cast<uint8_t>(user.size());
    std::copy(user.begin(), user.end(), block.begin() + 1);
    block[1 + user.size()] = static_cast<uint8_t>(password.size());
    std::copy(password.begin(), password.end(), block.begin() + 2 + long(user.size()));
    // Enciphered with the context Connect built from the encryption password.
    FDataEngine.Encrypt(c.FEncryptData.Data(), reinterpret_cast<char*>(block.data()),
                        static_cast<int32_t>(block.size()));
    uint16_t result;
    {
      // The request lives in its own scope, so it is gone before Disconnect or StartPing run.
      TRemoteRequest request(*this, REQUEST_LOGIN, rmNoReconnect);
      request.PackInt32(static_cast<int32_t>(block.size()));
      request.Pack(block.data(), block.size());
      request.Execute(nullptr, false);
      result = request.GetResultCode();
    }
    // Only a successful login marks the session logged in and starts the keep-alive ping.
    if (result == 0) {
      FLoggedIn = true;
      StartPing();
      return;
    }
    // The name is copied before the credentials are cleared, so the error can name the user who
    // was refused.
    const std::string triedUser = FUserName;
    // Any failure other than a refused login disconnects at once, with no further try.
    if (result != TRELSA_REMOTEINVLOGIN) {
      Disconnect();
      RaiseWith(*this, result, triedUser);
    }
    FUserName.clear();
    FPassword.clear();
    if (++refused == 3) {
      Disconnect();
      RaiseWith(*this, TRELSA_REMOTEINVLOGIN, triedUser);
    }
  }
  Disconnect();
  RaiseWith(*this, TRELSA_REMOTEINVLOGIN, FUserName);
}

void TDataSession::SetSessionParams() {
  TRemoteRequest request(*this, REQUEST_SESSIONPARAMS);
  request.PackBool(FForceBufferFlush);
  request.PackBool(FStrictChangeDetection);
  request.PackUInt8(FLockRetries);
  request.PackUInt16(FLockWait);
  // The lock protocol travels as a single byte.
  request.PackUInt8(static_cast<uint8_t>(FLockProtocol));
  request.PackUInt16(FProgress);
  request.Execute();
}

void TDataSession::SessionParamsChanged() {
  // Only a logged-in remote session sends the change to the server; otherwise nothing is sent.
  if (FIsRemote && FLoggedIn) SetSessionParams();
}

void TDataSession::RemoveAllRemoteMemoryTables() {
  // Local sessions and servers older than 42000 skip the request. The tables are named by this
  // computer's name.
  if (!FIsRemote || GetRemoteEngineVersionNumber() < 42000) return;
  TRemoteRequest request(*this, REQUEST_DELALLMEMTABLES);
  request.PackString(GetLocalComputerName());
  request.Execute();
}

void TDataSession::Logout() {
  if (!FLoggedIn) return;
  // The ping is stopped first, so no ping goes out on the connection after the logout request.
  StopPing();
  try {
    TRemoteRequest request(*this, REQUEST_LOGOUT);
    request.SendOnly();
  } catch (...) {
    // Logging out never fails: the server drops a session whose client has gone.
  }
  // The session counts as logged out even when the request could not be sent, and an error from
  // closing the socket is swallowed too.
  FLoggedIn = false;
  try {
    Disconnect();
  } catch (...) {
  }
}

// ---- Ping ----

TPingThread::TPingThread(TDataSession& session) : FDataSession(session), FThread([this] { Execute(); }) {}

TPingThread::~TPingThread() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // The flag is set under the mutex before the wake-up, so the thread cannot miss it between its
    // check and its wait. The join means the destructor returns only after any ping in progress
    // has finished.
    FTerminated = true;
  }
  FEvent.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TPingThread::Ping() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // Signals coalesce: several calls before the thread wakes lead to a single ping.
    FSignalled = true;
  }
  FEvent.notify_all();
}

void TPingThread::Execute() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(FMutex);
      // The predicate also covers a signal that arrived before the wait, and any spurious wake-up.
      FEvent.wait(lock, [this] { return FSignalled || FTerminated; });
      // Termination wins over a pending signal, so no ping is sent once destruction has begun.
      if (FTerminated) return;
      FSignalled = false;
    }
    TRemoteConnection& c = FDataSession.GetRemoteConnection();
    try {
      // A lost connection is re-made without asking anyone; the ping goes once more at most.
      TRemoteRequest request(FDataSession, REQUEST_PING, rmSilent);
      request.SendOnly();
    } catch (...) {
      // The ping never raises: the next request finds out what is wrong.
    }
    // Clearing the flag lets the timer hand over the next ping, whether or not this one went out.
    c.FPinging = false;
  }
}

void TDataSession::SetPing(bool value) {
  if (value == FPing) return;
  FPing = value;
  if (value)
    StartPing();
  else
    StopPing();
}

void TDataSession::SetPingInterval(uint16_t value) {
  if (value == FPingInterval) return;
  FPingInterval = value;
  // Re-arms the timer with the new interval. It does nothing while not logged in or with ping off.
  StartPing();
}

void TDataSession::StartPing() {
  if (!FLoggedIn || !FPing) return;
  TRemoteConnection& c = GetRemoteConnection();
  // The thread is made once and reused, so calling StartPing again only resets the timer.
  if (!c.FPingThread) c.FPingThread = std::make_unique<TPingThread>(*this);
  c.FPingTimer.SetOnTimer([&c](TThreadTimer*) {
    // While a ping is still in flight the tick is dropped, so pings never queue up behind a slow
    // one.
    if (c.FPinging.exchange(true)) return;
    if (c.FPingThread) c.FPingThread->Ping();
  });
  // Seconds become milliseconds: an interval of 30 gives 30000.
  c.FPingTimer.SetInterval(uint32_t(FPingInterval) * 1000);
  c.FPingTimer.SetEnabled(true);
}

void TDataSession::StopPing() {
  if (!FRemote) return;
  TRemoteConnection& c = *FRemote;
  // The timer is stopped before the thread is destroyed, so no tick reaches a thread that is being
  // torn down. The reset joins the thread.
  c.FPingTimer.SetEnabled(false);
  c.FPingThread.reset();
  c.FPinging = false;
}

// ---- Databases on the server ----

TDataDirectory* TDataSession::RemoteOpenDataDirectory(const std::string& dataDirectoryName,
                                                      bool keepSharedTablesOpen) {
  TRemoteRequest request(*this, REQUEST_OPENDATADIR);
  request.PackString(dataDirectoryName);
  // Only servers at 41700 or later are sent the keep-shared-tables flag.
  if (request.GetServerVersion() >= 41700) request.PackBool(keepSharedTablesOpen);
  request.Execute();
  // A directory of the same name, compared without regard to case, that is already open in this
  // session is reused with one more use, and the rest of the reply is left unread.
  for (TDataDirectory* directory : GetDataDirectories()) {
    if (CompareTextNoCase(directory->GetName(), dataDirectoryName) == 0) {
      directory->IncUseCount();
      return directory;
    }
  }
  const int32_t remoteID = request.Reply().UnpackInt32();
  const bool readOnly = request.Reply().UnpackBool();
  // The new local directory has an empty path and takes the server's ID and read-only flag from
  // the reply.
  TDataDirectory* directory = NewDataDirectory(dataDirectoryName, std::string(), keepSharedTablesOpen);
  directory->SetRemoteID(remoteID);
  directory->SetReadOnly(readOnly);
  return directory;
}

void TDataSession::RemoteCloseDataDirectory(TDataDirectory* directory) {
  try {
    // Any failure is swallowed, so the caller can drop the local directory whether or not the
    // server heard.
    TRemoteRequest request(*this, REQUEST_CLOSEDATADIR);
    request.PackInt32(directory->GetRemoteID());
    request.Execute();
  } catch (...) {
    // Closing is a courtesy to the server: the local object goes all the same.
  }
}

}  // namespace trelsa
