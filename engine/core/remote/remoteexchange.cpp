// One exchange of a remote session: sending and reading messages with progress and trace, the
// server-callback loop, and the one reconnect with its resend rules.
#include <chrono>
#include <random>

#include "engine/core/remote/framereader.h"
#include "engine/core/remote/remoteconnection.h"
#include "engine/foundation/engine.h"

namespace trelsa {

// ---- Process identity ----

uint32_t ClientThreadValue() {
  // Random per process: the same in every handshake this process sends, so a reconnect from any
  // of its threads finds the session, and unlike a thread id never shared by two processes.
  static const uint32_t value = [] {
    std::random_device device;
    // Zero is mapped to 1, so the value is never 0. The static lambda runs once per process, and
    // that first use is thread-safe under C++11.
    uint32_t v = device();
    return v == 0 ? 1u : v;
  }();
  return value;
}

// The pid is appended with no separator.
std::string ClientProcessString() { return GetLocalComputerName() + std::to_string(GetProcessID()); }

// ---- TRemoteConnection ----

TRemoteConnection::~TRemoteConnection() {
  // The timer is stopped before the ping thread is destroyed, so no tick can wake a thread whose
  // destructor is ending and joining it.
  FPingTimer.SetEnabled(false);
  FPingThread.reset();
}

TFrameCodec TRemoteConnection::Codec() const {
  TFrameCodec codec;
  // Messages go clear while the connection is being set up or when the session is not encrypted.
  // Only after the handshake does the cipher data apply.
  codec.CipherData = (FSession.GetIsEncrypted() && !FInitializingConnection) ? FEncryptData.Data() : nullptr;
  codec.SessionLevel = FSession.GetCompression();
  codec.PeerVersion = FRemoteEngineVersion;
  codec.MaxFrameSize = GetMaxFrameSize();
  return codec;
}

void TRemoteConnection::RaiseCommLost() {
  TErrorContext context;
  context.RemoteName = FSession.GetRemoteLocation();
  FSession.GetDataEngine().RaiseError(TRELSA_REMOTECOMMLOST, context);
}

void TRemoteConnection::Trace(TTraceEventType type, uint32_t elapsed, uint16_t requestCode, int32_t requestSize,
                              uint16_t resultCode, int32_t replySize) {
  // Nothing is built when tracing is off or no callback is set.
  if (!FSession.FTracing || FSession.FTrace.Callback == nullptr) return;
  TDataTraceRecord r;
  r.DateTime = UTCNow();
  r.EventType = type;
  r.ElapsedTime = elapsed;
  r.RemoteEncryption = FSession.GetIsEncrypted();
  r.RemoteCompression = FSession.GetCompression();
  // Each text field is cut to at most 255 characters.
  r.RemoteHost = FSession.GetHost().substr(0, 255);
  r.RemoteAddress = FSession.GetAddress().substr(0, 255);
  r.RemotePort = FSession.GetPort();
  r.RemoteService = FSession.GetService().substr(0, 255);
  r.RemoteUser = FSession.GetUserName().substr(0, 255);
  // Request fields are filled only for teRequest and reply fields only for teReply. Other event
  // types carry just the session fields.
  if (type == teRequest) {
    r.RemoteRequestID = requestCode;
    r.RemoteRequestName = TDataEngine::TranslateRequestConstant(requestCode);
    r.RemoteRequestSize = requestSize;
  } else if (type == teReply) {
    r.RemoteReplyResultID = resultCode;
    r.RemoteReplyResultName = TDataEngine::TranslateErrorConstant(resultCode);
    r.RemoteReplySize = replySize;
  }
  try {
    FSession.FTrace.Callback(FSession.FTrace.ClientData, r);
  } catch (...) {
    // A trace is an observer: its failure must not break the exchange.
  }
}

namespace {

// Reports progress of one message: (0, 0) first, then whenever the percentage has grown by the
// session's step, and (total, 100) at the end.
class TProgressReporter {
 public:
  // Progress is silent during a ping or without a callback. A step of 0 would pass the `>= FStep`
  // test on every piece, so it becomes 1: at most one call per percent.
  TProgressReporter(const TCallbackPair<pSendReceiveCallback>& callback, bool silent, uint16_t step)
      : FCallback(callback), FSilent(silent || callback.Callback == nullptr), FStep(step == 0 ? 1 : step) {}
  void Start() { Call(0, 0); }
  void Piece(int64_t done, int64_t total) {
    if (total <= 0) return;
    // Example: with total 65536, done 32768 gives 50. With step 10 and FLast 40, 50-40 >= 10, so
    // the call fires and FLast becomes 50. A later 55 is skipped. The final piece (done == total)
    // is left to End, which reports 100.
    const int percent = static_cast<int>(done * 100 / total);
    if (percent - FLast >= FStep && done < total) {
      FLast = percent;
      Call(static_cast<int32_t>(done), static_cast<uint16_t>(percent));
    }
  }
  void End(int64_t total) { Call(static_cast<int32_t>(total), 100); }

