// Items of protocol messages and the client's exchange of one request.
//
// TPackBuffer writes items into a message being built; TUnpackBuffer reads them from a received
// one, checking each against the message's end and against the width or limit its caller expects
// (15002 otherwise): both ends use them, the server with its own limits. TKeptReply is a cursor's
// copy of a reply from which later reads are served. TRemoteRequest is one exchange of a remote
// session: session lock, connection, packing, sending with the resend rules, serving server
// callbacks, the server's error, unpacking.
//
// Depends only on core/tables and the foundation, so cursors, maintenance jobs and SQL statements
// can build their remote forms on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/remote/frame.h"
#include "engine/core/remote/requestcodes.h"
#include "engine/foundation/dataserver.h"
#include "engine/foundation/engineerror.h"
#include "platform/rtl/stringlist.h"

namespace trelsa {

class TDataEngine;
class TDataSession;

// ---- Items ----

class TPackBuffer {
 public:
  explicit TPackBuffer(TByteBuffer& buffer) : FBuffer(buffer) {}

  // Starts a body after the header space.
  void BeginPack();
  // One item: its 32-bit length, then the bytes.
  void Pack(const void* data, size_t size);
  void PackString(const std::string& text) { Pack(text.data(), text.size()); }
  void PackBool(bool value);
  void PackUInt8(uint8_t value);
  void PackInt16(int16_t value);
  void PackUInt16(uint16_t value);
  void PackInt32(int32_t value);
  void PackUInt32(uint32_t value);
  void PackInt64(int64_t value);
  void PackDouble(double value);
  // A counted list: the count, then one string item per entry.
  void PackStringList(const rtl::TStringList& list);

  size_t GetBodySize() const { return FPos - FrameHeaderSize; }
  TByteBuffer& GetBuffer() { return FBuffer; }

 private:
  uint8_t* Reserve(size_t size);

  TByteBuffer& FBuffer;
  size_t FPos = FrameHeaderSize;
};

// Reads the items of an opened message (see OpenFrame). Every failure raises 15002 with the
// remote name given.
class TUnpackBuffer {
 public:
  TUnpackBuffer(TDataEngine& engine, std::string remoteName) : FEngine(engine), FRemoteName(std::move(remoteName)) {}

  // Reads from data, whose header says how long the message is (TotalSize, at most size).
  void BeginUnpack(const uint8_t* data, size_t size);
  void Clear() { FData = nullptr, FTotal = 0, FPos = 0; }
  const TMessageHeader& GetHeader() const { return FHeader; }

  // Length of the next item without reading it.
  size_t PeekLength() const;
  // The next item into a place of exactly `width` bytes; any other length is refused.
  void UnpackFixed(void* buffer, size_t width);
  // The next item into a place of `capacity` bytes; returns its length (a longer item is refused).
  size_t Unpack(void* buffer, size_t capacity);
  // The next item where it lies, valid until the buffer changes; maxLength bounds it.
  const uint8_t* UnpackView(size_t& length, size_t maxLength = SIZE_MAX);
  bool UnpackBool();
  uint8_t UnpackUInt8();
  int16_t UnpackInt16();
  uint16_t UnpackUInt16();
  int32_t UnpackInt32();
  uint32_t UnpackUInt32();
  int64_t UnpackInt64();
  double UnpackDouble();
  std::string UnpackString(size_t maxLength = SIZE_MAX);
  TByteBuffer UnpackBytes(size_t maxLength = SIZE_MAX);
  // A 32-bit count of following items: 0 to maxCount, and no more than the items the rest of the
  // message can hold (each is at least 4 bytes), so a count never sizes more than was received.
  int32_t UnpackCount(int32_t maxCount = INT32_MAX);
  // A counted list of strings appended to the list.
  void UnpackStringList(rtl::TStringList& list);
  // Skips the next item and returns its length.
  size_t SkipUnpack();
  size_t GetRemaining() const { return FTotal - FPos; }
  size_t GetPosition() const { return FPos; }
  const uint8_t* GetData() const { return FData; }
  size_t GetTotal() const { return FTotal; }

  [[noreturn]] void RaiseBad() const;

 private:
  // The next item's bytes; advances past it.
  const uint8_t* Take(size_t& length);

