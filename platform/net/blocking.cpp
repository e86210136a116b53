// Blocking calls that keep the program's messages flowing: the one call in progress, its
// cancellation, and the waits on a socket that is not registered for events.
#include "platform/net/internal.h"

namespace plat::sock {
namespace {

struct BlockingCall {
  bool cancelled = false;
};

// The call in progress; it lives on the stack of the blocking function.
BlockingCall* current = nullptr;

}  // namespace

bool BlockingInProgress() { return current != nullptr && !current->cancelled; }

int Block(const std::function<bool()>& ready) {
  if (ready()) return 0;
  // Windows Sockets allows one blocking call at a time; a handler run by its nested loop
  // cannot start another.
  if (current != nullptr) return wsock::WSAEINPROGRESS;
  BlockingCall call;
  current = &call;
  bool ended = RunNestedLoop([&] { return call.cancelled || ready(); });
  current = nullptr;
  if (!ended || call.cancelled) return wsock::WSAEINTR;
  return 0;
}

int WaitFor(SOCKET handle, uint32_t epollEvents) {
  Socket* s = Find(handle);
  if (s == nullptr) return wsock::WSAEINTR;
  if (s->dead) return 0;  // the next attempt reports what happened
  s->waitEvents = epollEvents;
  s->waitFired = false;
  UpdateWatch(*s);
  int result = Block([handle] {
    const Socket* p = Find(handle);
    return p == nullptr || p->waitFired || p->dead;
  });
  // Looked up again: the socket may have been closed, and the table entry freed, meanwhile.
  Socket* after = Find(handle);
  if (after == nullptr) return wsock::WSAEINTR;
  after->waitEvents = 0;
  UpdateWatch(*after);
  return result;
}

void ResetBlocking() {
  if (current != nullptr) current->cancelled = true;
}

}  // namespace plat::sock

namespace wsock {

int WSACancelBlockingCall() {
  using namespace plat::sock;
  if (!Started()) return Fail(WSANOTINITIALISED);
  if (current == nullptr) return Fail(WSAEINVAL);
  current->cancelled = true;
  return 0;
}

BOOL WSAIsBlocking() { return plat::sock::current != nullptr ? TRUE : FALSE; }

}  // namespace wsock
