// Callback frames of the server's engine callbacks.
#include "engine/server/remotecallbacks.h"

#include "engine/server/connection.h"
#include "engine/server/mainport.h"

namespace trelsa {

namespace {

// The client data is the connection pointer passed through as void*; it is cast back without a
// check, and null stays null.
TBaseThread* Connection(void* ClientData) { return static_cast<TBaseThread*>(ClientData); }

// The progress of SQL statements that the client may abort (the client's statement serves it).
constexpr uint16_t rcAbortProgress = 3;

}  // namespace

bool RemotePassword(void* ClientData) {
  TBaseThread* c = Connection(ClientData);
  if (c == nullptr) return false;
  // The client sends its password (request 80) meanwhile and then answers whether to look again.
  if (!c->CallBack(rcPassword, nullptr, true)) return false;
  // The client's answer is one bool read from the reply's items.
  return c->Items().UnpackBool();
}

bool RemoteFilter(void* ClientData, int32_t RecordSize, void* RecordBuffer, int32_t RecordNum) {
  TBaseThread* c = Connection(ClientData);
  // A negative size is refused before the cast to size_t, where it would turn into a huge length;
  // the record then fails the filter.
  if (c == nullptr || RecordSize < 0) return false;
  const bool answered = c->CallBack(
      rcFilter,
      [&](TPackBuffer& p) {
        p.Pack(RecordBuffer, static_cast<size_t>(RecordSize));
        p.PackInt32(RecordNum);
      },
      true);
  // Short-circuiting means the reply is read only when the callback got an answer.
  return answered && c->Items().UnpackBool();
}

void RemoteProgress(void* ClientData, uint16_t PercentDone) {
  if (TBaseThread* c = Connection(ClientData))
    c->CallBack(rcProgress, [&](TPackBuffer& p) { p.PackUInt16(PercentDone); }, false);
}

void RemoteAbortProgress(void* ClientData, uint16_t PercentDone, bool& Abort) {
  TBaseThread* c = Connection(ClientData);
  bool answered = false;
  if (c != nullptr) {
    answered = c->CallBack(
        rcAbortProgress,
        [&](TPackBuffer& p) {
          p.PackUInt16(PercentDone);
          // The current Abort value is sent so the client sees it; the reply replaces it.
          p.PackBool(Abort);
        },
        true);
  }
  // c is dereferenced only when answered is true, which happens only when c was not null. Without
  // an answer the job aborts.
  Abort = answered ? c->Items().UnpackBool() : true;
}

void RemoteSteppedProgress(void* ClientData, const std::string& Step, uint16_t PercentDone) {
  if (TBaseThread* c = Connection(ClientData))
    c->CallBack(
        rcSteppedProgress,
        [&](TPackBuffer& p) {
          p.PackString(Step);
          p.PackUInt16(PercentDone);
        },
        false);
}

void RemoteLog(void* ClientData, const std::string& LogMessage) {
  if (TBaseThread* c = Connection(ClientData))
    c->CallBack(rcLog, [&](TPackBuffer& p) { p.PackString(LogMessage); }, false);
}

void RemoteDataLost(void* ClientData, uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                    bool& StopAsking) {
  TBaseThread* c = Connection(ClientData);
  bool answered = false;
  if (c != nullptr) {
    answered = c->CallBack(
        rcDataLost,
        [&](TPackBuffer& p) {
          p.PackUInt8(Cause);
          p.PackString(ContextInfo);
          p.PackBool(Continue);
          p.PackBool(StopAsking);
        },
        true);
  }
  if (answered) {
    // The two flags are read in the same order as they are sent. Without an answer StopAsking
    // keeps its value.
    Continue = c->Items().UnpackBool();
    StopAsking = c->Items().UnpackBool();
  } else {
    // Without an answer nothing may be lost: the job stops and the old table stays.
    Continue = false;
  }
}

void RemoteProcedureProgress(void* ClientData, const std::string& Status, uint16_t PercentDone, bool& Abort) {
  TBaseThread* c = Connection(ClientData);
  bool answered = false;
  if (c != nullptr) {
    answered = c->CallBack(
        rcProcedureProgress,
        [&](TPackBuffer& p) {
          p.PackString(Status);
          p.PackUInt16(PercentDone);
          p.PackBool(Abort);
        },
        true);
  }
  // As in RemoteAbortProgress: with no answer, Abort is set to true.
  Abort = answered ? c->Items().UnpackBool() : true;
}

void RemoteCacheError(void* ClientData, int32_t RecordNumber, uint16_t RecordSize, uint8_t* RecordBuffer,
                      uint8_t* OldRecordBuffer, const std::exception& E, uint8_t OperationType, bool Retrying,
                      uint8_t& Response) {
  TBaseThread* c = Connection(ClientData);
  bool answered = false;
  if (c != nullptr) {
    answered = c->CallBack(
        rcCachedUpdateError,
        [&](TPackBuffer& p) {
          p.Pack(RecordBuffer, RecordSize);
          p.Pack(OldRecordBuffer, RecordSize);
          p.PackInt32(RecordNumber);
          p.PackUInt8(OperationType);
          // Only clients at or above the CacheRetrying version get the Retrying flag; older ones
          // get the frame without it.
          if (c->GetClientVersion() >= clientversion::CacheRetrying) p.PackBool(Retrying);
          c->PackErrorBlock(p, E);
          // The block names no code and the frame's own is the callback's: clients of this
          // engine's version get the error's code after it, so that they can tell 8708 from 9729.
          if (c->GetClientVersion() >= ServerVersion) {
            const auto* engineError = dynamic_cast<const ETRELSAEngineError*>(&E);
            p.PackUInt16(engineError != nullptr ? engineError->ErrorCode() : TRELSA_REMOTEUNKNOWN);
          }
        },
        true);
  }
  // Without an answer the response is 0.
  Response = answered ? c->Items().UnpackUInt8() : 0;
}

}  // namespace trelsa
