// Shared fixture of the pump and window tests: a fresh platform per test, a test presenter, a
// window class whose procedure records what it gets, and a clock the test moves by hand.
#pragma once

#include <sys/epoll.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/plat.h"
#include "platform/present/presenter.h"
#include "tests/tools/test_presenter.h"

namespace pumptest {

struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

// Every message a window of class "Recorder" got, and what the test wants done on each.
inline std::vector<Seen> seen;
inline std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> onMessage;

inline LRESULT RecorderProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  seen.push_back(Seen{hwnd, msg, wParam, lParam});
  if (onMessage) return onMessage(hwnd, msg, wParam, lParam);
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

inline std::vector<UINT> MessagesOf(HWND hwnd) {
  std::vector<UINT> out;
  for (const Seen& s : seen) {
    if (s.hwnd == hwnd) out.push_back(s.msg);
  }
  return out;
}

inline int CountOf(HWND hwnd, UINT msg) {
  int n = 0;
  for (const Seen& s : seen) n += (s.hwnd == hwnd && s.msg == msg) ? 1 : 0;
  return n;
}

// Pump time that moves only when the test says so, or when the pump would sleep (then it
// jumps to the deadline at once). A wait without deadline gives up after 200 real ms.
class ManualClock : public plat::Clock {
 public:
  int64_t NowMs() override { return now; }
  int Wait(int epollFd, epoll_event* events, int maxEvents, int64_t timeoutMs) override {
    ++waits;
    int n = epoll_wait(epollFd, events, maxEvents, timeoutMs < 0 ? 200 : 0);
    if (n == 0 && timeoutMs > 0) now += timeoutMs;
    return n < 0 ? 0 : n;
  }
  int64_t now = 1000000;
  int waits = 0;
};

// A pipe whose read end is watched; each readiness posts `msg` to `hwnd` and drains one byte.
class PipeWatcher : public plat::FdWatcher {
 public:
  PipeWatcher(HWND target, UINT message) : hwnd(target), msg(message) {
    if (pipe(fds) != 0) fds[0] = fds[1] = -1;
    plat::WatchFd(fds[0], EPOLLIN, this);
  }
  ~PipeWatcher() override {
    plat::UnwatchFd(fds[0]);
    close(fds[0]);
    close(fds[1]);
  }
  void Signal() { EXPECT_EQ(write(fds[1], "x", 1), 1); }
  void OnReady(uint32_t) override {
    char byte;
    if (read(fds[0], &byte, 1) == 1) PostMessage(hwnd, msg, ++count, 0);
  }
  HWND hwnd;
  UINT msg;
  int fds[2];
  int count = 0;
};

class PumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::ResetForTests();
    plat::SetClock(clock);
    presenter = &UseTestPresenter();
    seen.clear();
    onMessage = nullptr;
    WNDCLASS wc{};
    wc.lpfnWndProc = RecorderProc;
    wc.lpszClassName = "Recorder";
    ASSERT_NE(RegisterClass(&wc), 0);
  }
  void TearDown() override {
    onMessage = nullptr;
    plat::ResetForTests();
    plat::SetPresenter(plat::MakeHeadlessPresenter());
    plat::SetClock(plat::RealClock());
  }

  HWND MakeWindow(HWND parent = 0, DWORD style = WS_CAPTION, int id = 0) {
    return CreateWindow("Recorder", "test", style, 10, 10, 200, 100, parent, static_cast<HMENU>(id), 0,
                        nullptr);
  }

  // Runs the pump until `done`, with a deadline in pump time that fails the test instead of
  // hanging it. Returns false when the deadline came first.
  bool PumpUntil(const std::function<bool()>& done, int64_t withinMs = 60000) {
    int64_t deadline = plat::GetClock().NowMs() + withinMs;
    UINT watchdog = SetTimer(0, 0, static_cast<UINT>(withinMs), nullptr);
    bool expired = false;
    plat::RunNestedLoop([&] {
      expired = plat::GetClock().NowMs() >= deadline;
      return done() || expired;
    });
    KillTimer(0, watchdog);
    return !expired || done();
  }

  ManualClock clock;
  TestPresenter* presenter = nullptr;
};

}  // namespace pumptest
