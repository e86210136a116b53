// Socket events as posted messages: which kernel readiness each socket listens for, how
// readiness becomes FD_READ, FD_WRITE, FD_ACCEPT, FD_CONNECT and FD_CLOSE, and the
// re-enabling rules of Windows Sockets 1.1 (one FD_READ until the next recv, FD_WRITE again
// only after a send would block, one FD_CLOSE).
#include "platform/net/internal.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>

namespace plat::sock {
namespace {

// epoll keeps reporting a hang-up or an error whatever the interest, so a socket that has
// had one is only watched while it still has something to learn.
uint32_t Desired(const Socket& s) {
  if (s.lingering) {
    if (s.Owed() > 0) return EPOLLOUT;
    return s.tls ? static_cast<uint32_t>(EPOLLIN | EPOLLRDHUP) : 0u;  // a TLS close waits for the server's end
  }
  if (s.dead) return 0;
  uint32_t events = s.waitEvents;
  switch (s.state) {
    case State::Fresh:
      return 0;  // an unconnected socket reads as hung up
    case State::Listening:
      if (s.Registered(wsock::FD_ACCEPT) && !s.acceptPosted) events |= EPOLLIN;
      break;
    case State::Connecting:
      events |= EPOLLOUT;  // completion; only a registered or a waiting socket gets here
      break;
    case State::Connected:
      if (TlsHandshaking(s)) return events | TlsDesired(s);
      if (s.Registered(wsock::FD_READ) && !s.readPosted && s.Buffered() == 0 && !s.eof && s.readError == 0) {
        events |= EPOLLIN;
      }
      if (s.Registered(wsock::FD_CLOSE) && !s.peerClosed) events |= EPOLLRDHUP;
      if (s.outBlocked) events |= EPOLLOUT;
      break;
  }
  return events;
}

// A registered, connected socket stays in epoll even with no interest, so that a reset is
// still noticed.
bool KeepWatched(const Socket& s, uint32_t desired) {
  if (desired != 0) return true;
  return !s.dead && !s.lingering && s.state == State::Connected && s.mask != 0;
}

int PendingSocketError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

void OnConnectedReady(Socket& s, uint32_t events) {
  if (TlsHandshaking(s)) {
    TlsOnReady(s, events);
    return;
  }
  bool trouble = (events & (EPOLLERR | EPOLLHUP)) != 0;
  if (trouble) {
    // The error is kept for FD_CLOSE and for the recv that comes after the remaining data.
    s.dead = true;
    int error = PendingSocketError(s.fd);
    if (error != 0 && s.closeError == 0) s.closeError = FromErrno(error);
  }
  if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0 && s.Owed() > 0) {
    size_t before = s.Owed();
    Flush(s);
    // A close that waits for its output hears of every step, so that it can tell a slow
    // peer from one that takes nothing.
    bool moved = s.closeWanted && s.Owed() < before;
    if ((s.Pending() == 0 || s.writeError != 0 || moved) && s.writeWanted) {
      s.writeWanted = false;
      Post(s, wsock::FD_WRITE, 0);
    }
  }
  if (s.mask == 0) return;
  if (s.Registered(wsock::FD_READ) && !s.readPosted && (events & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)) != 0) {
    Refill(s);
    if (s.Buffered() > 0) {
      s.readPosted = true;
      Post(s, wsock::FD_READ, 0);
    }
  }
  if (s.eof || s.readError != 0 || (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
    ApplyPeerClose(s, s.readError != 0 ? s.readError : s.closeError);
  }
}

}  // namespace

void UpdateWatch(Socket& s) {
  if (s.fd < 0) return;
  uint32_t desired = Desired(s);
  if (!KeepWatched(s, desired)) {
    StopWatching(s);
    return;
  }
  if (s.inEpoll && s.interest == desired) return;
  WatchFd(s.fd, desired, &s.watcher);
  s.inEpoll = true;
  s.interest = desired;
}

void StopWatching(Socket& s) {
  if (!s.inEpoll) return;
  UnwatchFd(s.fd);
  s.inEpoll = false;
  s.interest = 0;
}

void Post(Socket& s, long event, int error) {
  if (!s.Registered(event)) return;
  ::PostMessage(s.hwnd, s.msg, s.handle, MAKELPARAM(static_cast<WORD>(event), static_cast<WORD>(error)));
}

