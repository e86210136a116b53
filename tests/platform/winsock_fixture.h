// Shared fixture of the socket tests: a fresh platform with Windows Sockets started, a
// recording window for socket events, loopback peers made with plain POSIX calls, and a pump
// that stops at a real-time deadline.
#pragma once

// Before any POSIX socket header, whose macros would break the constants of winsock.h.
#define KAVRO_NO_WSOCK_NAMES
#include "platform/net/winsock.h"
#include "platform/net/winsock_ext.h"

// The byte-order calls of the layer, reached before the POSIX ones become macros.
namespace socktest {
inline uint16_t WsHtons(uint16_t v) { return wsock::htons(v); }
inline uint16_t WsNtohs(uint16_t v) { return wsock::ntohs(v); }
inline uint32_t WsHtonl(uint32_t v) { return wsock::htonl(v); }
inline uint32_t WsNtohl(uint32_t v) { return wsock::ntohl(v); }
inline constexpr int WS_SOL_SOCKET = wsock::SOL_SOCKET;
inline constexpr int WS_SO_LINGER = wsock::SO_LINGER;
inline constexpr int WS_AF_INET6 = wsock::AF_INET6;
}  // namespace socktest

#include "tests/platform/pump_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <string>

namespace socktest {

using pumptest::seen;
using pumptest::Seen;
using pumptest::onMessage;

constexpr UINT WM_SOCK = WM_USER + 0x40;

struct Event {
  WPARAM socket;
  WORD event;
  WORD error;
};

// The socket events the recording window got, in order.
inline std::vector<Event> SocketEvents(UINT msg = WM_SOCK) {
  std::vector<Event> out;
  for (const Seen& s : seen) {
    if (s.msg == msg) out.push_back(Event{s.wParam, LOWORD(s.lParam), HIWORD(s.lParam)});
  }
  return out;
}

inline int CountEvents(WORD event, UINT msg = WM_SOCK) {
  int n = 0;
  for (const Event& e : SocketEvents(msg)) n += e.event == event ? 1 : 0;
  return n;
}

inline wsock::sockaddr_in Loopback(uint16_t port) {
  wsock::sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = WsHtons(port);
  a.sin_addr.s_addr = wsock::inet_addr("127.0.0.1");
  return a;
}

inline const wsock::sockaddr* AsAddr(const wsock::sockaddr_in& a) {
  return reinterpret_cast<const wsock::sockaddr*>(&a);
}

// A plain POSIX peer: non-blocking, closed at the end of the test.
class RawFd {
 public:
  RawFd() = default;
  explicit RawFd(int fd) : fd_(fd) {}
  RawFd(RawFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  RawFd& operator=(RawFd&& o) noexcept {
    Close();
    fd_ = o.fd_;
    o.fd_ = -1;
    return *this;
  }
  ~RawFd() { Close(); }
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A POSIX listener on 127.0.0.1 with a port of the system's choice.
inline RawFd RawListener(uint16_t& port, int backlog = 8) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ::sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<::sockaddr*>(&a), sizeof a);
  ::listen(fd, backlog);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<::sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return RawFd(fd);
}

// A POSIX client connecting to 127.0.0.1:port (non-blocking; completes on its own). A small
// receive buffer makes a sender that it does not read from block soon.
inline RawFd RawConnect(uint16_t port, int receiveBuffer = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  ::sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<::sockaddr*>(&a), sizeof a);
  return RawFd(fd);
}

