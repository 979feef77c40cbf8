// POSIX implementation of the TCP layer: non-blocking descriptors driven by poll.
#include "platform/net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace net {

namespace {

std::string ErrorText(const std::string& what, int errorNumber) {
  return what + ": " + std::strerror(errorNumber);
}

[[noreturn]] void Raise(const std::string& what, int errorNumber) {
  throw ESocketError(ErrorText(what, errorNumber), errorNumber);
}

// Adds O_NONBLOCK to the flags already set rather than replacing them; a failed read or write of
// the flags throws with errno.
void SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) Raise("fcntl", errno);
}

// Polls one descriptor for the events; restarts after signals with the time left.
// Returns the revents, 0 when the time ran out.
short PollOne(int fd, short events, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // A negative timeout goes to poll unchanged and waits without limit, so the deadline only
  // matters for timeouts of zero or more.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int wait = timeoutMs;
    if (timeoutMs >= 0) {
      // Recomputed on each pass so that a restart after EINTR waits only the remainder: with 500
      // ms and a signal after 200 ms, the next poll gets about 300.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left < 0 ? 0 : static_cast<int>(left);
    }
    pollfd p{fd, events, 0};
    int rc = poll(&p, 1, wait);
    // revents may hold POLLERR or POLLHUP without the requested event; callers that care inspect
    // the bits themselves.
    if (rc > 0) return p.revents;
    if (rc == 0) return 0;
    if (errno != EINTR) Raise("poll", errno);
  }
}

}  // namespace

ESocketError::ESocketError(const std::string& what, int errorNumber)
    : std::runtime_error(what), FErrorNumber(errorNumber) {}

// ---- TSocket ----

TSocket::~TSocket() { Close(); }

// Closes our own descriptor first so it does not leak, then leaves the source at -1 so that its
// destructor closes nothing.
TSocket& TSocket::operator=(TSocket&& other) noexcept {
  if (this != &other) {
    Close();
    FFd = other.FFd;
    other.FFd = -1;
  }
  return *this;
}

// Setting -1 makes Close harmless to repeat, so the destructor after an explicit Close does
// nothing.
void TSocket::Close() {
  if (FFd >= 0) {
    ::close(FFd);
    FFd = -1;
  }
}

void TSocket::ShutdownWrite() {
  if (FFd >= 0) ::shutdown(FFd, SHUT_WR);
}

void TSocket::Shutdown() {
  if (FFd >= 0) ::shutdown(FFd, SHUT_RDWR);
}

// Empty when the socket is closed, when getpeername fails, or for a family other than IPv4 and
// IPv6.
std::string TSocket::PeerAddress() const {
  if (FFd < 0) return std::string();
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (getpeername(FFd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return std::string();
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
  } else if (peer.ss_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr;
    // An IPv4 peer on a dual-stack socket arrives IPv4-mapped; its last four bytes are printed in
    // dotted form, so both paths give the same text.
    if (IN6_IS_ADDR_V4MAPPED(&a))
      inet_ntop(AF_INET, a.s6_addr + 12, text, sizeof text);
    else
      inet_ntop(AF_INET6, &a, text, sizeof text);
  }
  return text;
}

TSocket TSocket::Connect(const std::string& host, int port, int timeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // An empty host means the local IPv4 loopback.
  int rc = getaddrinfo(host.empty() ? "127.0.0.1" : host.c_str(), service.c_str(), &hints, &found);
  // Resolver codes are not errno values, so the error number is fixed at EHOSTUNREACH and the text
  // carries the resolver's message.
  if (rc != 0) throw ESocketError("getaddrinfo: " + std::string(gai_strerror(rc)), EHOSTUNREACH);
  // Kept only if the address list is empty; otherwise replaced by the failure of the last address
  // tried.
  int lastError = ECONNREFUSED;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    // Held in a TSocket so that an address that fails is closed by its destructor when continue
    // leaves the iteration.
    TSocket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!s.IsOpen()) {
      lastError = errno;
      continue;
    }
    SetNonBlocking(s.FFd);
    if (::connect(s.FFd, a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        lastError = errno;
        continue;
      }
      // The timeout applies per address, so a name that resolves to three addresses can take up to
      // three times timeoutMs.
      if (PollOne(s.FFd, POLLOUT, timeoutMs) == 0) {
        lastError = ETIMEDOUT;
        continue;
      }
      int soError = 0;
      socklen_t len = sizeof soError;
      // Writability only ends the wait; SO_ERROR holds the real outcome of the connect, such as
      // ECONNREFUSED.
      if (getsockopt(s.FFd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
      if (soError != 0) {
        lastError = soError;
        continue;
      }
    }
    int one = 1;
    // Turns off Nagle's algorithm so small messages go out at once; a failure here is ignored.
    setsockopt(s.FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    freeaddrinfo(found);
    return s;
  }
  freeaddrinfo(found);
  Raise("connect to " + host + ":" + service, lastError);
}

bool TSocket::WaitReadable(int timeoutMs) const {
  if (FFd < 0) return false;
  return PollOne(FFd, POLLIN, timeoutMs) != 0;
}

bool TSocket::WaitWritable(int timeoutMs) const {
  if (FFd < 0) return false;
  return PollOne(FFd, POLLOUT, timeoutMs) != 0;
}

// Returns 0 only when the timeout passes with no data; a peer that closed makes recv return 0,
// which raises ECONNRESET, so 0 never means end of stream.
size_t TSocket::ReceiveSome(void* buffer, size_t size, int timeoutMs) {
  if (FFd < 0) Raise("recv", EBADF);
  if (size == 0) return 0;
  size = std::min(size, PieceSize);
  for (;;) {
    ssize_t n = ::recv(FFd, buffer, size, 0);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) Raise("recv", ECONNRESET);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) Raise("recv", errno);
    // After readiness the loop retries recv; each wait gets the full timeoutMs again, as no
    // deadline is kept here.
    if (PollOne(FFd, POLLIN, timeoutMs) == 0) return 0;
  }
}