void ApplyPeerClose(Socket& s, int error) {
  s.peerClosed = true;
  if (error != 0 && s.closeError == 0) s.closeError = error;
  if (s.closePosted || !s.Registered(wsock::FD_CLOSE)) return;
  s.closePosted = true;
  Post(s, wsock::FD_CLOSE, s.closeError);
}

// A new registration replaces the old one and reports at once what is already true, as
// Windows Sockets does: a connected socket can send, buffered data can be read, a close
// that has been seen is reported.
void Register(Socket& s, HWND hwnd, UINT msg, long mask) {
  s.hwnd = hwnd;
  s.msg = msg;
  s.mask = mask;
  s.nonBlocking = true;
  s.readPosted = false;
  s.acceptPosted = false;
  s.closePosted = false;
  s.writeWanted = false;
  if (mask != 0) {
    std::pair<HWND, UINT> target{hwnd, msg};
    bool known = false;
    for (const auto& t : s.targets) known = known || t == target;
    if (!known) s.targets.push_back(target);
  }
  if (mask != 0 && s.state == State::Connected && TlsHandshaking(s)) {
    // Nothing can be read or sent before the handshake is done; that posts FD_WRITE then.
  } else if (mask != 0 && s.state == State::Connected) {
    if (!TlsReady(s)) {
      // TLS failed: only FD_CLOSE, below.
    } else if (s.Pending() < WRITE_BEHIND) {
      Post(s, wsock::FD_WRITE, 0);
    } else {
      s.writeWanted = true;
    }
    if (s.Buffered() > 0 && s.Registered(wsock::FD_READ)) {
      s.readPosted = true;
      Post(s, wsock::FD_READ, 0);
    }
    if (s.peerClosed || s.eof || s.readError != 0) ApplyPeerClose(s, s.readError);
  }
  UpdateWatch(s);
}

namespace {

[[gnu::noinline]] void ReenableReadSlow(Socket& s, bool kernelTried) {
  if (s.Registered(wsock::FD_READ)) {
    s.readPosted = false;
    if (!kernelTried && s.Buffered() == 0 && !s.eof && s.readError == 0) Refill(s);
    if (s.Buffered() > 0) {
      s.readPosted = true;
      Post(s, wsock::FD_READ, 0);
    }
  }
  if (s.mask != 0 && (s.eof || s.readError != 0)) ApplyPeerClose(s, s.readError);
  UpdateWatch(s);
}

}  // namespace

void ReenableRead(Socket& s, bool kernelTried) {
  // The usual case in a transfer: the recv of an FD_READ left data in the read-ahead buffer,
  // so the next FD_READ follows at once. Nothing the epoll interest or a close depends on has
  // changed: an FD_READ was waiting before and is waiting again, with data buffered.
  if (s.readPosted && s.Buffered() > 0 && s.Registered(wsock::FD_READ) && !s.eof && s.readError == 0) {
    Post(s, wsock::FD_READ, 0);
    return;
  }
  ReenableReadSlow(s, kernelTried);
}

void FinishConnect(Socket& s) {
  int error = PendingSocketError(s.fd);
  if (error == EINPROGRESS || error == EALREADY) return;
  if (error == 0) {
    s.state = State::Connected;
    s.bound = true;
    int on = 1;
    // Our own buffer already gathers small sends into large writes.
    ::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  } else {
    s.state = State::Fresh;
    s.connectError = FromErrno(error);
  }
  s.waitFired = true;
  Post(s, wsock::FD_CONNECT, error == 0 ? 0 : s.connectError);
  if (error == 0) Post(s, wsock::FD_WRITE, 0);
}

void SocketWatcher::OnReady(uint32_t events) {
  Socket& s = owner_;
  if (s.lingering) {
    OnLingerReady(s);
    return;
  }
  if ((events & (s.waitEvents | EPOLLERR | EPOLLHUP)) != 0) s.waitFired = true;
  switch (s.state) {
    case State::Fresh:
      break;
    case State::Connecting:
      FinishConnect(s);
      break;
    case State::Listening:
      if ((events & EPOLLIN) != 0 && s.Registered(wsock::FD_ACCEPT) && !s.acceptPosted) {
        s.acceptPosted = true;
        Post(s, wsock::FD_ACCEPT, 0);
      }
      break;
    case State::Connected:
      OnConnectedReady(s, events);
      break;
  }
  UpdateWatch(s);
}

}  // namespace plat::sock
