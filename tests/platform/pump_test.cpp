// The loop's contract: posting order, timers that never pile up, no busy waiting, nested loops
// that keep delivering, and the quit message passed outwards.
#include <chrono>
#include <memory>

#include "tests/platform/pump_fixture.h"

namespace pumptest {
namespace {

constexpr UINT WM_A = WM_USER + 10;
constexpr UINT WM_B = WM_USER + 11;
constexpr UINT WM_FD = WM_USER + 12;

using Pump = PumpTest;

TEST_F(Pump, PostedAndDescriptorMessagesKeepPostingOrder) {
  HWND w = MakeWindow();
  PipeWatcher pipe(w, WM_FD);
  pipe.Signal();  // ready before anything is posted, but it posts only when the pump polls
  PostMessage(w, WM_A, 1, 0);
  PostMessage(w, WM_A, 2, 0);
  onMessage = [&](HWND hwnd, UINT msg, WPARAM wParam, LPARAM) -> LRESULT {
    if (msg == WM_A && wParam == 1) PostMessage(hwnd, WM_B, 3, 0);
    if (msg == WM_FD && pipe.count == 1) pipe.Signal();
    return 0;
  };
  ASSERT_TRUE(PumpUntil([&] { return pipe.count == 2 && plat::QueuedMessageCount() == 0; }));
  std::vector<std::pair<UINT, WPARAM>> order;
  for (const Seen& s : seen) {
    if (s.msg >= WM_USER) order.emplace_back(s.msg, s.wParam);
  }
  std::vector<std::pair<UINT, WPARAM>> expected = {{WM_A, 1}, {WM_A, 2}, {WM_B, 3}, {WM_FD, 1}, {WM_FD, 2}};
  EXPECT_EQ(order, expected);
}

TEST_F(Pump, ALongChainOfPostsDoesNotStarveDescriptors) {
  HWND w = MakeWindow();
  PipeWatcher pipe(w, WM_FD);
  pipe.Signal();
  int chain = 0;
  onMessage = [&](HWND hwnd, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_A && pipe.count == 0 && chain < 10000) {
      ++chain;
      PostMessage(hwnd, WM_A, 0, 0);  // the queue never empties by itself
    }
    return 0;
  };
  PostMessage(w, WM_A, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return pipe.count == 1; }));
  EXPECT_LT(chain, 600);  // a poll every few hundred messages
}

TEST_F(Pump, PostToDeadOrThreadTargets) {
  HWND w = MakeWindow();
  DestroyWindow(w);
  size_t before = plat::QueuedMessageCount();
  EXPECT_FALSE(PostMessage(w, WM_A, 0, 0));
  EXPECT_FALSE(PostMessage(987654, WM_A, 0, 0));
  EXPECT_EQ(plat::QueuedMessageCount(), before);

  // A thread message comes out of GetMessage and is dispatched to nobody.
  EXPECT_TRUE(PostMessage(0, WM_A, 5, 6));
  MSG msg{};
  ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.hwnd, 0u);
  EXPECT_EQ(msg.message, WM_A);
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_EQ(msg.time, static_cast<DWORD>(clock.now));
  EXPECT_EQ(DispatchMessage(&msg), 0);
}

TEST_F(Pump, RemovePostedMessagesDropsOnlyTheMatchingOnes) {
  HWND w = MakeWindow();
  PostMessage(w, WM_A, 1, 0);
  PostMessage(w, WM_A, 2, 0);
  PostMessage(w, WM_B, 1, 0);
  PostMessage(w, WM_A, 1, 7);
  EXPECT_EQ(plat::RemovePostedMessages(w, WM_A, 1), 2u);
  MSG msg{};
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_B);
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
}

TEST_F(Pump, QuitIsAnsweredOnceTheQueueIsEmpty) {
  HWND w = MakeWindow();
  PostMessage(w, WM_A, 0, 0);
  PostQuitMessage(4);
  PostMessage(w, WM_B, 0, 0);
  MSG msg{};
  ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.message, WM_A);
  ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.message, WM_B);
  EXPECT_FALSE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 4u);
  // Answered once: the flag is spent.
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE));
}

