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

bool AddressFits(int family, const wsock::sockaddr* addr, const int* length) {
  return addr != nullptr && length != nullptr && *length >= RecordLength(family);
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
  if (family != WS_AF_INET && family != WS_AF_INET6) return FailSocket(WSAEAFNOSUPPORT);
  if (type != WS_SOCK_STREAM) return FailSocket(WSAESOCKTNOSUPPORT);
  if (protocol != 0 && protocol != WS_IPPROTO_TCP) return FailSocket(WSAEPROTONOSUPPORT);
  // Non-blocking underneath: blocking calls wait in the pump. Close-on-exec: a program that
  // EXEC starts must not inherit the connections.
  int fd = ::socket(PosixFamily(family), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return FailSocket(FromErrno(errno));
  if (family == WS_AF_INET6) {
    // An IPv6 socket speaks IPv6 only: IPv4 peers never show up as mapped addresses.
    int on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  Socket& created = Adopt(fd);
  created.family = family;
  return created.handle;
}

int bind(SOCKET s, const sockaddr* addr, int length) {
  if (!Started()) return Fail(WSANOTINITIALISED);
  Socket* socket = Find(s);
  if (socket == nullptr) return Fail(WSAENOTSOCK);
  PosixAddress posix;
  int bad = ReadAddress(addr, length, socket->family, posix);
  if (bad != 0) return Fail(bad);
  if (socket->bound) return Fail(WSAEINVAL);
  if (::bind(socket->fd, reinterpret_cast<const ::sockaddr*>(posix.bytes), posix.length) != 0) {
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
  if (addr != nullptr && !AddressFits(listener->family, addr, length)) return FailSocket(WSAEFAULT);
  PosixAddress peer;
  int fd = -1;
  for (;;) {
    socklen_t peerLength = sizeof peer.bytes;
    fd = ::accept4(listener->fd, reinterpret_cast<::sockaddr*>(peer.bytes), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
    peer.length = peerLength;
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
  accepted.family = listener->family;
  if (addr != nullptr) WriteAddress(peer, addr, length);
  // The new socket carries the listener's registration until the program gives it its own.
  if (listener->mask != 0) Register(accepted, listener->hwnd, listener->msg, listener->mask);
  return accepted.handle;
}

int connect(SOCKET s, const sockaddr* addr, int length) {
  if (!Started()) return Fail(WSANOTINITIALISED);
  Socket* socket = Find(s);
  if (socket == nullptr) return Fail(WSAENOTSOCK);
  PosixAddress posix;
  int bad = ReadAddress(addr, length, socket->family, posix);
  if (bad != 0) return Fail(bad);
  ext_sockaddr target{};
  FromPosix(posix, target);
  if (ExtAddressPort(target) == 0 || IsAnyAddress(target)) return Fail(WSAEADDRNOTAVAIL);
  if (socket->state == State::Connected) return Fail(WSAEISCONN);
  if (socket->state == State::Connecting) return Fail(WSAEALREADY);
  if (socket->state == State::Listening) return Fail(WSAEINVAL);
  if (!socket->nonBlocking && WSAIsBlocking()) return Fail(WSAEINPROGRESS);
  int rc = ::connect(socket->fd, reinterpret_cast<const ::sockaddr*>(posix.bytes), posix.length);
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
  Socket* socket = Find(s);
  if (socket == nullptr) return Fail(WSAENOTSOCK);
  // SO_LINGER with a time on a registered socket: the close waits for the output owed, and the
  // program hears FD_WRITE when to try again, as output moves or has all gone out.
  if (socket->waitOnClose && socket->nonBlocking && !socket->abortive && socket->state == State::Connected) {
    if (socket->Owed() > 0 && socket->writeError == 0) Flush(*socket);
    if (socket->Owed() > 0 && socket->writeError == 0) {
      socket->closeWanted = true;
      socket->writeWanted = true;
      UpdateWatch(*socket);
      return Fail(WSAEWOULDBLOCK);
    }
    if (socket->writeError != 0) {
      // What was owed can never be delivered: the socket is closed with a reset all the same,
      // and the program learns that its output was lost.
      int error = socket->writeError;
      socket->abortive = true;
      CloseEntry(s);
      return Fail(error);
    }
  }
  CloseEntry(s);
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
  socket->waitOnClose = wanted.l_onoff != 0 && wanted.l_linger != 0;
  return 0;
}

int getsockname(SOCKET s, sockaddr* addr, int* length) {
  if (!Started()) return Fail(WSANOTINITIALISED);
  Socket* socket = Find(s);
  if (socket == nullptr) return Fail(WSAENOTSOCK);
  if (!AddressFits(socket->family, addr, length)) return Fail(WSAEFAULT);
  if (!socket->bound) return Fail(WSAEINVAL);
  PosixAddress local;
  socklen_t localLength = sizeof local.bytes;
  if (::getsockname(socket->fd, reinterpret_cast<::sockaddr*>(local.bytes), &localLength) != 0) {
    return Fail(FromErrno(errno));
  }
  local.length = localLength;
  int bad = WriteAddress(local, addr, length);
  return bad == 0 ? 0 : Fail(bad);
}

int getpeername(SOCKET s, sockaddr* addr, int* length) {
  if (!Started()) return Fail(WSANOTINITIALISED);
  Socket* socket = Find(s);
  if (socket == nullptr) return Fail(WSAENOTSOCK);
  if (!AddressFits(socket->family, addr, length)) return Fail(WSAEFAULT);
  if (socket->state != State::Connected) return Fail(WSAENOTCONN);
  PosixAddress remote;
  socklen_t remoteLength = sizeof remote.bytes;
  if (::getpeername(socket->fd, reinterpret_cast<::sockaddr*>(remote.bytes), &remoteLength) != 0) {
    return Fail(FromErrno(errno));
  }
  remote.length = remoteLength;
  int bad = WriteAddress(remote, addr, length);
  return bad == 0 ? 0 : Fail(bad);
}

}  // namespace wsock
