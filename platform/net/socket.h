// A small TCP layer on POSIX sockets: connect with a time-out, listen (port 0 picks a free port),
// accept, poll-based waits and send/receive loops in 64 KB pieces. Descriptors are close-on-exec
// and non-blocking underneath; every wait is a poll with a time-out, so no call can hang forever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace net {

// Largest piece moved by one send or receive call.
constexpr size_t PieceSize = 65536;

// A failed socket call. ErrorNumber is the errno value (ETIMEDOUT for a wait that ran out,
// ECONNRESET when the peer closed while bytes were still expected).
class ESocketError : public std::runtime_error {
 public:
  ESocketError(const std::string& what, int errorNumber);
  int ErrorNumber() const { return FErrorNumber; }

 private:
  int FErrorNumber;
};

// A connected TCP socket; owns its descriptor.
class TSocket {
 public:
  TSocket() = default;
  explicit TSocket(int fd) : FFd(fd) {}
  ~TSocket();
  TSocket(TSocket&& other) noexcept : FFd(other.FFd) { other.FFd = -1; }
  TSocket& operator=(TSocket&& other) noexcept;
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;

  // Resolves host (a name or a numeric address) and connects within timeoutMs. The socket gets
  // TCP_NODELAY, so small requests leave at once. Raises ESocketError.
  static TSocket Connect(const std::string& host, int port, int timeoutMs);

  bool IsOpen() const { return FFd >= 0; }
  int Handle() const { return FFd; }
  void Close();
  // Half-closes the sending side: the peer reads the end of the stream.
  void ShutdownWrite();
  // Ends both directions without releasing the descriptor: a wait or read of another thread on
  // this socket returns at once (end of stream), and the descriptor cannot be reused meanwhile.
  void Shutdown();
  // The peer's address as text: dotted IPv4 (an IPv4 address mapped into IPv6 turned back), else
  // the IPv6 text; empty when it cannot be told.
  std::string PeerAddress() const;

  // True when a read would not block (data, end of stream or an error is there) within
  // timeoutMs (negative: no limit).
  bool WaitReadable(int timeoutMs) const;
  bool WaitWritable(int timeoutMs) const;

  // Reads what has arrived, at most min(size, PieceSize) bytes, waiting up to timeoutMs for the
  // first byte. Returns the count read, 0 when the wait ran out; raises ESocketError on an error
  // and when the peer has closed the stream.
  size_t ReceiveSome(void* buffer, size_t size, int timeoutMs);
  // Reads exactly size bytes; each wait for more bytes is at most stallMs. Raises ESocketError
  // (ETIMEDOUT on a stall).
  void ReceiveAll(void* buffer, size_t size, int stallMs);

  // Sends at most min(size, PieceSize) bytes, waiting up to stallMs for room. Returns the count
  // sent (at least 1); raises ESocketError on an error or when no byte could go within stallMs.
  size_t SendSome(const void* buffer, size_t size, int stallMs);
  // Sends everything in pieces; each piece may wait up to stallMs.
  void SendAll(const void* buffer, size_t size, int stallMs);

 private:
  int FFd = -1;
};

// A listening TCP socket.
class TListener {
 public:
  TListener() = default;
  ~TListener();
  TListener(TListener&& other) noexcept : FFd(other.FFd), FPort(other.FPort) { other.FFd = -1; }
  TListener& operator=(TListener&& other) noexcept;
  TListener(const TListener&) = delete;
  TListener& operator=(const TListener&) = delete;

  // Binds address (empty: every interface) and port (0: a free port, see Port) and listens.
  static TListener Listen(const std::string& address, int port, int backlog = 64);

  bool IsOpen() const { return FFd >= 0; }
  // The bound port, also when 0 was asked for.
  int Port() const { return FPort; }
  void Close();
  // The next connection, or a closed socket when none came within timeoutMs (negative: no limit).
  TSocket Accept(int timeoutMs);

 private:
  int FFd = -1;
  int FPort = 0;
};

}  // namespace net