 private:
  void Call(int32_t bytes, uint16_t percent) {
    if (!FSilent) FCallback.Callback(FCallback.ClientData, bytes, percent);
  }
  TCallbackPair<pSendReceiveCallback> FCallback;
  bool FSilent;
  int FStep;
  int FLast = 0;
};

// The duration uses the steady clock, so wall-clock changes do not skew it. It is truncated to
// 32-bit milliseconds.
uint32_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

}  // namespace

void TRemoteConnection::SendMessage(const TByteBuffer& buffer, size_t size, uint16_t code) {
  const auto started = std::chrono::steady_clock::now();
  // FPinging silences progress, so keep-alive pings do not show as transfers.
  TProgressReporter progress(FSession.FSend, FPinging.load(), FSession.GetProgressPercent());
  bool sent = false;
  try {
    // A closed socket is thrown as a socket error so it takes the same disconnect-and-raise path
    // as a failed send.
    if (!FSocket.IsOpen()) throw net::ESocketError("not connected", ENOTCONN);
    progress.Start();
    size_t done = 0;
    while (done < size) {
      // No byte leaving for the time-out means the server has stopped reading: give up rather
      // than hold the session lock forever.
      done += FSocket.SendSome(buffer.data() + done, size - done, TimeOutMs());
      progress.Piece(static_cast<int64_t>(done), static_cast<int64_t>(size));
    }
    sent = true;
    progress.End(static_cast<int64_t>(size));
  } catch (const net::ESocketError& e) {
    // Only socket errors are caught here. Their number is recorded before 11276 is raised. Any
    // other exception passes through without a disconnect.
    TDataEngine::SetPendingSocketError(e.ErrorNumber());
  }
  // The session is disconnected before raising, so a later interactive or silent exchange finds it
  // down and reconnects first.
  if (!sent) {
    FSession.Disconnect();
    RaiseCommLost();
  }
  // The trace is reached only after a complete send, because RaiseCommLost does not return.
  Trace(teRequest, ElapsedMs(started), code, static_cast<int32_t>(size));
}

bool TRemoteConnection::ReadMessage(TByteBuffer& buffer) {
  const auto started = std::chrono::steady_clock::now();
  TProgressReporter progress(FSession.FReceive, FPinging.load(), FSession.GetProgressPercent());
  TFrameReader reader(FSession.GetDataEngine().GetSignatureDigest(), GetMaxFrameSize());
  TReceiveOutcome outcome = TReceiveOutcome::Broken;
  if (FSocket.IsOpen()) {
    outcome = ReceiveFrame(FSocket, reader, buffer, TimeOutMs(), [&](size_t received, int64_t total) {
      // The frame receiver reports total 0 before the size is known; that marks the start.
      if (total == 0)
        progress.Start();
      else
        progress.Piece(static_cast<int64_t>(received), total);
    });
  }
  // A time-out neither disconnects nor raises. ReceiveReply decides, through the session's
  // time-out callback.
  if (outcome == TReceiveOutcome::TimedOut) return false;
  if (outcome == TReceiveOutcome::Broken) {
    FSession.Disconnect();
    RaiseCommLost();
  }
  progress.End(reader.GetTotalSize());
  // The message is opened with the codec in force now. The traced result code is the opened
  // header's code.
  const TMessageHeader header = OpenFrame(FSession.GetDataEngine(), Codec(), buffer, FSession.GetRemoteLocation());
  Trace(teReply, ElapsedMs(started), 0, 0, header.Code, header.TotalSize);
  return true;
}

// ---- TRemoteRequest ----

TRemoteRequest::TRemoteRequest(TDataSession& session, uint16_t requestCode, TRequestMode mode)
    : FSession(session),
      FRequestCode(requestCode),
      FMode(mode),
      FReply(session.GetDataEngine(), session.GetRemoteLocation()) {
  // StartRemoteRequest is paired with EndRemoteRequest in the destructor or in the failure path
  // below.
  session.StartRemoteRequest();
  TRemoteConnection& connection = session.GetRemoteConnection();
  // The outer exchange takes depth 1 and uses the connection's buffers. A callback that asks the
  // server something inside it gets depth 2 and buffers of its own. This leaves the outer
  // request's sealed frame untouched for a resend.
  FOutermost = ++connection.FDepth == 1;
  FSend = FOutermost ? &connection.FSendBuffer : &FOwnSend;
  FReceive = FOutermost ? &connection.FReceiveBuffer : &FOwnReceive;
  // The inner catch turns the user's refusal to reconnect into 11276. The outer catch undoes the
  // depth and the request count before rethrowing, because a destructor does not run when the
  // constructor throws.
  try {
    try {
      if (mode == rmInteractive || mode == rmSilent) session.CheckForConnection(mode == rmInteractive);
    } catch (const rtl::EAbort&) {
      connection.RaiseCommLost();  // the user declined to reconnect
    }
  } catch (...) {
    --connection.FDepth;
    session.EndRemoteRequest();
    throw;
  }
  // The packer starts its body after the header space. The header is written only at Seal.
  FItems = std::make_unique<TPackBuffer>(*FSend);
  FItems->BeginPack();
}

TRemoteRequest::~TRemoteRequest() {
  TRemoteConnection& connection = FSession.GetRemoteConnection();
  --connection.FDepth;
  FSession.EndRemoteRequest();
}

int64_t TRemoteRequest::GetServerVersion() const { return FSession.GetRemoteConnection().FRemoteEngineVersion; }

void TRemoteRequest::RaiseCommLost() { FSession.GetRemoteConnection().RaiseCommLost(); }

void TRemoteRequest::Seal() {
  // Sealing happens once. A resend after a reconnect sends the same frame as the first attempt.
  if (FSealed) return;
  TRemoteConnection& connection = FSession.GetRemoteConnection();
  FSentHeader = SealFrame(FSession.GetDataEngine(), connection.Codec(), *FSend, FItems->GetBodySize(), FRequestCode);
  FSendSize = static_cast<size_t>(FSentHeader.TotalSize);
  // The connection keeps the header of the last request sealed on it.
  connection.FLastRequestHeader = FSentHeader;
  FSealed = true;
}

void TRemoteRequest::SendSealed() {
  FSession.GetRemoteConnection().SendMessage(*FSend, FSendSize, FRequestCode);
}

void TRemoteRequest::BeginAnswer() {
  // Answers are built in FAnswerBuffer, apart from FSend. Answering a callback therefore never
  // overwrites the request that may still need resending.
  FAnswer = std::make_unique<TPackBuffer>(FAnswerBuffer);
  FAnswer->BeginPack();
}

void TRemoteRequest::SendAnswer() {
  TRemoteConnection& connection = FSession.GetRemoteConnection();
  const TMessageHeader h = SealFrame(FSession.GetDataEngine(), connection.Codec(), FAnswerBuffer,
                                     FAnswer->GetBodySize(), REQUEST_CALLBACKRESPONSE);
  connection.SendMessage(FAnswerBuffer, static_cast<size_t>(h.TotalSize), REQUEST_CALLBACKRESPONSE);
}

void TRemoteRequest::ReceiveReply(IRemoteCallbacks* callbacks) {
  TRemoteConnection& connection = FSession.GetRemoteConnection();
  for (;;) {
    // The callback type is reset per message, so it is 0 when the final reply is not a callback.
    FCallbackType = 0;
    if (!connection.ReadMessage(*FReceive)) {
      // Without a time-out callback, a time-out is a lost connection. With one, the callback may
      // keep the session waiting. Otherwise the session disconnects and throws EAbort, which
      // Exchange turns into 11276.
      if (FSession.FTimeout.Callback == nullptr) {
        FSession.Disconnect();
        RaiseCommLost();
      }
      bool stayConnected = false;
      FSession.FTimeout.Callback(FSession.FTimeout.ClientData, stayConnected);
      if (!stayConnected) {
        FSession.Disconnect();
        throw rtl::EAbort("Operation aborted");
      }
      continue;
    }
    FReply.BeginUnpack(FReceive->data(), FReceive->size());
    // The flag is set per message. Exchange uses it to disconnect when a failure strikes while the
    // server still waits for an answer.
    FServingCallback = FReply.GetHeader().Code == TRELSA_REMOTECALLBACK;
    if (!FServingCallback) return;
    FCallbackType = FReply.UnpackUInt16();
    // The session serves types 0 and 7 itself, before any IRemoteCallbacks handler is asked.
    if (FCallbackType == rcPassword) {
      const bool given = FSession.AskForPassword();
      BeginAnswer();
      FAnswer->PackBool(given);
      SendAnswer();
    } else if (FCallbackType == rcProcedureProgress) {
      const std::string status = FReply.UnpackString();
      const uint16_t percent = FReply.UnpackUInt16();
      bool abort = FReply.UnpackBool();
      FSession.DoProcedureProgress(status, percent, abort);
      BeginAnswer();
      FAnswer->PackBool(abort);
      SendAnswer();
    } else if (callbacks == nullptr || !callbacks->ServeRemoteCallback(*this, FCallbackType)) {
      return;
    }
  }
}

void TRemoteRequest::Exchange(IRemoteCallbacks* callbacks, bool receive) {
  Seal();
  FServingCallback = false;
  // Only interactive and silent exchanges may reconnect. Handshakes, login and logout fail on the
  // first error.
  const bool mayReconnect = FMode == rmInteractive || FMode == rmSilent;
  // There are at most two attempts: on the second, attempt > 0 rethrows the failure.
  for (int attempt = 0;; ++attempt) {
    bool sent = false;
    try {
      SendSealed();
      sent = true;
      if (receive) ReceiveReply(callbacks);
      return;
    } catch (const rtl::EAbort&) {
      // EAbort comes from a declined time-out or reconnect and ends the exchange as 11276, without
      // a second attempt.
      RaiseCommLost();
    } catch (const ETRELSAEngineError& e) {
      // The server waits for an answer that will not come: this connection is out of step.
      if (FServingCallback) FSession.Disconnect();
      // A message read whole but with a bad body is the reply's fault, not the link's: nothing
      // is sent again (a final reply even leaves the connection in step).
      if (e.ErrorCode() == TRELSA_UNCOMPRESS) throw;
      if (!mayReconnect || attempt > 0) throw;
      Recover(sent, receive);
    } catch (const std::exception&) {
      if (FServingCallback) FSession.Disconnect();
      if (!mayReconnect || attempt > 0) throw;
      Recover(sent, receive);
    }
  }
}

void TRemoteRequest::Recover(bool sent, bool receive) {
  {
    {
      // A reply lost after a complete send may mean the server ran the request: only what can
      // run twice is sent again. The session is reconnected either way.
      try {
        if (FMode == rmInteractive)
          FSession.HandleReconnect();
        else
          FSession.Reconnect();
      } catch (const rtl::EAbort&) {
        RaiseCommLost();
      }
      // Example: if the send failed part-way, sent is false and the request is always resent.
      // SendOnly passes receive false, so it is resent too. If the send completed and the reply
      // was lost, only a repeatable request such as a read is resent; anything else raises 11276
      // after reconnecting.
      if (sent && receive && !IsRepeatableRequest(FRequestCode)) RaiseCommLost();
    }
  }
}

void TRemoteRequest::Finish(bool checkException) {
  // With checkException false, an error reply stays for the caller to inspect.
  if (!checkException) return;
  const uint16_t code = GetResultCode();
  // A callback left unserved is not an error. The caller handles it and may go on with
  // ReceiveNext.
  if (code != 0 && code != TRELSA_REMOTECALLBACK) UnpackException();
}

void TRemoteRequest::Execute(IRemoteCallbacks* callbacks, bool checkException) {
  Exchange(callbacks, true);
  Finish(checkException);
}

void TRemoteRequest::ReceiveNext(IRemoteCallbacks* callbacks, bool checkException) {
  ReceiveReply(callbacks);
  Finish(checkException);
}

void TRemoteRequest::SendOnly() { Exchange(nullptr, false); }

void TRemoteRequest::UnpackException() {
  const uint16_t code = GetResultCode();
  // The context is read from the reply's items in the server version's layout and raised under the
  // reply's result code.
  TErrorContext context = UnpackRemoteError(FReply, GetServerVersion(), FSession.GetRemoteLocation());
  FSession.GetDataEngine().RaiseError(code, context);
}

}  // namespace trelsa