TEST_F(Pump, TimerTicksOnlyWhenTheQueueIsEmpty) {
  HWND w = MakeWindow();
  ASSERT_EQ(SetTimer(w, 7, 100, nullptr), 7u);
  clock.now += 1000;  // long overdue
  for (int i = 0; i < 3; ++i) PostMessage(w, WM_A, i, 0);
  MSG msg{};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
    EXPECT_EQ(msg.message, WM_A);
  }
  ASSERT_TRUE(GetMessage(&msg, 0, 0, 0));
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(msg.hwnd, w);
  EXPECT_EQ(msg.wParam, 7u);
}

TEST_F(Pump, ASlowHandlerGetsOneTickNotABurst) {
  HWND w = MakeWindow();
  SetTimer(w, 1, 100, nullptr);
  std::vector<int64_t> ticks;
  onMessage = [&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg != WM_TIMER) return 0;
    ticks.push_back(clock.now);
    if (ticks.size() == 1) clock.now += 750;  // the handler ran for seven and a half periods
    return 0;
  };
  ASSERT_TRUE(PumpUntil([&] { return ticks.size() == 4; }));
  ASSERT_EQ(ticks.size(), 4u);
  // One overdue tick right after the slow handler, then a full period between each.
  EXPECT_EQ(ticks[1] - ticks[0], 750);
  EXPECT_EQ(ticks[2] - ticks[1], 100);
  EXPECT_EQ(ticks[3] - ticks[2], 100);
}

TEST_F(Pump, SetTimerReplacesAndKillTimerRemoves) {
  HWND w = MakeWindow();
  SetTimer(w, 1, 100, nullptr);
  SetTimer(w, 1, 500, nullptr);  // the same timer, a new period
  int64_t start = clock.now;
  int64_t firstTick = -1;
  onMessage = [&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_TIMER && firstTick < 0) firstTick = clock.now;
    return 0;
  };
  ASSERT_TRUE(PumpUntil([&] { return firstTick >= 0; }));
  EXPECT_EQ(firstTick - start, 500);
  EXPECT_EQ(CountOf(w, WM_TIMER), 1);

  EXPECT_TRUE(KillTimer(w, 1));
  EXPECT_FALSE(KillTimer(w, 1));
  clock.now += 10000;
  MSG msg{};
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(SetTimer(987654, 1, 100, nullptr), 0u);  // no such window
}

TEST_F(Pump, AnIdleWaitSleepsUntilTheNextTick) {
  plat::SetClock(plat::SkipClock());
  HWND w = MakeWindow();
  SetTimer(w, 150, 2000, nullptr);
  int idleRounds = 0;
  plat::AddIdleHook([&] { ++idleRounds; });
  auto realStart = std::chrono::steady_clock::now();
  int64_t start = plat::GetClock().NowMs();
  ASSERT_TRUE(PumpUntil([&] { return plat::GetClock().NowMs() - start >= 10500; }, 20000));
  EXPECT_EQ(CountOf(w, WM_TIMER), 5);
  // A few rounds per tick; a spinning loop would make thousands.
  EXPECT_LE(idleRounds, 20);
  // The waits were skipped, not slept: sleeping them takes the whole 10.5 s, skipping them a
  // few real milliseconds per wait, which even a loaded machine keeps far below half of that.
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::milliseconds(10500 / 2));
}

// The before-wait hooks run once the idle hooks have left nothing to handle: work an idle hook
// posts is handled first, and they run before the wait, not after it.
TEST_F(Pump, BeforeWaitHooksComeAfterTheWorkIdleHooksMake) {
  HWND w = MakeWindow();
  bool posted = false;
  std::vector<std::string> order;
  plat::AddIdleHook([&] {
    if (!posted) PostMessage(w, WM_USER + 7, 0, 0);
    posted = true;
  });
  plat::AddBeforeWaitHook([&] { order.push_back("before wait: " + std::to_string(CountOf(w, WM_USER + 7))); });
  ASSERT_TRUE(PumpUntil([&] { return !order.empty(); }, 5000));
  EXPECT_EQ(order.front(), "before wait: 1");
}

// A presenter that asks to paint again right after each paint gets paints at a bounded rate.
TEST_F(Pump, APresenterThatAlwaysWantsToPaintDoesNotMakeThePumpSpin) {
  struct Eager : TestPresenter {
    int64_t NextPaintMs() const override { return 0; }
    void Paint(int64_t) override { ++paints; }
    int paints = 0;
  };
  auto owned = std::make_unique<Eager>();
  Eager* eager = owned.get();
  plat::SetPresenter(std::move(owned));
  int64_t start = clock.now;
  ASSERT_TRUE(PumpUntil([&] { return clock.now - start >= 1000; }, 5000));
  EXPECT_GE(eager->paints, 50);
  EXPECT_LE(eager->paints, 110);
}

