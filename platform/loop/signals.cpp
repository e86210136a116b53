// Signals: SIGINT, SIGTERM and SIGHUP arrive through a signalfd in the pump and become the
// routed message (the transfer dialog's cancel), so an interrupted run ends the normal way.
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/plat.h"
#include "platform/plat.h"
#include "platform/present/presenter.h"
#include "platform/loop/pump_internal.h"
#include "platform/windows/window_table.h"

namespace plat {
namespace {

struct Route {
  HWND hwnd = 0;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

int signalFd = -1;
Route route;
bool received = false;
int firstSignal = 0;  // the signal that ended the run

// Nobody is left waiting for a person: every open box is answered, every modal dialog cancelled.
void EndWaits() {
  std::vector<BoxRequest*> boxes = detail::OpenBoxes();
  for (BoxRequest* box : boxes) detail::GiveUpBox(*box);
  std::vector<detail::ModalRun*> runs = detail::ModalRuns();
  for (detail::ModalRun* run : runs) {
    HWND dialog = run->dialog;
    SendMessage(dialog, WM_COMMAND, IDCANCEL, 0);
    // The dialog's procedure may have ended a nested loop meanwhile; only mark runs still open.
    auto& now = detail::ModalRuns();
    if (std::find(now.begin(), now.end(), run) != now.end()) run->signalled = true;
  }
}

void OnSignal() {
  received = true;
  if (route.hwnd != 0 && IsWindow(route.hwnd)) PostMessage(route.hwnd, route.msg, route.wParam, route.lParam);
  EndWaits();
}

// Reads every pending signal; any number of them ends the run once.
int DrainSignals() {
  int count = 0;
  signalfd_siginfo info{};
  while (signalFd >= 0 && read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (count++ == 0 && firstSignal == 0) firstSignal = static_cast<int>(info.ssi_signo);
  }
  return count;
}

class SignalWatcher : public FdWatcher {
 public:
  void OnReady(uint32_t) override {
    if (DrainSignals() > 0) OnSignal();
  }
};
SignalWatcher watcher;

}  // namespace

void InstallSignals() {
  // A peer that closes early must give EPIPE on the socket, not end the program.
  signal(SIGPIPE, SIG_IGN);
  if (signalFd < 0) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
      SayOnStderr(Priority::Error, std::string("kavro: sigprocmask: ") + std::strerror(errno));
      return;
    }
    signalFd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0) {
      SayOnStderr(Priority::Error, std::string("kavro: signalfd: ") + std::strerror(errno));
      return;
    }
  }
  WatchFd(signalFd, EPOLLIN, &watcher);
}

void RouteSignalsTo(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { route = Route{hwnd, msg, wParam, lParam}; }

int ReceivedSignal() { return received ? firstSignal : 0; }

namespace detail {

bool SignalReceived() { return received; }

int SignalDescriptor() { return signalFd; }

// The signalfd stays (signals stay blocked for the whole process), but what a test left
// pending is dropped and the descriptor is watched in the new pump.
void ResetSignals() {
  route = Route{};
  received = false;
  if (signalFd < 0) return;
  DrainSignals();
  firstSignal = 0;
  WatchFd(signalFd, EPOLLIN, &watcher);
}

}  // namespace detail
}  // namespace plat
