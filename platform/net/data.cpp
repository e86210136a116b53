// send and recv: served from the socket's own buffers, so a 512-byte call rarely reaches the
// kernel, while counts, would-block and event order stay as the program expects them.
#include "platform/net/internal.h"

#include <sys/epoll.h>

#include <cstring>

#include "platform/system/copy_bytes.h"

namespace plat::sock {
namespace {

Socket* ConnectedOrFail(SOCKET s, int& error) {
  error = 0;
  if (!Started()) {
    error = wsock::WSANOTINITIALISED;
    return nullptr;
  }
  Socket* socket = Find(s);
  if (socket == nullptr) {
    error = wsock::WSAENOTSOCK;
  } else if (socket->state != State::Connected) {
    error = wsock::WSAENOTCONN;
    socket = nullptr;
  }
  return socket;
}

// Waits until the read-ahead buffer has data or the stream has ended or failed. 0, or the
// error to report (WSAEWOULDBLOCK for a registered socket with nothing to read). Out of line:
// a transfer's recv nearly always finds data buffered.
[[gnu::noinline]] int AwaitInputSlow(SOCKET handle, Socket*& s) {
  for (;;) {
    bool tried = false;
    if (s->Buffered() == 0 && !s->eof && s->readError == 0) {
      Refill(*s);
      tried = true;
    }
    if (s->Buffered() > 0 || s->eof || s->readError != 0) return 0;
    if (s->nonBlocking) {
      ReenableRead(*s, tried);
      return wsock::WSAEWOULDBLOCK;
    }
    int waited = WaitFor(handle, EPOLLIN | EPOLLRDHUP);
    if (waited != 0) return waited;
    s = Find(handle);
    if (s == nullptr) return wsock::WSAEINTR;
  }
}

int AwaitInput(SOCKET handle, Socket*& s) { return s->Buffered() > 0 ? 0 : AwaitInputSlow(handle, s); }

// Whether `wanted` bytes fit after what is buffered, with nothing moved to make room.
bool FitsAtEnd(const Socket& s, size_t wanted) { return s.outEnd + wanted <= WRITE_BEHIND; }

// Whether a send may go on once the kernel has been asked to take what it can. A non-blocking
// socket takes bytes only at the end of its buffer: what a short write left is not moved to the
// front for them, since while the kernel stays full that would copy most of the buffer again
// for every buffer's worth sent. The room comes back when the kernel has taken it all (and
// FD_WRITE tells the program so). A blocking socket, which waits rather than refuses, may move it.
bool MaySend(const Socket& s, size_t wanted) {
  if (!s.nonBlocking) return s.Pending() < WRITE_BEHIND;
  if (s.outBegin == 0) return s.outEnd < WRITE_BEHIND;  // a send larger than the room is taken in part
  return FitsAtEnd(s, wanted);
}

// Makes room in the write-behind buffer, waiting in the pump for a blocking socket. 0 when
// there is room, else the error to report. Out of line, as above: a send nearly always fits.
[[gnu::noinline]] int AwaitRoomSlow(SOCKET handle, Socket*& s, size_t wanted) {
  for (;;) {
    // The kernel may have drained since the last look: ask it before refusing.
    if (!FitsAtEnd(*s, wanted) && s->Pending() > 0) Flush(*s);
    if (s->writeError != 0) return s->writeError;
    if (MaySend(*s, wanted)) return 0;
    if (s->nonBlocking) {
      s->writeWanted = true;
      UpdateWatch(*s);
      return wsock::WSAEWOULDBLOCK;
    }
    int waited = WaitFor(handle, EPOLLOUT);
    if (waited != 0) return waited;
    s = Find(handle);
    if (s == nullptr) return wsock::WSAEINTR;
  }
}

int AwaitRoom(SOCKET handle, Socket*& s, size_t wanted) {
  if (s->writeError == 0 && FitsAtEnd(*s, wanted)) return 0;
  return AwaitRoomSlow(handle, s, wanted);
}

}  // namespace
}  // namespace plat::sock

namespace wsock {

using namespace plat::sock;

int recv(SOCKET s, char* buffer, int length, int flags) {
  int error = 0;
  Socket* socket = ConnectedOrFail(s, error);
  if (socket == nullptr) return Fail(error);
  if (length < 0 || (buffer == nullptr && length > 0)) return Fail(WSAEFAULT);
  if ((flags & ~WS_MSG_PEEK) != 0) return Fail(WSAEOPNOTSUPP);
  if (socket->receiveShut) return Fail(WSAESHUTDOWN);
  bool peek = (flags & WS_MSG_PEEK) != 0;
  error = AwaitInput(s, socket);
  if (error != 0) return Fail(error);
  if (socket->Buffered() == 0) {
    int failed = socket->readError;
    ReenableRead(*socket, true);
    return failed != 0 ? Fail(failed) : 0;  // 0: the end of the stream
  }
  size_t count = socket->Buffered() < static_cast<size_t>(length) ? socket->Buffered() : static_cast<size_t>(length);
  plat::CopyBytes(buffer, socket->in.get() + socket->inBegin, count);
  if (!peek) socket->inBegin += count;
  ReenableRead(*socket, false);
  return static_cast<int>(count);
}

int send(SOCKET s, const char* buffer, int length, int) {
  int error = 0;
  Socket* socket = ConnectedOrFail(s, error);
  if (socket == nullptr) return Fail(error);
  if (length < 0 || (buffer == nullptr && length > 0)) return Fail(WSAEFAULT);
  if (socket->sendShut) return Fail(WSAESHUTDOWN);
  if (socket->writeError != 0) return Fail(socket->writeError);
  if (length == 0) return 0;
  KeepSendOrder(s);
  error = AwaitRoom(s, socket, static_cast<size_t>(length));
  if (error != 0) return Fail(error);
  size_t taken = Append(*socket, buffer, static_cast<size_t>(length));
  socket->sendTaken += taken;
  if (socket->Pending() >= FLUSH_AT && !socket->outBlocked) Flush(*socket);
  if (socket->writeError != 0) return Fail(socket->writeError);
  if (socket->outBlocked) {
    UpdateWatch(*socket);  // the rest goes out when the kernel has room
  } else if (socket->Pending() > 0) {
    MarkDirty(*socket);  // small output goes out before the pump next sleeps
  }
  return static_cast<int>(taken);
}

int ExtForgetSent(SOCKET s) {
  if (!Started()) return Fail(WSANOTINITIALISED);
  Socket* socket = Find(s);
  if (socket == nullptr) return Fail(WSAENOTSOCK);
  socket->forgetSent = true;
  return 0;
}

int ExtAcknowledgeAtOnce(SOCKET s) {
  if (!Started()) return Fail(WSANOTINITIALISED);
  Socket* socket = Find(s);
  if (socket == nullptr) return Fail(WSAENOTSOCK);
  socket->ackAtOnce = true;
  return 0;
}

}  // namespace wsock