// stallMs bounds each wait for more data, not the whole transfer: a peer sending one byte every
// stallMs - 1 ms keeps it going.
void TSocket::ReceiveAll(void* buffer, size_t size, int stallMs) {
  auto* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < size) {
    size_t n = ReceiveSome(p + done, size - done, stallMs);
    if (n == 0) Raise("recv", ETIMEDOUT);
    done += n;
  }
}

size_t TSocket::SendSome(const void* buffer, size_t size, int stallMs) {
  if (FFd < 0) Raise("send", EBADF);
  if (size == 0) return 0;
  size = std::min(size, PieceSize);
  for (;;) {
    // MSG_NOSIGNAL: a peer that has gone away is an error here, not a SIGPIPE for the process.
    ssize_t n = ::send(FFd, buffer, size, MSG_NOSIGNAL);
    if (n > 0) return static_cast<size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) Raise("send", errno);
    short ev = PollOne(FFd, POLLOUT, stallMs);
    if (ev == 0) Raise("send", ETIMEDOUT);
    // An error or hangup reported without writability means the peer is gone, raised as EPIPE.
    if ((ev & (POLLERR | POLLHUP)) != 0 && (ev & POLLOUT) == 0) Raise("send", EPIPE);
  }
}

// SendSome raises on timeout instead of returning 0, so this loop always advances.
void TSocket::SendAll(const void* buffer, size_t size, int stallMs) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < size) done += SendSome(p + done, size - done, stallMs);
}

// ---- TListener ----

TListener::~TListener() { Close(); }

TListener& TListener::operator=(TListener&& other) noexcept {
  if (this != &other) {
    Close();
    FFd = other.FFd;
    FPort = other.FPort;
    other.FFd = -1;
  }
  return *this;
}

void TListener::Close() {
  if (FFd >= 0) {
    ::close(FFd);
    FFd = -1;
  }
}

TListener TListener::Listen(const std::string& address, int port, int backlog) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_PASSIVE with a null node yields wildcard addresses, so an empty address listens on all
  // interfaces.
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int rc = getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) throw ESocketError("getaddrinfo: " + std::string(gai_strerror(rc)), EADDRNOTAVAIL);
  int lastError = EADDRNOTAVAIL;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    int one = 1;
    // Lets a restarted server bind a port whose old connections are still in TIME_WAIT; a failure
    // here is ignored.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, backlog) != 0) {
      lastError = errno;
      ::close(fd);
      continue;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    // Reads back the bound port, which differs from port when port is 0 and the system picks one.
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    TListener l;
    l.FFd = fd;
    if (bound.ss_family == AF_INET6)
      l.FPort = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    else
      l.FPort = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    // l already owns fd, so if SetNonBlocking throws its destructor closes it; only the address
    // list needs freeing here.
    try {
      SetNonBlocking(fd);
    } catch (...) {
      freeaddrinfo(found);
      throw;
    }
    freeaddrinfo(found);
    return l;
  }
  freeaddrinfo(found);
  Raise("listen on " + address + ":" + service, lastError);
}

TSocket TListener::Accept(int timeoutMs) {
  if (FFd < 0) Raise("accept", EBADF);
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    // The accepted socket is non-blocking and close-on-exec from the start, like those from
    // Connect.
    int fd = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return TSocket(fd);
    }
    // ECONNABORTED means a client gave up before being accepted; the loop moves on to the next
    // one.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) Raise("accept", errno);
    int wait = timeoutMs;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // Unlike PollOne's callers, Accept keeps one deadline across retries, so the whole call is
      // bounded by timeoutMs; an empty TSocket means nothing arrived.
      if (left <= 0) return TSocket();
      wait = static_cast<int>(left);
    }
    if (PollOne(FFd, POLLIN, wait) == 0) return TSocket();
  }
}

}  // namespace net
