// Read ahead and write behind: the program moves 512-byte blocks, the kernel sees reads and
// writes of up to 512 KiB. Also the background draining of output that a closed
// socket still owed its peer.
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

// Linux keeps quick acknowledgement on for a moment only, so it is asked for after each read.
void AcknowledgeAtOnce(const Socket& s) {
  int on = 1;
  ::setsockopt(s.fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

}  // namespace

void Refill(Socket& s) {
  if (s.Buffered() > 0 || s.eof || s.readError != 0 || s.fd < 0) return;
  if (s.tls) {
    TlsRefill(s);
    if (s.ackAtOnce && s.Buffered() > 0) AcknowledgeAtOnce(s);
    return;
  }
  if (!s.in) s.in = plat::NewChunkBuffer(READ_AHEAD);
  s.inBegin = s.inEnd = 0;
  for (;;) {
    ssize_t n = ::recv(s.fd, s.in.get(), READ_AHEAD, MSG_DONTWAIT);
    if (n > 0) {
      s.inEnd = static_cast<size_t>(n);
      if (s.ackAtOnce) AcknowledgeAtOnce(s);
      return;
    }
    if (n == 0) {
      // After a reset the kernel may report a plain end of stream; the reset seen by epoll
      // is what the program must learn.
      if (s.closeError != 0) {
        s.readError = s.closeError;
      } else {
        s.eof = true;
      }
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) s.readError = FromErrno(errno);
    return;
  }
}

void Flush(Socket& s) {
  if (s.tls) TlsFlush(s);
  while (!s.tls && s.Pending() > 0 && s.writeError == 0) {
    ssize_t n = ::send(s.fd, s.out.get() + s.outBegin, s.Pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      s.outBegin += static_cast<size_t>(n);
      s.kernelTaken += static_cast<uint64_t>(n);
      // A short write means the kernel is full; asking again would only hear EAGAIN.
      if (s.Pending() > 0) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The connection is gone: what is still buffered can never be delivered.
    s.writeError = n < 0 ? FromErrno(errno) : wsock::WSAECONNRESET;
    EmptyWriteBehind(s);
  }
  // What a short write left stays where it is: moving it to the front after every short
  // write would copy most of the buffer again each time a slow peer takes a little.
  if (s.Pending() == 0) EmptyWriteBehind(s);
  s.outBlocked = s.Owed() > 0;
}

namespace {

// The output still owed moved to the front, for room at the end. Only a blocking socket's send
// gets here: a non-blocking one is refused instead while output is owed (see AwaitRoom).
[[gnu::noinline]] void Compact(Socket& s) {
  std::memmove(s.out.get(), s.out.get() + s.outBegin, s.Pending());
  size_t oldEnd = s.outEnd;
  s.outEnd -= s.outBegin;
  s.outBegin = 0;
  if (s.forgetSent) explicit_bzero(s.out.get() + s.outEnd, oldEnd - s.outEnd);
}

}  // namespace

// Only a socket that asked for it pays for the wipe: a control connection's few lines, never
// an upload's data.
void EmptyWriteBehind(Socket& s) {
  if (s.forgetSent && s.out) explicit_bzero(s.out.get(), s.outEnd);
  s.outBegin = s.outEnd = 0;
}

Socket::~Socket() {
  if (forgetSent && out) explicit_bzero(out.get(), outEnd);
}

size_t Append(Socket& s, const char* data, size_t length) {
  if (!s.out) s.out = plat::NewChunkBuffer(WRITE_BEHIND);
  if (WRITE_BEHIND - s.outEnd < length && s.outBegin > 0) Compact(s);
  size_t room = WRITE_BEHIND - s.outEnd;
  size_t take = length < room ? length : room;
  if (take > 0) {
    std::memcpy(s.out.get() + s.outEnd, data, take);
    s.outEnd += take;
  }
  return take;
}

void ResetDescriptor(Socket& s) {
  StopWatching(s);
  EmptyWriteBehind(s);
  ::linger reset{1, 0};
  ::setsockopt(s.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(s.fd);
  s.fd = -1;
}

void CloseDescriptor(std::unique_ptr<Socket> socket) {
  Socket& s = *socket;
  StopWatching(s);
  s.waitEvents = 0;
  if (s.abortive) {
    // The connection is given up: the peer learns it from a reset, not from an end of stream
    // that would make a cut-short transfer look complete.
    ResetDescriptor(s);
    Retire(std::move(socket));
    return;
  }
  // TLS ends with close_notify before the TCP close; output that could not be encrypted is lost,
  // which the peer must learn from a reset.
  if (s.state == State::Connected && !TlsFinish(s)) {
    ResetDescriptor(s);
    Retire(std::move(socket));
    return;
  }
  if (s.state == State::Connected && s.Owed() > 0 && s.writeError == 0) Flush(s);
  bool drain = s.state == State::Connected && !s.abortive && TlsWantsDrain(s);
  if (s.state == State::Connected && ((s.Owed() > 0 && s.writeError == 0) || drain)) {
    // The peer must still get every byte and then the end of stream: drain in the background.
    s.lingering = true;
    s.mask = 0;
    s.lingerUntil = GetClock().NowMs() + LINGER_LIMIT_MS;
    UpdateWatch(s);
    AddLingering(std::move(socket));
    return;
  }
  ::close(s.fd);
  s.fd = -1;
  Retire(std::move(socket));
}

// Some of the output never could go out (the time ran out, or the connection failed): the
// peer must not take what it got for the whole.
void EndLingering(Socket& s) {
  if (s.Owed() > 0 || s.writeError != 0) {
    ResetDescriptor(s);
    return;
  }
  StopWatching(s);
  ::close(s.fd);
  s.fd = -1;
}

void OnLingerReady(Socket& s) {
  Flush(s);
  bool waiting = (s.Owed() > 0 && s.writeError == 0) || (s.tls && !TlsDrained(s));
  if (waiting && GetClock().NowMs() < s.lingerUntil) {
    UpdateWatch(s);
    return;
  }
  EndLingering(s);  // the idle flush takes it off the lingering list
}

void IdleFlush(std::vector<SOCKET>& dirty, std::vector<std::unique_ptr<Socket>>& lingering) {
  // A flush may post FD_WRITE, but never changes the table, so the list can be walked as is.
  for (SOCKET handle : dirty) {
    Socket* s = Find(handle);
    if (s == nullptr) continue;
    s->dirty = false;
    if (s->Owed() > 0 && !s->outBlocked) Flush(*s);
    if (s->writeError != 0 && s->writeWanted) {
      s->writeWanted = false;
      Post(*s, wsock::FD_WRITE, 0);
    }
    UpdateWatch(*s);
  }
  dirty.clear();
  int64_t now = GetClock().NowMs();
  std::vector<std::unique_ptr<Socket>> still;
  for (auto& s : lingering) {
    if (s->fd >= 0 && now >= s->lingerUntil) EndLingering(*s);
    if (s->fd >= 0) {
      still.push_back(std::move(s));
    } else {
      Retire(std::move(s));
    }
  }
  lingering.swap(still);
}

}  // namespace plat::sock
