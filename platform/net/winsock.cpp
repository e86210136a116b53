// The Windows Sockets 1.1 surface over POSIX sockets: start-up and clean-up, and the life of a
// socket from socket() to closesocket(). Data calls are in data.cpp, their buffers in
// buffers.cpp, events in events.cpp, blocking waits in blocking.cpp, names in
// resolve.cpp, the handle table in table.cpp.
#include "platform/net/internal.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat::sock {
namespace {

constexpr char DESCRIPTION[] = "KAVRO Sockets 1.1 over Linux";
constexpr char STATUS[] = "Running";
constexpr WORD VERSION_1_1 = 0x0101;

bool ReadAddress(const wsock::sockaddr* addr, int length, wsock::sockaddr_in& out) {
  if (addr == nullptr || length < static_cast<int>(sizeof(wsock::sockaddr_in))) return false;
  std::memcpy(&out, addr, sizeof out);
  return true;
}

// Writes an address record where the caller's length allows it.
int WriteAddress(const ::sockaddr_in& from, wsock::sockaddr* addr, int* length) {
  wsock::sockaddr_in out;
  FromPosix(from, out);
  std::memcpy(addr, &out, sizeof out);
  *length = sizeof out;
  return 0;
}

bool AddressFits(const wsock::sockaddr* addr, const int* length) {
  return addr != nullptr && length != nullptr && *length >= static_cast<int>(sizeof(wsock::sockaddr_in));
}

SOCKET FailSocket(int error) {
  SetError(error);
  return wsock::INVALID_SOCKET;
}

void NoDelay(int fd) {
  int on = 1;
  // Our own buffer already gathers small sends into large writes.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

bool CloseEntry(SOCKET handle) {
  std::unique_ptr<Socket> socket = Detach(handle);
  if (!socket) return false;
  // A closed socket gets nothing delivered, not even what was already waiting.
  for (const auto& [hwnd, msg] : socket->targets) RemovePostedMessages(hwnd, msg, handle);
  CloseDescriptor(std::move(socket));
  return true;
}

}  // namespace plat::sock

namespace wsock {

using namespace plat::sock;

int WSAStartup(WORD versionRequested, WSADATA* data) {
  int major = versionRequested & 0xFF;
  int minor = (versionRequested >> 8) & 0xFF;
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  if (data == nullptr) return WSAEFAULT;
  *data = WSADATA{};
  data->wVersion = VERSION_1_1;
  data->wHighVersion = VERSION_1_1;
  std::memcpy(data->szDescription, DESCRIPTION, sizeof DESCRIPTION);
  std::memcpy(data->szSystemStatus, STATUS, sizeof STATUS);
  data->iMaxSockets = 1024;
  data->iMaxUdpDg = 0;  // stream sockets only
  data->lpVendorInfo = nullptr;
  EnsureHooks();
  SetStartCount(StartCount() + 1);
  return 0;
}

int WSACleanup() {
  if (!Started()) return Fail(WSANOTINITIALISED);
  if (BlockingInProgress()) return Fail(WSAEINPROGRESS);
  if (StartCount() > 1) {
    SetStartCount(StartCount() - 1);
    return 0;
  }
  for (SOCKET handle : Handles()) CloseEntry(handle);
  DrainLingeringBounded();
  SetStartCount(0);
  return 0;
}

int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT msg, long events) {
  if (!Started()) return Fail(WSANOTINITIALISED);
  Socket* socket = Find(s);
  if (socket == nullptr) return Fail(WSAENOTSOCK);
  // FD_OOB is never delivered: there is no urgent data on these connections.
  Register(*socket, hwnd, msg, events & (FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE));
  return 0;
}

SOCKET socket(int family, int type, int protocol) {
  if (!Started()) return FailSocket(WSANOTINITIALISED);
  if (family != WS_AF_INET) return FailSocket(WSAEAFNOSUPPORT);
  if (type != WS_SOCK_STREAM) return FailSocket(WSAESOCKTNOSUPPORT);
  if (protocol != 0 && protocol != WS_IPPROTO_TCP) return FailSocket(WSAEPROTONOSUPPORT);
  // Non-blocking underneath: blocking calls wait in the pump. Close-on-exec: a program that
  // EXEC starts must not inherit the connections.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return FailSocket(FromErrno(errno));
  return Adopt(fd).handle;
}

int bind(SOCKET s, const sockaddr* addr, int length) {
  if (!Started()) return Fail(WSANOTINITIALISED);
  Socket* socket = Find(s);
  if (socket == nullptr) return Fail(WSAENOTSOCK);
  sockaddr_in wanted;
  if (!ReadAddress(addr, length, wanted)) return Fail(WSAEFAULT);
  if (wanted.sin_family != WS_AF_INET) return Fail(WSAEAFNOSUPPORT);
  if (socket->bound) return Fail(WSAEINVAL);
  ::sockaddr_in posix;
  ToPosix(wanted, posix);
  if (::bind(socket->fd, reinterpret_cast<const ::sockaddr*>(&posix), sizeof posix) != 0) {
    return Fail(FromErrno(errno));
  }
  socket->bound = true;
  return 0;
}

int listen(SOCKET s, int backlog) {
  if (!Started()) return Fail(WSANOTINITIALISED);
  Socket* socket = Find(s);
  if (socket == nullptr) return Fail(WSAENOTSOCK);
  if (socket->state == State::Connected) return Fail(WSAEISCONN);
  if (socket->state == State::Connecting || !socket->bound) return Fail(WSAEINVAL);
  // A backlog below 1 still queues the one connection a server opens.
  if (backlog < 1) backlog = 1;
  if (::listen(socket->fd, backlog) != 0) return Fail(FromErrno(errno));
  socket->state = State::Listening;
  UpdateWatch(*socket);
  return 0;
}

SOCKET accept(SOCKET s, sockaddr* addr, int* length) {
  if (!Started()) return FailSocket(WSANOTINITIALISED);
  Socket* listener = Find(s);
  if (listener == nullptr) return FailSocket(WSAENOTSOCK);
  if (listener->state != State::Listening) return FailSocket(WSAEINVAL);
  if (addr != nullptr && !AddressFits(addr, length)) return FailSocket(WSAEFAULT);
  ::sockaddr_in peer{};
  int fd = -1;
  for (;;) {
    socklen_t peerLength = sizeof peer;
    fd = ::accept4(listener->fd, reinterpret_cast<::sockaddr*>(&peer), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) break;
    // A connection reset before it was taken is not the caller's business.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return FailSocket(FromErrno(errno));
    if (listener->nonBlocking) {
      listener->acceptPosted = false;
      UpdateWatch(*listener);
      return FailSocket(WSAEWOULDBLOCK);
    }
    int waited = WaitFor(s, EPOLLIN);
    if (waited != 0) return FailSocket(waited);
    listener = Find(s);
    if (listener == nullptr) return FailSocket(WSAEINTR);
  }
  // Re-enabled: another connection already waiting brings FD_ACCEPT again.
  listener->acceptPosted = false;
  UpdateWatch(*listener);
  NoDelay(fd);
  Socket& accepted = Adopt(fd);
  accepted.state = State::Connected;
  accepted.bound = true;
  if (addr != nullptr) WriteAddress(peer, addr, length);
  // The new socket carries the listener's registration until the program gives it its own.
  if (listener->mask != 0) Register(accepted, listener->hwnd, listener->msg, listener->mask);
  return accepted.handle;
}

int connect(SOCKET s, const sockaddr* addr, int length) {
  if (!Started()) return Fail(WSANOTINITIALISED);
  Socket* socket = Find(s);
  if (socket == nullptr) return Fail(WSAENOTSOCK);
  sockaddr_in target;
  if (!ReadAddress(addr, length, target)) return Fail(WSAEFAULT);
  if (target.sin_family != WS_AF_INET) return Fail(WSAEAFNOSUPPORT);
  if (target.sin_port == 0 || target.sin_addr.s_addr == WS_INADDR_ANY) return Fail(WSAEADDRNOTAVAIL);
  if (socket->state == State::Connected) return Fail(WSAEISCONN);
  if (socket->state == State::Connecting) return Fail(WSAEALREADY);
  if (socket->state == State::Listening) return Fail(WSAEINVAL);
  if (!socket->nonBlocking && WSAIsBlocking()) return Fail(WSAEINPROGRESS);
  ::sockaddr_in posix;
  ToPosix(target, posix);
  int rc = ::connect(socket->fd, reinterpret_cast<const ::sockaddr*>(&posix), sizeof posix);
  if (rc != 0 && errno != EINPROGRESS) return Fail(FromErrno(errno));
  socket->state = State::Connecting;
  socket->bound = true;
  if (rc == 0) {
    FinishConnect(*socket);
    UpdateWatch(*socket);
    return 0;
  }
  if (socket->nonBlocking) {
    UpdateWatch(*socket);  // FD_CONNECT follows
    return Fail(WSAEWOULDBLOCK);
  }
  int waited = WaitFor(s, EPOLLOUT);
  socket = Find(s);
  if (waited != 0) return Fail(waited);
  if (socket == nullptr) return Fail(WSAEINTR);
  if (socket->state == State::Connected) return 0;
  return Fail(socket->connectError != 0 ? socket->connectError : WSAECONNREFUSED);
}

int closesocket(SOCKET s) {
  if (!Started()) return Fail(WSANOTINITIALISED);
  if (!CloseEntry(s)) return Fail(WSAENOTSOCK);
  return 0;
}

int setsockopt(SOCKET s, int level, int name, const char* value, int length) {
  if (!Started()) return Fail(WSANOTINITIALISED);
  Socket* socket = Find(s);
  if (socket == nullptr) return Fail(WSAENOTSOCK);
  if (level != WS_SOL_SOCKET || name != WS_SO_LINGER) return Fail(WSAENOPROTOOPT);
  if (value == nullptr || length < static_cast<int>(sizeof(wsock::linger))) return Fail(WSAEFAULT);
  wsock::linger wanted{};
  std::memcpy(&wanted, value, sizeof wanted);
  socket->abortive = wanted.l_onoff != 0 && wanted.l_linger == 0;
  return 0;
}

int getsockname(SOCKET s, sockaddr* addr, int* length) {
  if (!Started()) return Fail(WSANOTINITIALISED);
  Socket* socket = Find(s);
  if (socket == nullptr) return Fail(WSAENOTSOCK);
  if (!AddressFits(addr, length)) return Fail(WSAEFAULT);
  if (!socket->bound) return Fail(WSAEINVAL);
  ::sockaddr_in local{};
  socklen_t localLength = sizeof local;
  if (::getsockname(socket->fd, reinterpret_cast<::sockaddr*>(&local), &localLength) != 0) {
    return Fail(FromErrno(errno));
  }
  return WriteAddress(local, addr, length);
}

int getpeername(SOCKET s, sockaddr* addr, int* length) {
  if (!Started()) return Fail(WSANOTINITIALISED);
  Socket* socket = Find(s);
  if (socket == nullptr) return Fail(WSAENOTSOCK);
  if (!AddressFits(addr, length)) return Fail(WSAEFAULT);
  if (socket->state != State::Connected) return Fail(WSAENOTCONN);
  ::sockaddr_in remote{};
  socklen_t remoteLength = sizeof remote;
  if (::getpeername(socket->fd, reinterpret_cast<::sockaddr*>(&remote), &remoteLength) != 0) {
    return Fail(FromErrno(errno));
  }
  return WriteAddress(remote, addr, length);
}

}  // namespace wsock
