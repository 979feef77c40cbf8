// Packing and unpacking the items of protocol messages, kept replies, and the request rules.
#include <algorithm>
#include <cstring>

#include "engine/core/remote/remoterequest.h"
#include "engine/foundation/coding.h"
#include "engine/foundation/engine.h"

namespace trelsa {

// ---- TPackBuffer ----

void TPackBuffer::BeginPack() {
  // Room is made for the header, which SealFrame fills later. Items start right after it.
  GrowFrameBuffer(FBuffer, FrameHeaderSize);
  FPos = FrameHeaderSize;
}

uint8_t* TPackBuffer::Reserve(size_t size) {
  // The buffer is grown before the pointer is taken, since growing may move the data. The pointer
  // is valid only until the next Reserve.
  GrowFrameBuffer(FBuffer, FPos + size);
  uint8_t* at = FBuffer.data() + FPos;
  FPos += size;
  return at;
}

void TPackBuffer::Pack(const void* data, size_t size) {
  // The length prefix is 32-bit signed, so larger items cannot be described and are refused.
  if (size > static_cast<size_t>(INT32_MAX)) throw rtl::Exception("Item too large for a message");
  uint8_t* at = Reserve(4 + size);
  // Example: PackUInt16(7) reserves 6 bytes, the length 2 and then the two value bytes.
  EncodeInt32(at, static_cast<int32_t>(size));
  if (size != 0) std::memcpy(at + 4, data, size);
}

// A bool is a one-byte item of 0 or 1. UnpackBool takes any nonzero byte as true.
void TPackBuffer::PackBool(bool value) { PackUInt8(value ? 1 : 0); }
void TPackBuffer::PackUInt8(uint8_t value) { Pack(&value, 1); }

// Signed values travel as their unsigned bit pattern, and the unpack side casts them back.
void TPackBuffer::PackInt16(int16_t value) { PackUInt16(static_cast<uint16_t>(value)); }

void TPackBuffer::PackUInt16(uint16_t value) {
  uint8_t b[2];
  EncodeFixed16(b, value);
  Pack(b, 2);
}

void TPackBuffer::PackInt32(int32_t value) { PackUInt32(static_cast<uint32_t>(value)); }

void TPackBuffer::PackUInt32(uint32_t value) {
  uint8_t b[4];
  EncodeFixed32(b, value);
  Pack(b, 4);
}

void TPackBuffer::PackInt64(int64_t value) {
  uint8_t b[8];
  EncodeInt64(b, value);
  Pack(b, 8);
}

void TPackBuffer::PackDouble(double value) {
  uint8_t b[8];
  EncodeDouble(b, value);
  Pack(b, 8);
}

void TPackBuffer::PackStringList(const rtl::TStringList& list) {
  // The count is packed first so UnpackCount can check it against the bytes left.
  PackInt32(static_cast<int32_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i) PackString(list.Strings(i));
}

// ---- TUnpackBuffer ----

void TUnpackBuffer::BeginUnpack(const uint8_t* data, size_t size) {
  // The state is cleared first, so a refused message leaves the reader empty (GetData null) rather
  // than pointing at the old data.
  FData = nullptr;
  FTotal = 0;
  FPos = 0;
  if (data == nullptr || size < FrameHeaderSize) RaiseBad();
  FHeader = TMessageHeader::DecodeFrom(data);
  // TotalSize must cover at least the header and no more than the bytes given. Bytes past
  // TotalSize are ignored.
  if (FHeader.TotalSize < static_cast<int32_t>(FrameHeaderSize) || static_cast<size_t>(FHeader.TotalSize) > size)
    RaiseBad();
  FData = data;
  FTotal = static_cast<size_t>(FHeader.TotalSize);
  FPos = FrameHeaderSize;
}

void TUnpackBuffer::RaiseBad() const {
  TErrorContext context;
  context.RemoteName = FRemoteName;
  FEngine.RaiseError(TRELSA_UNCOMPRESS, context);
}

size_t TUnpackBuffer::PeekLength() const {
  // A length prefix needs 4 bytes, so fewer remaining, or no data begun, is refused.
  if (FData == nullptr || FTotal - FPos < 4) RaiseBad();
  const int32_t length = DecodeInt32(FData + FPos);
  // Example: FTotal 100 and FPos 90 leave 10 bytes. After the 4-byte prefix, an item may be at
  // most 6 long. A negative length is refused as well.
  if (length < 0 || static_cast<size_t>(length) > FTotal - FPos - 4) RaiseBad();
  return static_cast<size_t>(length);
}

const uint8_t* TUnpackBuffer::Take(size_t& length) {
  // Take checks only the message bounds. Width and limit checks are the caller's, done with
  // PeekLength before taking.
  length = PeekLength();
  const uint8_t* at = FData + FPos + 4;
  FPos += 4 + length;
  return at;
}

void TUnpackBuffer::UnpackFixed(void* buffer, size_t width) {
  // Example: UnpackUInt16 on a 4-byte item raises 15002 instead of reading half of it.
  if (PeekLength() != width) RaiseBad();
  size_t length;
  const uint8_t* at = Take(length);
  if (length != 0) std::memcpy(buffer, at, length);
}

size_t TUnpackBuffer::Unpack(void* buffer, size_t capacity) {
  // Shorter items are accepted and their length returned. Only a longer item is refused, before
  // any copy.
  if (PeekLength() > capacity) RaiseBad();
  size_t length;
  const uint8_t* at = Take(length);
  if (length != 0) std::memcpy(buffer, at, length);
  return length;
}

const uint8_t* TUnpackBuffer::UnpackView(size_t& length, size_t maxLength) {
  // The view points into the message data and is not copied.
  if (PeekLength() > maxLength) RaiseBad();
  return Take(length);
}

bool TUnpackBuffer::UnpackBool() { return UnpackUInt8() != 0; }

uint8_t TUnpackBuffer::UnpackUInt8() {
  uint8_t b;
  UnpackFixed(&b, 1);
  return b;
}

int16_t TUnpackBuffer::UnpackInt16() { return static_cast<int16_t>(UnpackUInt16()); }

uint16_t TUnpackBuffer::UnpackUInt16() {
  uint8_t b[2];
  UnpackFixed(b, 2);
  return DecodeFixed16(b);
}

int32_t TUnpackBuffer::UnpackInt32() { return static_cast<int32_t>(UnpackUInt32()); }

uint32_t TUnpackBuffer::UnpackUInt32() {
  uint8_t b[4];
  UnpackFixed(b, 4);
  return DecodeFixed32(b);
}

int64_t TUnpackBuffer::UnpackInt64() {
  uint8_t b[8];
  UnpackFixed(b, 8);
  return DecodeInt64(b);
}

double TUnpackBuffer::UnpackDouble() {
  uint8_t b[8];
  UnpackFixed(b, 8);
  return DecodeDouble(b);
}

std::string TUnpackBuffer::UnpackString(size_t maxLength) {
  size_t length;
  const uint8_t* at = UnpackView(length, maxLength);
  return std::string(reinterpret_cast<const char*>(at), length);
}

TByteBuffer TUnpackBuffer::UnpackBytes(size_t maxLength) {
  size_t length;
  const uint8_t* at = UnpackView(length, maxLength);
  return TByteBuffer(at, at + length);
}

int32_t TUnpackBuffer::UnpackCount(int32_t maxCount) {
  const int32_t count = UnpackInt32();
  // Example: with 40 bytes left, a count of 11 is refused even if maxCount allows it.
  if (count < 0 || count > maxCount || static_cast<size_t>(count) > GetRemaining() / 4) RaiseBad();
  return count;
}

void TUnpackBuffer::UnpackStringList(rtl::TStringList& list) {
  // Strings are appended; the list is not cleared first.
  const int32_t count = UnpackCount();
  for (int32_t i = 0; i < count; ++i) list.Add(UnpackString());
}

size_t TUnpackBuffer::SkipUnpack() {
  size_t length;
  // Skipping still bounds-checks the item through PeekLength.
  Take(length);
  return length;
}

// ---- TKeptReply ----

void TKeptReply::KeepReply(const TUnpackBuffer& reply) {
  // A reader with no data begun frees any kept copy instead of copying.
  if (reply.GetData() == nullptr) {
    Free();
    return;
  }
  // The copy is taken because the receive buffers are reused by later exchanges. The reader begins
  // anew over the copy, so reads restart at the first item whatever was read from the original.
  FBuffer.assign(reply.GetData(), reply.GetData() + reply.GetTotal());
  FReader.BeginUnpack(FBuffer.data(), FBuffer.size());
}

void TKeptReply::Free() {
  FReader.Clear();
  // Swapping with an empty buffer releases the memory as well as emptying it, which also makes
  // IsKept false.
  TByteBuffer().swap(FBuffer);
}

// ---- Rules ----

bool IsRepeatableRequest(uint16_t code) {
  // Only requests that read or position, and change no data, are listed. Anything else after a
  // lost reply is not resent.
  if (code == REQUEST_GETTABLENAMES) return true;
  if (code >= REQUEST_SETTOBEGIN && code <= REQUEST_GETPRIORRECORD) return true;  // 190-260: positioning and reads
  if (code >= REQUEST_REFRESH && code <= REQUEST_RESETRANGE) return true;         // 330-380
  if (code >= REQUEST_GETDATAHEADER && code <= REQUEST_TABLESIZE) return true;    // 440-451
  if (code == REQUEST_GETBLOBSIZE || code == REQUEST_TEXTINDEXPARAMS) return true;
  if (code >= REQUEST_READFIRSTRECORDBLOCK && code <= REQUEST_READBOOKMARKRECORDBLOCK) return true;
  // The administration's questions change nothing on the server.
  switch (code) {
    case REQUEST_GETUSERNAMES:
    case REQUEST_GETUSER:
    case REQUEST_GETDBNAMES:
    case REQUEST_GETPROCNAMES:
    case REQUEST_GETDB:
    case REQUEST_GETPROC:
    case REQUEST_GETDBUSERNAMES:
    case REQUEST_GETPROCUSERNAMES:
    case REQUEST_GETDBUSER:
    case REQUEST_GETPROCUSER:
    case REQUEST_GETEVENTNAMES:
    case REQUEST_GETEVENT:
    case REQUEST_GETCONFIG:
    case REQUEST_GETLOGCOUNT:
    case REQUEST_GETLOGRECORD:
    case REQUEST_GETSERVERNAME:
    case REQUEST_GETSERVERDESC:
    case REQUEST_GETUPTIME:
    case REQUEST_GETMEMORYUSAGE:
    case REQUEST_GETMAINPORT:
    case REQUEST_GETADMINPORT:
    case REQUEST_GETMAINADDRESS:
    case REQUEST_GETMAINTHREADCACHESIZE:
    case REQUEST_GETADMINADDRESS:
    case REQUEST_GETADMINTHREADCACHESIZE:
    case REQUEST_GETSESSIONS:
    case REQUEST_GETCONNECTEDSESSIONS:
    case REQUEST_GETSESSIONINFO:
    case REQUEST_GETDATETIME:
    case REQUEST_GETUTCDATETIME:
      return true;
    default:
      return false;
  }
}

// The default is true, so a code missing from this list replaces the last request header.
bool ReplacesLastRequest(uint16_t code) {
  switch (code) {
    case REQUEST_FLUSHBUFFERS:
    case REQUEST_FLUSHOSBUFFERS:
    case REQUEST_UNLOCKTABLE:
    case REQUEST_UNLOCKRECORD:
    case REQUEST_LOCKSEMAPHORE:
    case REQUEST_UNLOCKSEMAPHORE:
    case REQUEST_GETDATAHEADER:
    case REQUEST_OPENBLOB:
    case REQUEST_FREEBLOB:
    case REQUEST_FREEALLBLOBS:
    case REQUEST_GETBLOB:
    case REQUEST_PUTBLOB:
    case REQUEST_TRUNCATEBLOB:
    case REQUEST_GETBLOBSIZE:
    case REQUEST_TEXTINDEXPARAMS:
    case REQUEST_ADDEXPRFILTER:
    case REQUEST_ADDCALLBACKFILTER:
    case REQUEST_CALLBACKRESPONSE:
      return false;
    default:
      return true;
  }
}

TErrorContext UnpackRemoteError(TUnpackBuffer& items, int64_t serverVersion, const std::string& remoteName) {
  TErrorContext context;
  context.RemoteName = remoteName;
  // The order of the fields is the protocol's and must match the server's packing. Older servers
  // send no line or column, so those keep TErrorContext's defaults.
  context.UserName = items.UnpackString();
  context.DatabaseName = items.UnpackString();
  context.TableName = items.UnpackString();
  context.FieldName = items.UnpackString();
  context.IndexName = items.UnpackString();
  context.Message = items.UnpackString();
  context.ProcedureName = items.UnpackString();
  context.EventName = items.UnpackString();
  if (serverVersion >= 40900) {
    context.Line = items.UnpackInt32();
    context.Column = items.UnpackInt32();
  }
  return context;
}

}  // namespace trelsa
