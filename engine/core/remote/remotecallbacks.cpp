// Serving the server's callbacks of a cursor or a directory during a request.
#include "engine/core/remote/remoterequest.h"
#include "engine/core/tables/session.h"
#include "engine/foundation/engine.h"

namespace trelsa {

// The lambda sizes the buffer to RecordSize(), or 0 when no RecordSize is set, before reading.
// UnpackFixed then refuses with 15002 any record item of another length, so a handler always gets
// exactly RecordSize() bytes.
bool TRemoteCallbackHandlers::ServeRemoteCallback(TRemoteRequest& request, uint16_t callbackType) {
  TUnpackBuffer& items = request.Reply();
  auto readRecord = [&](TByteBuffer& record) {
    record.assign(RecordSize ? RecordSize() : 0, 0);
    items.UnpackFixed(record.data(), record.size());
  };
  switch (callbackType) {
    case rcFilter: {
      // An empty slot returns false, so the exchange ends with this callback message as its reply.
      if (!FilterTest) return false;
      TByteBuffer record;
      readRecord(record);
      const int32_t recordNumber = items.UnpackInt32();
      const bool passed = FilterTest(record.data(), recordNumber);
      request.BeginAnswer();
      request.Answer().PackBool(passed);
      request.SendAnswer();
      return true;
    }
    case rcProgress:
      if (!Progress) return false;
      Progress(items.UnpackUInt16());
      return true;
    case rcSteppedProgress: {
      if (!SteppedProgress) return false;
      // The step is unpacked in its own statement because C++ leaves the order of function
      // arguments unspecified. Unpacking both inside the call could read the percent first.
      const std::string step = items.UnpackString();
      SteppedProgress(step, items.UnpackUInt16());
      return true;
    }
    case rcLog:
      if (!Log) return false;
      Log(items.UnpackString());
      return true;
    case rcDataLost: {
      if (!DataLost) return false;
      const uint8_t cause = items.UnpackUInt8();
      const std::string context = items.UnpackString();
      // The server sends the starting answers. The handler may change either one, and both go back
      // in that order.
      bool cont = items.UnpackBool();
      bool stopAsking = items.UnpackBool();
      DataLost(cause, context, cont, stopAsking);
      request.BeginAnswer();
      request.Answer().PackBool(cont);
      request.Answer().PackBool(stopAsking);
      request.SendAnswer();
      return true;
    }
    case rcCachedUpdateError: {
      if (!CachedUpdateError) return false;
      TByteBuffer record, oldRecord;
      readRecord(record);
      readRecord(oldRecord);
      const int32_t recordNumber = items.UnpackInt32();
      const uint8_t operationType = items.UnpackUInt8();
      // Only servers from version 41900 on send the retrying flag. Older servers send one item
      // fewer, so the flag is taken as false without reading.
      const bool retrying = request.GetServerVersion() >= 41900 ? items.UnpackBool() : false;
      uint8_t response = 0;
      TDataSession& session = request.GetSession();
      const TErrorContext context = UnpackRemoteError(items, request.GetServerVersion(), session.GetRemoteLocation());
      // RaiseError turns the result code and the unpacked context into the engine's exception. It
      // is caught at once so the handler sees it as an object and the answer below is still sent.
      // The response stays 0 unless the handler sets it.
      try {
        session.GetDataEngine().RaiseError(request.GetResultCode(), context);
      } catch (const ETRELSAEngineError& e) {
        CachedUpdateError(recordNumber, record.data(), oldRecord.data(), e, operationType, retrying, response);
      }
      request.BeginAnswer();
      request.Answer().PackUInt8(response);
      request.SendAnswer();
      return true;
    }
    default:
      return false;
  }
}

}  // namespace trelsa