// Accepts on a POSIX listener, waiting at most the deadline.
inline RawFd RawAccept(const RawFd& listener, int deadlineMs = 2000) {
  pollfd p{listener.get(), POLLIN, 0};
  if (::poll(&p, 1, deadlineMs) != 1) return RawFd();
  return RawFd(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
}

// Writes all bytes to a POSIX peer within the deadline; false when it could not.
inline bool RawSendAll(const RawFd& fd, const std::string& bytes, int deadlineMs = 2000) {
  size_t done = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
  while (done < bytes.size() && std::chrono::steady_clock::now() < until) {
    ssize_t n = ::send(fd.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    pollfd p{fd.get(), POLLOUT, 0};
    ::poll(&p, 1, 20);
  }
  return done == bytes.size();
}

// Reads what a POSIX peer has until the end of stream, within the deadline. `ended` tells
// whether the end of stream came.
inline std::string RawReadToEnd(const RawFd& fd, bool& ended, int deadlineMs = 5000,
                                const std::function<void()>& between = nullptr) {
  std::string out;
  ended = false;
  char buf[65536];
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
  while (std::chrono::steady_clock::now() < until) {
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {
      ended = true;
      break;
    }
    if (between) between();
    pollfd p{fd.get(), POLLIN, 0};
    ::poll(&p, 1, 10);
  }
  return out;
}

// Bytes that tell their own position, so a lost, doubled or reordered block shows.
inline std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return s;
}

// Real time for descriptors, skipped time for timers (like the skipping clock), and a wait
// without deadline that returns after a few real milliseconds, so that a test's real-time
// deadline is looked at even when nothing happens.
class PollingClock : public plat::Clock {
 public:
  int64_t NowMs() override { return RealMs() + offset_; }
  int Wait(int epollFd, epoll_event* events, int maxEvents, int64_t timeoutMs) override {
    int slice = timeoutMs >= 0 && timeoutMs < SLICE_MS ? static_cast<int>(timeoutMs) : SLICE_MS;
    int64_t start = RealMs();
    int n = epoll_wait(epollFd, events, maxEvents, slice);
    if (n > 0) return n;
    if (timeoutMs > SLICE_MS) offset_ += timeoutMs - (RealMs() - start);
    return 0;
  }

 private:
  static int64_t RealMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  static constexpr int SLICE_MS = 3;
  int64_t offset_ = 0;
};

class SocketTest : public pumptest::PumpTest {
 protected:
  void SetUp() override {
    PumpTest::SetUp();
    plat::SetClock(polling);
    wsock::WSADATA data{};
    ASSERT_EQ(wsock::WSAStartup(0x0101, &data), 0);
    window = MakeWindow();
  }

  // Runs the program's messages until done() or a real-time deadline; false on the deadline.
  bool PumpReal(const std::function<bool()>& done, int deadlineMs = 5000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    plat::RunNestedLoop([&] { return done() || std::chrono::steady_clock::now() >= until; });
    return done();
  }

  // Dispatches what the pump delivers within a short real time, for "nothing more comes".
  void PumpQuietly(int ms = 50) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    PumpReal([&] { return std::chrono::steady_clock::now() >= until; }, ms + 1000);
  }

  // A listener of the layer on 127.0.0.1, registered for FD_ACCEPT when asked.
  wsock::SOCKET Listener(uint16_t& port, bool registered = true) {
    wsock::SOCKET s = wsock::socket(AF_INET, wsock::SOCK_STREAM, 0);
    wsock::sockaddr_in a = Loopback(0);
    EXPECT_EQ(wsock::bind(s, AsAddr(a), sizeof a), 0);
    EXPECT_EQ(wsock::listen(s, 0), 0);
    int len = sizeof a;
    EXPECT_EQ(wsock::getsockname(s, reinterpret_cast<wsock::sockaddr*>(&a), &len), 0);
    port = WsNtohs(a.sin_port);
    if (registered) {
      EXPECT_EQ(wsock::WSAAsyncSelect(s, window, WM_SOCK, wsock::FD_ACCEPT), 0);
    }
    return s;
  }

  // A connected pair: the layer's socket (accepted, registered with `mask`) and a raw peer.
  wsock::SOCKET AcceptedPair(RawFd& peer, long mask, int peerReceiveBuffer = 0) {
    uint16_t port = 0;
    wsock::SOCKET l = Listener(port, false);
    peer = RawConnect(port, peerReceiveBuffer);
    wsock::SOCKET s = wsock::INVALID_SOCKET;
    PumpReal([&] {
      pollfd p{peer.get(), POLLOUT, 0};
      return ::poll(&p, 1, 0) == 1;
    });
    // The listener is blocking: accept waits in the pump until the connection is there.
    s = wsock::accept(l, nullptr, nullptr);
    EXPECT_NE(s, wsock::INVALID_SOCKET);
    EXPECT_EQ(wsock::closesocket(l), 0);
    if (mask != 0) {
      EXPECT_EQ(wsock::WSAAsyncSelect(s, window, WM_SOCK, mask), 0);
    }
    return s;
  }

  HWND window = 0;
  PollingClock polling;
};

}  // namespace socktest
