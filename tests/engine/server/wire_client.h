// A hand-made client of the server's wire protocol for the tests: frames built from the layout
// (tests/engine/core/remote/wire.h, not the engine's codec), sent over a real loopback socket, and
// replies taken apart byte by byte, deciphered and inflated the same way.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/socket.h"
#include "tests/engine/core/remote/wire.h"

namespace servertest {

using wire::TBody;
using wire::TBytes;

// Waits, without a fixed sleep, until the predicate holds or the time runs out.
inline bool Eventually(const std::function<bool()>& Predicate, int WaitMs = 20000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
  while (!Predicate()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A reply as it came, and its body as the items read it.
struct TReply {
  TBytes Raw;  // the whole frame as received (deciphered)
  int32_t Total = 0;
  uint8_t Compression = 0;
  uint16_t Code = 0;
  int32_t BodySize = 0;  // as sent
  TBytes Body;           // inflated
  TBytes Signature() const { return TBytes(Raw.begin(), Raw.begin() + 16); }
};

// Reads the items of a body in order; a read past the end fails the test and gives zeros.
class TItems {
 public:
  explicit TItems(const TBytes& Body) : FBody(Body) {}
  TBytes Next() {
    if (FPos + 4 > FBody.size()) {
      ADD_FAILURE() << "no item left at " << FPos;
      return {};
    }
    const uint32_t n = wire::Get32(FBody.data() + FPos);
    if (FPos + 4 + n > FBody.size()) {
      ADD_FAILURE() << "item of " << n << " bytes past the body";
      FPos = FBody.size();
      return {};
    }
    TBytes item(FBody.begin() + FPos + 4, FBody.begin() + FPos + 4 + n);
    FPos += 4 + n;
    return item;
  }
  template <typename T>
  T Fixed() {
    TBytes b = Next();
    T v{};
    EXPECT_EQ(b.size(), sizeof(T)) << "item width";
    if (b.size() == sizeof(T)) std::memcpy(&v, b.data(), sizeof(T));
    return v;
  }
  int32_t I32() { return Fixed<int32_t>(); }
  int64_t I64() { return Fixed<int64_t>(); }
  uint16_t U16() { return Fixed<uint16_t>(); }
  uint8_t U8() { return Fixed<uint8_t>(); }
  bool Bool() { return Fixed<uint8_t>() != 0; }
  double F64() { return Fixed<double>(); }
  std::string Str() {
    TBytes b = Next();
    return std::string(b.begin(), b.end());
  }
  size_t Left() const { return FBody.size() - FPos; }
  bool AtEnd() const { return FPos == FBody.size(); }

 private:
  const TBytes& FBody;
  size_t FPos = 0;
};

// What an error reply's block says, its non-empty strings named ("table 'items', message '...'");
// empty when the body holds no such block.
inline std::string ErrorBlockText(const TBytes& Body) {
  static const char* const names[] = {"user",    "database", "table",     "field",
                                      "index",   "message",  "procedure", "event"};
  std::string text;
  size_t pos = 0;
  for (const char* name : names) {
    if (pos + 4 > Body.size()) break;
    const uint32_t n = wire::Get32(Body.data() + pos);
    if (pos + 4 + n > Body.size()) break;
    if (n > 0) {
      if (!text.empty()) text += ", ";
      text += std::string(name) + " '" + std::string(Body.begin() + pos + 4, Body.begin() + pos + 4 + n) + "'";
    }
    pos += 4 + n;
  }
  return text;
}

// Thrown by the helpers after a refused request was reported as a failure: the test ends where the
// refusal happened, so that it cannot come out later as some other fault (a cursor that never
// opened, a handle of 0).
class ERequestRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The reply when the request was done; otherwise the test fails here with the code and the error
// block (and the caller's SCOPED_TRACE), and ERequestRefused ends it.
inline const TReply& RequireDone(const TReply& R, const std::string& What) {
  if (R.Code == 0 && !R.Raw.empty()) return R;
  const std::string text = R.Raw.empty() ? What + ": no reply"
                                         : What + " refused: " + std::to_string(R.Code) + " (" +
                                               ErrorBlockText(R.Body) + ")";
  ADD_FAILURE() << text;
  throw ERequestRefused(text);
}

// The eight strings and, for 4.09 clients on, line and column of an error reply.
struct TErrorBlock {
  std::string User, Database, Table, Field, Index, Message, Procedure, Event;
  int32_t Line = 0, Column = 0;
};

inline TErrorBlock ReadErrorBlock(const TBytes& Body, bool LineColumn = true) {
  TItems it(Body);
  TErrorBlock e;
  e.User = it.Str();
  e.Database = it.Str();
  e.Table = it.Str();
  e.Field = it.Str();
  e.Index = it.Str();
  e.Message = it.Str();
  e.Procedure = it.Str();
  e.Event = it.Str();
  if (LineColumn) {
    e.Line = it.I32();
    e.Column = it.I32();
  }
  EXPECT_TRUE(it.AtEnd());
  return e;
}

class TWireClient {
 public:
  explicit TWireClient(int Port) { FSocket = net::TSocket::Connect("127.0.0.1", Port, 5000); }

  // Frames sent after the first reply are enciphered with this password when set.
  void SetCipherPassword(const std::string& Password) { FPassword = Password; }
  void SetCompression(uint8_t Byte) { FCompression = Byte; }
  void SetSignature(const std::string& Signature) { FSignature = Signature; }

  void SendRaw(const TBytes& Bytes) { FSocket.SendAll(Bytes.data(), Bytes.size(), 5000); }
  // One frame as the client sends it.
  TBytes Frame(uint16_t Code, const TBody& Body) const {
    wire::TMessage m;
    m.code = Code;
    m.body = Body.bytes;
    m.compression = FCompression;
    m.signature = FSignature;
    m.cipherPassword = FEncrypting ? FPassword : std::string();
    return m.Build();
  }
  void Send(uint16_t Code, const TBody& Body = TBody()) { SendRaw(Frame(Code, Body)); }

  // The next frame, or nothing when the server closed the connection (or sent nothing within the
  // wait). A reply switches the later frames to the cipher when a password is set.
  std::optional<TReply> Read(int WaitMs = 20000) {
    TBytes head(20);
    if (!ReadExact(head.data(), 20, WaitMs)) return std::nullopt;
    TReply r;
    r.Total = static_cast<int32_t>(wire::Get32(head.data() + 16));
    if (r.Total < 32 || r.Total > (64 << 20)) {
      ADD_FAILURE() << "reply total " << r.Total;
      return std::nullopt;
    }
    r.Raw = head;
    r.Raw.resize(static_cast<size_t>(r.Total));
    if (!ReadExact(r.Raw.data() + 20, r.Raw.size() - 20, WaitMs)) return std::nullopt;
    if (FEncrypting && !FPassword.empty()) wire::Decipher(r.Raw, FPassword);
    r.Compression = r.Raw[20];
    r.Code = wire::Get16(r.Raw.data() + 21);
    r.BodySize = static_cast<int32_t>(wire::Get32(r.Raw.data() + 23));
    const uint8_t level = r.Compression < 10 ? r.Compression : r.Compression % 10;
    const uint8_t* body = r.Raw.data() + 27;
    if (level == 0) {
      r.Body.assign(body, body + r.BodySize);
    } else {
      // Grown as needed: a fixed large buffer would cost more than the exchange.
      for (size_t room = 64 << 10; room <= (size_t{256} << 20); room *= 4) {
        r.Body.assign(room, 0);
        uLongf size = room;
        const int rc = uncompress(r.Body.data(), &size, body, static_cast<uLong>(r.BodySize));
        if (rc == Z_OK) {
          r.Body.resize(size);
          break;
        }
        if (rc != Z_BUF_ERROR) {
          ADD_FAILURE() << "reply body does not inflate";
          r.Body.clear();
          break;
        }
      }
    }
    if (!FPassword.empty()) FEncrypting = true;
    return r;
  }

  // Sends a request and reads its reply; fails the test when none comes.
  TReply Call(uint16_t Code, const TBody& Body = TBody()) {
    Send(Code, Body);
    std::optional<TReply> r = Read();
    if (!r) {
      ADD_FAILURE() << "no reply to request " << Code;
      return TReply();
    }
    return *r;
  }

  // True when the server has closed its end (the read sees the end of the stream) within the wait;
  // any frame that arrives meanwhile is dropped and counted.
  bool ClosedByServer(int WaitMs = 20000, int* FramesSeen = nullptr) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
    uint8_t b[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      try {
        const size_t n = FSocket.ReceiveSome(b, sizeof b, static_cast<int>(left.count()));
        if (n == 0) return false;
        if (FramesSeen != nullptr) ++*FramesSeen;
      } catch (const net::ESocketError&) {
        return true;
      }
    }
  }

  // True when nothing at all arrives within the wait (and the connection is still open).
  bool Silent(int WaitMs) {
    uint8_t b;
    try {
      return FSocket.ReceiveSome(&b, 1, WaitMs) == 0;
    } catch (const net::ESocketError&) {
      return false;
    }
  }

  net::TSocket& Socket() { return FSocket; }
  void Close() { FSocket.Close(); }

 private:
  bool ReadExact(uint8_t* To, size_t Size, int WaitMs) {
    size_t done = 0;
    try {
      while (done < Size) {
        const size_t n = FSocket.ReceiveSome(To + done, Size - done, WaitMs);
        if (n == 0) return false;
        done += n;
      }
    } catch (const net::ESocketError&) {
      return false;
    }
    return true;
  }

  net::TSocket FSocket;
  std::string FPassword;
  bool FEncrypting = false;
  uint8_t FCompression = 0;
  std::string FSignature = "AGAIQX_WJO";
};

// The body of a connect (or a test connect) request: version (currency), encrypted flag, the
// client's process string and thread value.
inline TBody ConnectBody(int64_t Version, bool Encrypted, const std::string& Process = "TESTHOST4242",
                         int32_t Thread = 7) {
  TBody b;
  b.I64(Version).U8(Encrypted ? 1 : 0).Str(Process).I32(Thread);
  return b;
}

}  // namespace servertest