  TDataEngine& FEngine;
  std::string FRemoteName;
  const uint8_t* FData = nullptr;
  size_t FTotal = 0;
  size_t FPos = 0;
  TMessageHeader FHeader;
};

// A copy of a reply kept by a cursor for the reads it serves without asking again.
class TKeptReply {
 public:
  TKeptReply(TDataEngine& engine, std::string remoteName) : FReader(engine, std::move(remoteName)) {}
  // Copies the current reply (exactly its TotalSize bytes) and starts reading after its header.
  void KeepReply(const TUnpackBuffer& reply);
  // Frees the copy.
  void Free();
  bool IsKept() const { return !FBuffer.empty(); }
  TUnpackBuffer& Items() { return FReader; }
  size_t LocalRemaining() const { return IsKept() ? FReader.GetRemaining() : 0; }
  const TMessageHeader& GetLocalReplyHeader() const { return FReader.GetHeader(); }

 private:
  TByteBuffer FBuffer;
  TUnpackBuffer FReader;
};

// ---- Rules shared by the request makers ----

// Requests that may be sent a second time after the reply was lost: their second run leaves the
// server as the first did.
bool IsRepeatableRequest(uint16_t requestCode);
// Requests that replace a cursor's last request header (all but flushes, unlocks, semaphores, the
// data header, BLOB and filter requests and callback answers), so that a kept reply stays valid
// across the others.
bool ReplacesLastRequest(uint16_t requestCode);

// The server's error carried by an error reply (or a cached-update callback): eight strings, then
// line and column from server version 4.09 on.
TErrorContext UnpackRemoteError(TUnpackBuffer& items, int64_t serverVersion, const std::string& remoteName);

// Server procedure parameters: the count (2 bytes), one 768-byte definition item each, then each
// value (null flag and value; a BLOB's slot, then its bytes as one more item). Unpacking lays the
// values out anew and checks the count, the widths and each BLOB against its slot's length.
void PackParameters(TPackBuffer& items, const TProcedureParams& params);
void UnpackParameters(TUnpackBuffer& items, TProcedureParams& params);

// Server callback types (result code 11284, the type as first item).
enum TRemoteCallbackType : uint16_t {
  rcPassword = 0,
  rcFilter = 1,
  rcProgress = 2,
  rcSteppedProgress = 4,
  rcLog = 5,
  rcDataLost = 6,
  rcProcedureProgress = 7,
  rcCachedUpdateError = 8,
};

class TRemoteRequest;

// A directory or cursor that serves the server's callbacks arriving during its requests.
class IRemoteCallbacks {
 public:
  virtual ~IRemoteCallbacks() = default;
  // Serves a callback of a type other than 0 and 7 (the session serves those): reads its items
  // from request.Reply() and, for a type with an answer, sends it with BeginAnswer, the Answer
  // packer and SendAnswer. Returns false for a type it does not serve: the exchange then ends
  // with that message as its reply.
  virtual bool ServeRemoteCallback(TRemoteRequest& request, uint16_t callbackType) = 0;
};

// The callbacks a cursor or a directory serves, each set only by those that serve its type; a
// type whose slot is empty ends the exchange as IRemoteCallbacks says. Record buffers must come
// exactly RecordSize() bytes long.
class TRemoteCallbackHandlers : public IRemoteCallbacks {
 public:
  std::function<size_t()> RecordSize;
  // Type 1: the cursor's first callback filter on the record (false when it has none).
  std::function<bool(uint8_t* recordBuffer, int32_t recordNumber)> FilterTest;
  // Type 2.
  std::function<void(uint16_t percentDone)> Progress;
  // Type 4.
  std::function<void(const std::string& step, uint16_t percentDone)> SteppedProgress;
  // Type 5.
  std::function<void(const std::string& line)> Log;
  // Type 6: may change both answers.
  std::function<void(uint8_t cause, const std::string& context, bool& cont, bool& stopAsking)> DataLost;
  // Type 8: the carried error as an exception; the response starts at 0.
  std::function<void(int32_t recordNumber, uint8_t* recordBuffer, uint8_t* oldRecordBuffer, const std::exception& e,
                     uint8_t operationType, bool retrying, uint8_t& response)>
      CachedUpdateError;

