// The pump's one waiting point: epoll over the watched descriptors (sockets, the presenter's
// input, the signalfd), idle hooks and the presenter's paint before a wait.
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/plat.h"
#include "platform/plat.h"
#include "platform/present/presenter.h"
#include "platform/loop/pump_internal.h"

namespace plat {
namespace {

struct Watch {
  FdWatcher* watcher;
  uint32_t events;
  uint32_t serial;  // tells a stale readiness of a re-used descriptor number from a fresh one
};

int epollFd = -1;
std::unordered_map<int, Watch> watches;
uint32_t nextSerial = 1;

using Hooks = std::vector<std::pair<int, std::function<void()>>>;
Hooks idleHooks;
Hooks beforeWaitHooks;
int nextIdleHookId = 1;  // one series for both kinds

// A copy is run: a hook may add or remove hooks, and one removed meanwhile is not run.
void RunHooks(const Hooks& live) {
  if (live.empty()) return;
  Hooks hooks = live;
  for (auto& [id, hook] : hooks) {
    bool stillThere = false;
    for (const auto& entry : live) stillThere = stillThere || entry.first == id;
    if (stillThere) hook();
  }
}

// The presenter's input descriptor, watched on its behalf.
class PresenterInput : public FdWatcher {
 public:
  void OnReady(uint32_t) override { GetPresenter().OnInput(); }
};
PresenterInput presenterInput;
int presenterFd = -1;

int EnsureEpoll() {
  if (epollFd < 0) {
    epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0) SayOnStderr(Priority::Error, std::string("kavro: epoll_create1: ") + std::strerror(errno));
  }
  return epollFd;
}

uint64_t Key(int fd, uint32_t serial) { return (static_cast<uint64_t>(serial) << 32) | static_cast<uint32_t>(fd); }

// A presenter may change (tests swap them); follow its descriptor before each wait.
void FollowPresenterInput() {
  int fd = GetPresenter().InputFd();
  if (fd == presenterFd) return;
  if (presenterFd >= 0) {
    auto it = watches.find(presenterFd);
    if (it != watches.end() && it->second.watcher == &presenterInput) UnwatchFd(presenterFd);
  }
  presenterFd = fd;
  if (fd >= 0) WatchFd(fd, EPOLLIN, &presenterInput);
}

void RunReady(const epoll_event& ev) {
  int fd = static_cast<int>(ev.data.u64 & 0xFFFFFFFFu);
  uint32_t serial = static_cast<uint32_t>(ev.data.u64 >> 32);
  auto it = watches.find(fd);
  // Unwatched, or watched anew, by an earlier watcher of this same batch.
  if (it == watches.end() || it->second.serial != serial) return;
  uint32_t wanted = ev.events & (it->second.events | EPOLLERR | EPOLLHUP);
  if (wanted == 0) return;
  it->second.watcher->OnReady(wanted);
}

}  // namespace

void WatchFd(int fd, uint32_t epollEvents, FdWatcher* watcher) {
  if (fd < 0 || watcher == nullptr || EnsureEpoll() < 0) return;
  epoll_event ev{};
  ev.events = epollEvents;
  auto it = watches.find(fd);
  if (it != watches.end()) {
    it->second.watcher = watcher;
    it->second.events = epollEvents;
    ev.data.u64 = Key(fd, it->second.serial);
    if (epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &ev) == 0) return;
    // The descriptor was closed and its number reused without an UnwatchFd: add it afresh.
    watches.erase(it);
  }
  uint32_t serial = nextSerial++;
  ev.data.u64 = Key(fd, serial);
  if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
    SayOnStderr(Priority::Error, "kavro: cannot watch descriptor " + std::to_string(fd) + ": " + std::strerror(errno));
    return;
  }
  watches[fd] = Watch{watcher, epollEvents, serial};
}

void UnwatchFd(int fd) {
  auto it = watches.find(fd);
  if (it == watches.end()) return;
  watches.erase(it);
  // Fails harmlessly when the descriptor is already closed (epoll then forgot it by itself).
  if (epollFd >= 0) epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
  if (fd == presenterFd) presenterFd = -1;
}

int AddIdleHook(std::function<void()> hook) {
  int id = nextIdleHookId++;
  idleHooks.emplace_back(id, std::move(hook));
  return id;
}

int AddBeforeWaitHook(std::function<void()> hook) {
  int id = nextIdleHookId++;
  beforeWaitHooks.emplace_back(id, std::move(hook));
  return id;
}

void RemoveIdleHook(int id) {
  std::erase_if(idleHooks, [id](const auto& entry) { return entry.first == id; });
  std::erase_if(beforeWaitHooks, [id](const auto& entry) { return entry.first == id; });
}

namespace detail {

void WaitForEvents(int64_t timeoutMs) {
  FollowPresenterInput();
  if (EnsureEpoll() < 0) return;
  // On the stack: a watcher may run a nested loop that waits again.
  epoll_event events[64];
  int n = GetClock().Wait(epollFd, events, 64, timeoutMs);
  for (int i = 0; i < n; ++i) RunReady(events[i]);
}

void RunIdleWork() { RunHooks(idleHooks); }

void RunBeforeWait() { RunHooks(beforeWaitHooks); }

void PaintIfDue() {
  Presenter& presenter = GetPresenter();
  int64_t next = presenter.NextPaintMs();
  if (next < 0) return;
  int64_t now = GetClock().NowMs();
  if (next <= now) presenter.Paint(now);
}

void ResetWaiting() {
  watches.clear();
  idleHooks.clear();
  beforeWaitHooks.clear();
  presenterFd = -1;
  if (epollFd >= 0) close(epollFd);
  epollFd = -1;
}

}  // namespace detail
}  // namespace plat
