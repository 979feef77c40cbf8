// The connection loop, frames in and out, error replies and the callback exchange.
#include "engine/server/connection.h"

#include <algorithm>
#include <new>

#include "engine/core/remote/framereader.h"
#include "engine/core/remote/requestcodes.h"
#include "engine/core/tables/datadirectory.h"
#include "engine/foundation/engine.h"
#include "engine/foundation/engineerror.h"
#include "engine/foundation/oslayer.h"

namespace trelsa {

namespace {

// Engine errors of the ordinary course of work, answered but not logged.
bool IsQuietError(uint16_t Code) {
  // Used by LogException: these codes still get their error reply, only the log line is skipped.
  return Code == TRELSA_KEYORRECDELETED || Code == TRELSA_NOCURRREC || Code == TRELSA_RECNOTFOUND ||
         Code == TRELSA_KEYVIOL;
}

}  // namespace

// An engine error gives its own Message(); any other exception gives what().
std::string ExceptionMessage(const std::exception& E) {
  if (const auto* engineError = dynamic_cast<const ETRELSAEngineError*>(&E)) return engineError->Message();
  return E.what();
}

// FAcceptTicks is taken here, so the first-frame deadline in WaitBudget counts from the accept.
TBaseThread::TBaseThread(IConnectionHost& Host, net::TSocket Socket)
    : FHost(Host), FSocket(std::move(Socket)), FAcceptTicks(GetTicks()), FItems(Host.GetEngine(), std::string()) {}

// Takes the same lock as CloseConnection and ServeConnection, so a Shutdown from another thread
// never runs beside this Close.
TBaseThread::~TBaseThread() {
  std::lock_guard<std::mutex> lock(FSocketSection);
  FSocket.Close();
}

// The flag is set before the shutdown, so a wait that the shutdown wakes finds the connection
// already terminated.
void TBaseThread::Terminate() {
  FTerminated.store(true);
  CloseConnection();
}

void TBaseThread::CloseConnection() {
  std::lock_guard<std::mutex> lock(FSocketSection);
  // exchange lets only the first caller shut the socket down; every later call returns here.
  if (FClosed.exchange(true)) return;
  // Shut down only: the descriptor stays ours until the loop ends, so a close from another
  // thread can never hit a descriptor the system has handed out again.
  FSocket.Shutdown();
}

// ---- Start and end ----

void TBaseThread::Initialize() {
  // While this is true, Codec uses no cipher and WaitBudget applies the first-frame deadline;
  // ProcessReceive clears it after the first request is served.
  FInitializingConnection = true;
  FSessionHandle.store(0);
  FCloseAfterSend = false;
  FClientAddress = FSocket.PeerAddress();
  FClientProcess.clear();
  FClientThread = 0;
  FClientEncrypted = false;
  FClientVersion = 0;
  FClientCompression = 0;
  FIdentified = false;
  // An empty inbox makes the first Receive wait on the socket instead of feeding stale bytes.
  FInboxStart = FInboxEnd = 0;
  uint8_t key[16];
  // Each connection builds its own cipher context from the same 16-byte key taken from the host's
  // encryption digest.
  MD5DigestToBytes(FHost.GetEncryptionDigest(), key);
  FCipher = GetEngine().CryptoInit(key, sizeof key);
  // Small to start: most connections never send or get a frame of more than a few kilobytes.
  GrowFrameBuffer(FReceiveBuffer, FrameBufferFirstSize);
  GrowFrameBuffer(FSendBuffer, FrameBufferFirstSize);
}

// Swapping with empty buffers frees their memory, which clearing them would not.
void TBaseThread::Reset() {
  FCipher.Clear();
  TByteBuffer().swap(FReceiveBuffer);
  TByteBuffer().swap(FSendBuffer);
  FItems.Clear();
  FPack.reset();
  FInitializingConnection = false;
  FCloseAfterSend = false;
}

// The base class answers every request as invalid; subclasses override this to serve real
// requests.
void TBaseThread::HandleReceive(uint16_t, bool) { InvalidRequest(); }

// ---- The loop ----

void TBaseThread::ServeConnection() {
  // Stored for LogClient, so each log line names the thread serving the connection.
  FThreadID = static_cast<int32_t>(trelsa::GetThreadID());
  // The thread may have served another connection: no error number of that one may show in this
  // one's errors.
  TDataEngine::OSError(0);
  TDataEngine::SetPendingSocketError(0);
  if (!GetTerminated() && GetConnected()) {
    bool initialized = false;
    try {
      Initialize();
      initialized = true;
    } catch (const std::exception& e) {
      Log(lcError, leNone, "Internal error [" + ExceptionMessage(e) + "]");
    }
    if (initialized) {
      while (!GetTerminated() && GetConnected()) {
        // Starts at 2, so an exception thrown by Receive counts as a broken frame and closes the
        // connection.
        uint8_t received = 2;
        try {
          received = Receive();
        } catch (const std::exception& e) {
          Log(lcError, leNone, "Internal error receiving request [" + ExceptionMessage(e) + "]");
        }
        // A time-out (0) and a broken frame (2) both end the connection; continue re-tests the
        // loop, which now fails because FClosed is set.
        if (received != 1) {
          CloseConnection();
          continue;
        }
        // FSpoken makes the handler run at most once, on the first whole frame and before that
        // frame is served.
        if (!FSpoken) {
          FSpoken = true;
          if (FFirstFrameHandler && !FFirstFrameHandler(*this)) {
            CloseConnection();
            continue;
          }
        }
        try {
          ProcessReceive();
        } catch (const std::exception& e) {
          // No handler caught it: a frame that does not open, or a session that cannot be locked.
          LogException(e, std::string(), std::string());
          Log(lcError, leNone, "Internal error processing request [" + ExceptionMessage(e) + "]");
          CloseConnection();
        }
      }
      try {
        Reset();
      } catch (const std::exception& e) {
        Log(lcError, leNone, "Internal error [" + ExceptionMessage(e) + "]");
      }
    }
  }
  // Whatever path led here, the descriptor is closed on this thread only, under the socket lock.
  CloseConnection();
  std::lock_guard<std::mutex> lock(FSocketSection);
  FSocket.Close();
}

// Example: with a configured 1,048,576 and no login, the cap is 4096; after a login it is
// 1,048,576. A configured size below 4096 always applies.
int64_t TBaseThread::GetReceiveFrameCap() const {
  const int64_t configured = FHost.GetMaxFrameSize();
  return FIdentified ? configured : std::min(configured, UnidentifiedFrameSize);
}

// T becomes milliseconds, at least 1 when T is 0. Example: T=30 gives 30000; with a 5000 deadline
// and 1200 already spent it gives 3800; once 5000 are spent it gives 0.
int TBaseThread::WaitBudget() const {
  int64_t wait = int64_t{FHost.GetConnectionTimeout()} * 1000;
  if (wait <= 0) wait = 1;
  const uint32_t deadline = FHost.GetFirstFrameDeadline();
  if (FInitializingConnection && deadline != 0) {
    const uint32_t spent = TicksBetween(FAcceptTicks, GetTicks());
    wait = std::min<int64_t>(wait, spent >= deadline ? 0 : deadline - spent);
  }
  return static_cast<int>(std::min<int64_t>(wait, INT32_MAX));
}

// Returns 0 only when no frame starts within the wait. Silence once a frame has begun returns 2
// instead.
uint8_t TBaseThread::Receive() {
  try {
    TFrameReader reader(GetEngine().GetSignatureDigest(), GetReceiveFrameCap());
    reader.Start(FReceiveBuffer);
    TFrameState state = TFrameState::NeedMore;
    // If the leftover bytes hold the whole frame, it completes with no socket wait; otherwise the
    // loop reads the rest.
    if (FInboxStart < FInboxEnd) {
      // The last read brought part of this frame, or all of it.
      FInboxStart += reader.Feed(FInbox.data() + FInboxStart, FInboxEnd - FInboxStart, state);
    } else {
      const int wait = WaitBudget();
      if (wait == 0 || !FSocket.WaitReadable(wait)) return 0;
    }
    for (;;) {
      if (state == TFrameState::Complete) return 1;
      if (state == TFrameState::Broken) return 2;
      if (GetTerminated() || !GetConnected()) return 2;
      const int wait = WaitBudget();
      // No time left in the middle of a frame, for example a passed first-frame deadline, breaks
      // it.
      if (wait == 0) return 2;
      // A frame may arrive in pieces of any size; only silence for the whole wait breaks it.
      if (reader.Wanted() >= FInbox.size()) {
        // The rest of a big frame goes straight into its buffer, never beyond the frame.
        const size_t n = FSocket.ReceiveSome(reader.Space(), reader.Wanted(), wait);
        if (n == 0) return 2;
        state = reader.Received(n);
      } else {
        // Reads a full inbox. Feed consumes only what this frame needs, so FInboxStart marks where
        // the next frame's bytes begin and FInboxEnd where the read ended.
        const size_t n = FSocket.ReceiveSome(FInbox.data(), FInbox.size(), wait);
        if (n == 0) return 2;
        FInboxStart = reader.Feed(FInbox.data(), n, state);
        FInboxEnd = n;
      }
    }
  } catch (const net::ESocketError&) {
    return 2;
  } catch (const std::bad_alloc&) {
    return 2;
  }
}

// TotalSize comes from the SealFrame call in EndPack. Bytes go out in pieces of at most
// net::PieceSize, each with a stall of at least 1 ms. A terminate or close partway leaves sent
// below total, so the result is false.
bool TBaseThread::Send() {
  const size_t total = static_cast<size_t>(FReplyHeader.TotalSize);
  if (total > FSendBuffer.size()) return false;
  size_t sent = 0;
  try {
    const int stall = static_cast<int>(std::min<int64_t>(int64_t{FHost.GetConnectionTimeout()} * 1000, INT32_MAX));
    while (!GetTerminated() && GetConnected() && sent < total)
      sent += FSocket.SendSome(FSendBuffer.data() + sent, std::min(total - sent, net::PieceSize), std::max(stall, 1));
  } catch (const net::ESocketError&) {
    return false;
  }
  return sent == total;
}

// The cipher applies only after the first request has been served and only for a client that
// announced encryption, so the first exchange is never encrypted. Compression applies only to
// sealing.
TFrameCodec TBaseThread::Codec(bool Sealing) const {
  TFrameCodec codec;
  if (!FInitializingConnection && FClientEncrypted) codec.CipherData = FCipher.Data();
  codec.SessionLevel = Sealing ? FClientCompression : 0;
  codec.PeerVersion = FClientVersion;
  // What is sent is capped by the configuration; what is opened also by what the client may
  // cost so far, so that a small frame cannot inflate past it.
  codec.MaxFrameSize = Sealing ? FHost.GetMaxFrameSize() : GetReceiveFrameCap();
  return codec;
}

// OpenFrame throws on a bad frame. The compression level is read after opening, so the reply to
// this very request uses the level it announced.
void TBaseThread::BeginUnpack() {
  FRequestHeader = OpenFrame(GetEngine(), Codec(false), FReceiveBuffer, std::string());
  FItems.BeginUnpack(FReceiveBuffer.data(), FReceiveBuffer.size());
  // Replies use the session level the client announces with each request.
  FClientCompression = SenderSessionLevel(FRequestHeader.Compression);
}

void TBaseThread::ProcessReceive() {
  // The destructor runs on every exit, exceptions included, so one large frame does not keep large
  // buffers alive.
  struct TShrink {
    TBaseThread* T;
    ~TShrink() {
      ShrinkFrameBuffer(T->FReceiveBuffer);
      ShrinkFrameBuffer(T->FSendBuffer);
    }
  } shrink{this};
  BeginUnpack();
  const uint16_t code = FRequestHeader.Code;
  HandleReceive(code, false);
  // A ping gets no reply, and nothing is sent once the connection is terminated or closed.
  if (GetTerminated() || !GetConnected() || code == REQUEST_PING) return;
  if (!Send() || FCloseAfterSend) CloseConnection();
  FInitializingConnection = false;
}

// ---- Replies ----

void TBaseThread::BeginPack(uint16_t ResultCode) {
  FResultCode = ResultCode;
  // FPack writes into FSendBuffer; any reply builder begun earlier is discarded.
  FPack.emplace(FSendBuffer);
  FPack->BeginPack();
}

void TBaseThread::EndPack() {
  // Without a BeginPack, the reply has an empty body and the last result code.
  if (!FPack) BeginPack(FResultCode);
  FReplyHeader = SealFrame(GetEngine(), Codec(true), FSendBuffer, FPack->GetBodySize(), FResultCode);
}

void TBaseThread::PackException(const std::exception& E) { PackErrorBlock(Reply(), E); }

// Eight strings, then line and column for clients at ClientVersionLineColumn or later. A
// non-engine exception puts its text in the sixth slot, the slot of the engine message, with the
// others empty.
void TBaseThread::PackErrorBlock(TPackBuffer& p, const std::exception& E) {
  if (const auto* e = dynamic_cast<const ETRELSAEngineError*>(&E)) {
    p.PackString(e->ErrorUserName());
    p.PackString(e->ErrorDatabaseName());
    p.PackString(BareTableName(e->ErrorTableName(), GetEngine().GetDataExtension()));
    p.PackString(e->ErrorFieldName());
    p.PackString(e->ErrorIndexName());
    p.PackString(e->ErrorMessage());
    p.PackString(e->ErrorProcedureName());
    p.PackString(e->ErrorEventName());
    if (FClientVersion >= ClientVersionLineColumn) {
      p.PackInt32(e->ErrorLine());
      p.PackInt32(e->ErrorColumn());
    }
    return;
  }
  for (int i = 0; i < 5; ++i) p.PackString(std::string());
  p.PackString(E.what());
  p.PackString(std::string());
  p.PackString(std::string());
  if (FClientVersion >= ClientVersionLineColumn) {
    p.PackInt32(0);
    p.PackInt32(0);
  }
}

void TBaseThread::LogException(const std::exception& E, const std::string& CliUser,
                               const std::string& AdditionalInfo) {
  // Quiet engine errors leave no log line.
  if (const auto* e = dynamic_cast<const ETRELSAEngineError*>(&E); e != nullptr && IsQuietError(e->ErrorCode()))
    return;
  std::string text = "Engine error [" + ExceptionMessage(E) + "]";
  if (!AdditionalInfo.empty()) text += " Additional info [" + AdditionalInfo + "]";
  Log(lcError, leNone, text, CliUser);
}

void TBaseThread::ReplyException(const std::exception& E, const std::string& CliUser,
                                 const std::string& AdditionalInfo) {
  LogException(E, CliUser, AdditionalInfo);
  const auto* e = dynamic_cast<const ETRELSAEngineError*>(&E);
  // Any reply begun before is replaced by the error reply.
  BeginPack(e != nullptr ? e->ErrorCode() : TRELSA_REMOTEUNKNOWN);
  PackException(E);
  EndPack();
}

void TBaseThread::InvalidRequest() {
  BeginPack(TRELSA_REMOTEINVREQUEST);
  // Same layout as PackErrorBlock, with every field empty.
  for (int i = 0; i < 8; ++i) Reply().PackString(std::string());
  if (FClientVersion >= ClientVersionLineColumn) {
    Reply().PackInt32(0);
    Reply().PackInt32(0);
  }
  EndPack();
}

// ---- Log ----

TLogClient TBaseThread::LogClient(const std::string& User, int32_t Session) const {
  TLogClient c;
  c.Version = FClientVersion;
  c.Address = FClientAddress;
  c.Encrypted = FClientEncrypted;
  c.User = User;
  c.Request = FRequestHeader.Code;
  c.Thread = FThreadID;
  // A negative Session means the session currently bound to the connection.
  c.Session = Session >= 0 ? Session : FSessionHandle.load();
  return c;
}

void TBaseThread::Log(TLogCategory Category, TLogEventType EventType, const std::string& Text,
                      const std::string& User, int32_t Session) {
  FHost.LogEvent(Category, EventType, Text, LogClient(User, Session));
}

// ---- Callbacks ----

void TBaseThread::SaveReply(TSavedReply& Saved) {
  Saved.SendBuffer = FSendBuffer;
  if (FPack) Saved.Pack.emplace(*FPack);
  Saved.ResultCode = FResultCode;
  Saved.RequestHeader = FRequestHeader;
}

void TBaseThread::RestoreReply(TSavedReply& Saved) {
  // Swapping hands back the buffer that was put aside; the callback's own buffer ends up in Saved
  // and is dropped with it.
  FSendBuffer.swap(Saved.SendBuffer);
  FPack.reset();
  if (Saved.Pack) FPack.emplace(*Saved.Pack);
  FResultCode = Saved.ResultCode;
  FRequestHeader = Saved.RequestHeader;
}

// Only a callback response returns 1. Any other request is served with Callback=true and answered,
// and it overwrites FRequestHeader and Items(). CallBack later restores the header, while Items()
// keeps the callback answer.
uint8_t TBaseThread::ReceiveCallback() {
  for (;;) {
    if (GetTerminated() || !GetConnected()) return 0;
    const uint8_t received = Receive();
    if (received != 1) return received;
    try {
      BeginUnpack();
    } catch (const std::exception& e) {
      LogException(e, std::string(), std::string());
      Log(lcError, leNone, "Internal error processing request [" + ExceptionMessage(e) + "]");
      CloseConnection();
      return 2;
    }
    const uint16_t code = FRequestHeader.Code;
    if (code == REQUEST_CALLBACKRESPONSE) return 1;
    // Anything else (a password, a ping) is served at once, with the session lock already held.
    HandleReceive(code, true);
    if (GetTerminated() || !GetConnected()) return 0;
    // After a failed send, the next pass of the loop returns 0.
    if (code != REQUEST_PING && !Send()) CloseConnection();
  }
}

bool TBaseThread::CallBack(uint16_t Type, const std::function<void(TPackBuffer&)>& Pack, bool Answered) {
  // Types that wait for an answer are refused once the connection is terminated; types that wait
  // for none are still sent.
  if (Answered && GetTerminated()) return false;
  if (!GetConnected()) return false;
  TSavedReply saved;
  SaveReply(saved);
  struct TRestore {
    TBaseThread* T;
    TSavedReply& S;
    ~TRestore() { T->RestoreReply(S); }
  } restore{this, saved};
  BeginPack(TRELSA_REMOTECALLBACK);
  Reply().PackUInt16(Type);
  if (Pack) Pack(Reply());
  EndPack();
  if (!Send()) {
    // A failed send of a callback that waits for no answer leaves the connection open.
    if (Answered) CloseConnection();
    return false;
  }
  if (!Answered) return false;
  return ReceiveCallback() == 1;
}

}  // namespace trelsa