TEST_F(Pump, ABoxKeepsDeliveringTicksAndDescriptorEvents) {
  presenter->SetAnswerDelay(1000);
  HWND w = MakeWindow();
  PipeWatcher pipe(w, WM_FD);
  SetTimer(w, 1, 100, nullptr);
  int ticksDuringBox = 0;
  bool inBox = false;
  int boxResult = 0;
  int fdDuringBox = 0;
  onMessage = [&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_FD && inBox) ++fdDuringBox;
    if (msg != WM_TIMER) return 0;
    if (inBox) {
      if (++ticksDuringBox == 3) pipe.Signal();
      return 0;
    }
    if (boxResult != 0) return 0;
    inBox = true;
    boxResult = MessageBox(0, "waiting", "KAVRO Error", MB_OK);  // re-entered while it waits
    inBox = false;
    return 0;
  };
  ASSERT_TRUE(PumpUntil([&] { return boxResult != 0; }));
  EXPECT_EQ(boxResult, IDOK);
  EXPECT_GE(ticksDuringBox, 8);
  EXPECT_LE(ticksDuringBox, 10);
  EXPECT_EQ(fdDuringBox, 1);
  ASSERT_EQ(presenter->boxes().size(), 1u) << presenter->DescribeBoxes();
  EXPECT_EQ(presenter->boxes()[0].text, "waiting");
}

TEST_F(Pump, QuitInsideANestedLoopEndsTheOuterLoopToo) {
  presenter->SetAnswerDelay(600000);
  HWND w = MakeWindow();
  int boxResult = 0;
  int64_t boxStart = 0;
  int64_t boxEnd = 0;
  onMessage = [&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg != WM_A) return 0;
    PostQuitMessage(9);
    boxStart = clock.now;
    boxResult = MessageBox(0, "never answered", "t", MB_OK);
    boxEnd = clock.now;
    return 0;
  };
  PostMessage(w, WM_A, 0, 0);
  MSG msg{};
  int taken = 0;
  while (GetMessage(&msg, 0, 0, 0) && taken++ < 100) DispatchMessage(&msg);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 9u);
  EXPECT_EQ(boxResult, IDOK);
  EXPECT_LT(boxEnd - boxStart, 1000);
  EXPECT_EQ(presenter->NextPaintMs(), -1);  // the box was taken back from the presenter
}

TEST_F(Pump, NestedLoopsNest) {
  // A box inside a descriptor event inside a box: each returns in turn, innermost first.
  presenter->SetAnswerDelay(500);
  HWND w = MakeWindow();
  PipeWatcher pipe(w, WM_FD);
  std::vector<std::string> trace;
  onMessage = [&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_A) {
      pipe.Signal();
      MessageBox(0, "outer", "t", MB_OK);
      trace.push_back("outer done");
    } else if (msg == WM_FD) {
      MessageBox(0, "inner", "t", MB_OK);
      trace.push_back("inner done");
    }
    return 0;
  };
  PostMessage(w, WM_A, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return trace.size() == 2; }));
  EXPECT_EQ(trace, (std::vector<std::string>{"inner done", "outer done"}));
}

TEST_F(Pump, SkipClockJumpsOnlyWhenNothingIsReady) {
  plat::Clock& skip = plat::SkipClock();
  plat::SetClock(skip);
  HWND w = MakeWindow();
  PipeWatcher pipe(w, WM_FD);
  pipe.Signal();
  // Read the clock before the timer is set: the tick is due 5000 ms after the setting, and a
  // reading taken after it may already be a millisecond later.
  int64_t start = skip.NowMs();
  SetTimer(w, 1, 5000, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return pipe.count == 1; }, 10000));
  EXPECT_LT(skip.NowMs() - start, 1000);  // the ready pipe was seen in real time
  ASSERT_TRUE(PumpUntil([&] { return CountOf(w, WM_TIMER) == 1; }, 10000));
  EXPECT_GE(skip.NowMs() - start, 5000);
}

}  // namespace
}  // namespace pumptest