  bool ServeRemoteCallback(TRemoteRequest& request, uint16_t callbackType) override;
};

// How an exchange treats the connection.
enum TRequestMode : uint8_t {
  // Reconnects first when disconnected, asking the reconnect callback; one reconnect and resend.
  rmInteractive,
  // The same without asking (the ping).
  rmSilent,
  // Neither checks the connection nor reconnects: login, logout.
  rmNoReconnect,
  // The connect and reconnect handshakes: no reconnect, and clear both ways.
  rmHandshake,
};

// One exchange of a remote session. The constructor takes the session lock and makes sure of
// the connection; the destructor leaves the lock (the outermost exchange cuts the session's
// buffers back to 64 KB). An exchange started inside another on the same thread (a callback that
// asks the server something) packs and reads in buffers of its own, so the outer request stays
// intact for a resend.
//
//   TRemoteRequest request(session, REQUEST_GETDB);
//   request.PackString(name);
//   request.Execute();
//   description = request.Reply().UnpackString();
class TRemoteRequest {
 public:
  TRemoteRequest(TDataSession& session, uint16_t requestCode, TRequestMode mode = rmInteractive);
  ~TRemoteRequest();
  TRemoteRequest(const TRemoteRequest&) = delete;
  TRemoteRequest& operator=(const TRemoteRequest&) = delete;

  TDataSession& GetSession() const { return FSession; }
  uint16_t GetRequestCode() const { return FRequestCode; }
  int64_t GetServerVersion() const;

  // The request's items.
  TPackBuffer& Items() { return *FItems; }
  void Pack(const void* data, size_t size) { FItems->Pack(data, size); }
  void PackString(const std::string& text) { FItems->PackString(text); }
  void PackBool(bool value) { FItems->PackBool(value); }
  void PackUInt8(uint8_t value) { FItems->PackUInt8(value); }
  void PackInt16(int16_t value) { FItems->PackInt16(value); }
  void PackUInt16(uint16_t value) { FItems->PackUInt16(value); }
  void PackInt32(int32_t value) { FItems->PackInt32(value); }
  void PackUInt32(uint32_t value) { FItems->PackUInt32(value); }
  void PackInt64(int64_t value) { FItems->PackInt64(value); }
  void PackDouble(double value) { FItems->PackDouble(value); }

  // Seals and sends the request, reads the final reply serving server callbacks on the way (the
  // session's own types, then `callbacks`), with one reconnect and resend as the rules allow,
  // and raises the server's error when the result code is not 0 and checkException is set. A
  // callback that nobody serves ends the exchange with result code 11284 and GetCallbackType.
  void Execute(IRemoteCallbacks* callbacks = nullptr, bool checkException = true);
  // After serving a callback that Execute returned, reads on to the next message.
  void ReceiveNext(IRemoteCallbacks* callbacks = nullptr, bool checkException = true);
  // Sends the request without waiting for a reply (ping, logout): one reconnect and resend when
  // the send fails. Raises 11276 when the second send fails too.
  void SendOnly();
  // The reply's result code and items.
  uint16_t GetResultCode() const { return FReply.GetHeader().Code; }
  uint16_t GetCallbackType() const { return FCallbackType; }
  TUnpackBuffer& Reply() { return FReply; }
  // Raises the error the reply carries.
  [[noreturn]] void UnpackException();
  void CheckForException() {
    if (GetResultCode() != 0) UnpackException();
  }
  // The header of the request as sent (a cursor keeps it as its last request header).
  const TRequestHeader& GetLastRequestHeader() const { return FSentHeader; }

  // Answers a server callback inside this exchange (request 780).
  void BeginAnswer();
  TPackBuffer& Answer() { return *FAnswer; }
  void SendAnswer();

 private:
  void Seal();
  void SendSealed();
  void ReceiveReply(IRemoteCallbacks* callbacks);
  void Exchange(IRemoteCallbacks* callbacks, bool receive);
  // After a failed attempt: reconnects; raises 11276 when the request may not be sent again.
  void Recover(bool sent, bool receive);
  void Finish(bool checkException);
  [[noreturn]] void RaiseCommLost();

  TDataSession& FSession;
  uint16_t FRequestCode;
  TRequestMode FMode;
  bool FOutermost = false;
  bool FSealed = false;
  // The session's buffers for the outermost exchange, else these.
  TByteBuffer FOwnSend;
  TByteBuffer FOwnReceive;
  TByteBuffer FAnswerBuffer;
  TByteBuffer* FSend = nullptr;
  TByteBuffer* FReceive = nullptr;
  size_t FSendSize = 0;
  TRequestHeader FSentHeader;
  uint16_t FCallbackType = 0;
  // The last message read was a server callback, whose answer the server waits for.
  bool FServingCallback = false;
  std::unique_ptr<TPackBuffer> FItems;
  std::unique_ptr<TPackBuffer> FAnswer;
  TUnpackBuffer FReply;
};

}  // namespace trelsa
