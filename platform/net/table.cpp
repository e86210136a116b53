// The socket table: handles of our own over kernel descriptors, the lists the idle flush
// works through, and the hooks that tie the layer to the pump and to test resets.
#include "platform/net/internal.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace plat::sock {
namespace {

struct Layer {
  int startCount = 0;           // WSAStartup calls not yet matched by WSACleanup
  SOCKET nextHandle = 1;        // grows for the life of the process; a handle is never reused
  std::map<SOCKET, std::unique_ptr<Socket>> table;  // open sockets, in creation order
  std::vector<std::unique_ptr<Socket>> retired;     // closed, freed when the pump is idle
  std::vector<SOCKET> dirty;                        // write-behind output for the idle flush
  std::vector<std::unique_ptr<Socket>> lingering;   // closed, output still draining
  SOCKET lastSender = 0;                            // the socket of the last send
  int idleHook = -1;
  bool resetHookAdded = false;
};

// At namespace scope, not in a function: every send and recv asks for it, and a function's
// static is checked for its first use at each call. Nothing uses sockets before main.
Layer layer;

Layer& L() { return layer; }

// The socket found last: a transfer looks its data socket up for every block. Handles are
// never reused, so the entry is wrong only once its socket has left the table.
struct Found {
  SOCKET handle = 0;
  Socket* socket = nullptr;
};
Found lastFound;

void Idle() {
  Layer& l = L();
  l.retired.clear();
  if (!l.dirty.empty() || !l.lingering.empty()) IdleFlush(l.dirty, l.lingering);
}

// Forgets everything, as a new process would start; descriptors are unwatched while the pump
// still knows them.
void ResetLayer() {
  Layer& l = L();
  auto closeAll = [](std::unique_ptr<Socket>& s) {
    if (!s) return;
    StopWatching(*s);
    if (s->fd >= 0) ::close(s->fd);
    s->fd = -1;
  };
  for (auto& [handle, s] : l.table) closeAll(s);
  for (auto& s : l.lingering) closeAll(s);
  l.table.clear();
  lastFound = Found{};
  l.lingering.clear();
  l.retired.clear();
  l.dirty.clear();
  l.lastSender = 0;
  l.startCount = 0;
  if (l.idleHook >= 0) RemoveIdleHook(l.idleHook);
  l.idleHook = -1;
  ResetBlocking();
  SetError(0);
}

}  // namespace

bool Started() { return L().startCount > 0; }
int StartCount() { return L().startCount; }
void SetStartCount(int count) { L().startCount = count; }

Socket* Find(SOCKET handle) {
  if (handle == lastFound.handle && handle != 0) return lastFound.socket;
  auto& table = L().table;
  auto it = table.find(handle);
  if (it == table.end()) return nullptr;
  lastFound = Found{handle, it->second.get()};
  return lastFound.socket;
}

Socket& Adopt(int fd) {
  Layer& l = L();
  SOCKET handle = l.nextHandle++;
  // The all-ones value is INVALID_SOCKET and 0 is "no socket"; neither may be handed out.
  if (handle == wsock::INVALID_SOCKET) handle = l.nextHandle++;
  if (handle == 0) handle = l.nextHandle++;
  auto socket = std::make_unique<Socket>(handle, fd);
  Socket& ref = *socket;
  l.table.emplace(handle, std::move(socket));
  return ref;
}

std::unique_ptr<Socket> Detach(SOCKET handle) {
  Layer& l = L();
  auto it = l.table.find(handle);
  if (it == l.table.end()) return nullptr;
  std::unique_ptr<Socket> socket = std::move(it->second);
  l.table.erase(it);
  lastFound = Found{};
  std::erase(l.dirty, handle);
  socket->dirty = false;
  return socket;
}

void Retire(std::unique_ptr<Socket> socket) {
  if (socket) L().retired.push_back(std::move(socket));
}

std::vector<SOCKET> Handles() {
  std::vector<SOCKET> handles;
  for (const auto& entry : L().table) handles.push_back(entry.first);
  return handles;
}

void MarkDirty(Socket& s) {
  if (s.dirty) return;
  s.dirty = true;
  L().dirty.push_back(s.handle);
}

namespace {

// Out of line: a transfer sends on one socket block after block.
[[gnu::noinline]] void FlushOtherSenders(SOCKET sender) {
  Layer& l = L();
  l.lastSender = sender;
  if (l.dirty.empty()) return;
  std::vector<SOCKET> still;
  for (SOCKET handle : l.dirty) {
    Socket* s = Find(handle);
    if (s == nullptr) continue;
    if (handle != sender && !s->outBlocked) {
      Flush(*s);
      UpdateWatch(*s);
    }
    if (handle == sender || s->Owed() > 0) {
      still.push_back(handle);
    } else {
      s->dirty = false;
    }
  }
  l.dirty.swap(still);
}

}  // namespace

void KeepSendOrder(SOCKET sender) {
  if (L().lastSender != sender) FlushOtherSenders(sender);
}

void AddLingering(std::unique_ptr<Socket> socket) { L().lingering.push_back(std::move(socket)); }

void EnsureHooks() {
  Layer& l = L();
  if (!l.resetHookAdded) {
    l.resetHookAdded = true;
    AddResetHook(ResetLayer);
  }
  if (l.idleHook < 0) l.idleHook = AddIdleHook(Idle);
}

void DrainLingeringBounded() {
  Layer& l = L();
  auto until = std::chrono::steady_clock::now() + CLEANUP_LIMIT;
  for (auto& s : l.lingering) StopWatching(*s);
  // A plain poll, not the pump: the program is ending its use of sockets and nothing it
  // handles may run in between.
  while (!l.lingering.empty()) {
    std::vector<pollfd> fds;
    for (auto& s : l.lingering) fds.push_back(pollfd{s->fd, POLLOUT, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    ::poll(fds.data(), fds.size(), static_cast<int>(std::min<int64_t>(left.count(), 100)));
    for (auto& s : l.lingering) {
      if (s->fd >= 0 && s->Owed() > 0 && s->writeError == 0) Flush(*s);
    }
    std::erase_if(l.lingering, [](const std::unique_ptr<Socket>& s) {
      if (s->fd < 0) return true;  // ended in the background already
      if (s->Owed() > 0 && s->writeError == 0) return false;
      EndLingering(*s);
      return true;
    });
  }
  // Out of time: what is still owed is lost, and the peers are told so by a reset.
  for (auto& s : l.lingering) {
    if (s->fd >= 0) EndLingering(*s);
  }
  l.lingering.clear();
}

}  // namespace plat::sock
