// The message queue and the pump: one FIFO of posted messages, the quit flag, and the loop
// step shared by GetMessage and every nested loop (boxes, modal dialogs, blocking calls).
#include <functional>
#include <vector>

#include "platform/plat.h"
#include "platform/loop/pump_internal.h"
#include "platform/windows/window_table.h"

namespace plat {
namespace {

// The FIFO of posted messages: a ring that only grows, so that a download's message per block
// costs no allocation (a deque allocates and frees a chunk every few messages).
class MessageRing {
 public:
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  const MSG& front() const { return slots_[head_]; }
  void pop_front() {
    head_ = (head_ + 1) & mask_;
    --count_;
  }
  void push_back(const MSG& msg) {
    if (count_ == slots_.size()) Grow();
    slots_[(head_ + count_) & mask_] = msg;
    ++count_;
  }
  void clear() { head_ = count_ = 0; }
  // Removes the messages `drop` picks, keeping the order of the rest; how many went.
  template <typename Drop>
  size_t erase_if(Drop drop) {
    size_t kept = 0;
    for (size_t i = 0; i < count_; ++i) {
      const MSG& m = slots_[(head_ + i) & mask_];
      if (!drop(m)) slots_[(head_ + kept++) & mask_] = m;
    }
    size_t removed = count_ - kept;
    count_ = kept;
    return removed;
  }

 private:
  // Twice the room, the messages moved to the start in order; the size stays a power of two.
  [[gnu::noinline]] void Grow() {
    std::vector<MSG> bigger(slots_.empty() ? 64 : slots_.size() * 2);
    for (size_t i = 0; i < count_; ++i) bigger[i] = slots_[(head_ + i) & mask_];
    slots_.swap(bigger);
    mask_ = slots_.size() - 1;
    head_ = 0;
  }
  std::vector<MSG> slots_;
  size_t mask_ = 0;  // slots_.size() - 1
  size_t head_ = 0;
  size_t count_ = 0;
};

MessageRing queue;
bool quitPending = false;
int quitCode = 0;

// A long chain of posted messages (a socket that always has more data) must not starve the
// other descriptors and the signalfd: every so many messages taken, epoll is polled anyway.
// A download takes a message per 512-byte block, a few hundred in well under a millisecond,
// and each poll is a system call.
constexpr unsigned POLL_EVERY = 512;
unsigned takenSincePoll = 0;
// A message's time is read from the clock for the first message after the pump looked around
// (an empty queue or a poll) and shared by the rest of that run: a download posts a message
// per 512-byte block, and a clock read for each is measurable. So a time GetMessageTime tells
// is at most one run of POLL_EVERY messages old.
DWORD chainStamp = 0;

std::vector<std::function<void()>>& ResetHooks() {
  static std::vector<std::function<void()>> hooks;  // registered at any time, even static start-up
  return hooks;
}

int64_t Now() { return GetClock().NowMs(); }

DWORD Stamp() { return static_cast<DWORD>(Now()); }

enum class Took { Message, Quit, Done };

bool Finished(const std::function<bool()>* done) { return done != nullptr && (*done)(); }

bool HasWork() { return !queue.empty() || quitPending; }

// A presenter that still wants to paint right after painting would make the pump spin; its
// next paint waits this long instead.
constexpr int64_t REPAINT_FLOOR_MS = 10;

// The time to wait for: the nearest timer tick or repaint, -1 for neither.
int64_t WaitTimeout() {
  int64_t now = Now();
  int64_t nearest = detail::NextTimerDue();
  int64_t paint = GetPresenter().NextPaintMs();
  if (paint >= 0 && paint <= now) paint = now + REPAINT_FLOOR_MS;  // PaintIfDue has just run
  if (paint >= 0 && (nearest < 0 || paint < nearest)) nearest = paint;
  if (nearest < 0) return -1;
  return nearest > now ? nearest - now : 0;
}

bool TakeQueued(MSG* msg) {
  if (queue.empty()) {
    takenSincePoll = 0;
    return false;
  }
  if (takenSincePoll == 0) chainStamp = Stamp();
  if (++takenSincePoll >= POLL_EVERY) {
    takenSincePoll = 0;
    detail::WaitForEvents(0);
    detail::PaintIfDue();
  }
  *msg = queue.front();
  queue.pop_front();
  msg->time = chainStamp;
  return true;
}

void FillQuit(MSG* msg) { *msg = MSG{0, WM_QUIT, static_cast<WPARAM>(quitCode), 0, Stamp(), {0, 0}}; }

// A message handed out: its time is the one GetMessageTime tells.
Took HandOut(const MSG* msg, Took took) {
  detail::messageTime = msg->time;
  return took;
}

// One loop step: the next message, the quit message once the queue is empty, or (for a nested
// loop) the moment its condition came true while the pump was idle.
Took Take(MSG* msg, const std::function<bool()>* done) {
  for (;;) {
    if (TakeQueued(msg)) return HandOut(msg, Took::Message);
    if (quitPending) {
      quitPending = false;
      FillQuit(msg);
      return HandOut(msg, Took::Quit);
    }
    // Descriptors that are ready already come before a timer tick.
    detail::WaitForEvents(0);
    if (HasWork()) continue;
    if (Finished(done)) return Took::Done;  // a watcher may have ended the wait by itself
    if (detail::TakeDueTimer(msg, Now(), true)) return HandOut(msg, Took::Message);

    detail::RunIdleWork();
    if (HasWork()) continue;
    if (Finished(done)) return Took::Done;
    detail::PaintIfDue();
    if (HasWork()) continue;
    if (Finished(done)) return Took::Done;
    detail::RunBeforeWait();
    if (HasWork()) continue;
    if (Finished(done)) return Took::Done;

    detail::WaitForEvents(WaitTimeout());
    if (!HasWork() && Finished(done)) return Took::Done;
  }
}

}  // namespace

bool RunNestedLoop(const std::function<bool()>& done) {
  while (!done()) {
    MSG msg{};
    Took took = Take(&msg, &done);
    if (took == Took::Done) return true;
    if (took == Took::Quit) {
      // The outer loop must see the quit message too.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    HWND modal = detail::InnermostModal();
    if (modal != 0 && IsDialogMessage(modal, &msg)) continue;
    DispatchMessage(&msg);
  }
  return true;
}

size_t QueuedMessageCount() { return queue.size(); }

size_t RemovePostedMessages(HWND hwnd, UINT msg, WPARAM wParam) {
  return queue.erase_if([&](const MSG& m) { return m.hwnd == hwnd && m.message == msg && m.wParam == wParam; });
}

void AddResetHook(std::function<void()> hook) { ResetHooks().push_back(std::move(hook)); }

void ResetForTests() {
  // The other parts first: a socket layer unwatches its descriptors while the pump still knows them.
  for (auto& hook : ResetHooks()) hook();
  detail::ResetModalState();
  detail::ResetWindows();
  detail::ResetTimers();
  detail::ResetQueue();
  detail::ResetWaiting();
  detail::ResetSignals();
}

namespace detail {

DWORD messageTime = 0;

void ResetQueue() {
  messageTime = 0;
  queue.clear();
  quitPending = false;
  quitCode = 0;
  takenSincePoll = 0;
}

}  // namespace detail
}  // namespace plat

// ---- The surface ------------------------------------------------------------------------------

// The program asks for every window and every message (no filter), so filters are not kept.
BOOL GetMessage(MSG* msg, HWND, UINT, UINT) {
  plat::Took took = plat::Take(msg, nullptr);
  return took == plat::Took::Quit ? FALSE : TRUE;
}

BOOL PeekMessage(MSG* msg, HWND, UINT, UINT, UINT remove) {
  plat::detail::WaitForEvents(0);
  bool take = (remove & PM_REMOVE) != 0;
  bool found = false;
  if (!plat::queue.empty()) {
    *msg = plat::queue.front();
    msg->time = plat::Stamp();
    if (take) plat::queue.pop_front();
    found = true;
  } else if (plat::quitPending) {
    plat::FillQuit(msg);
    if (take) plat::quitPending = false;
    found = true;
  } else {
    found = plat::detail::TakeDueTimer(msg, plat::Now(), take);
  }
  if (found && take) plat::detail::messageTime = msg->time;
  return found ? TRUE : FALSE;
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (hwnd != 0 && plat::detail::FindLive(hwnd) == nullptr) return FALSE;
  plat::queue.push_back(MSG{hwnd, msg, wParam, lParam, 0, {0, 0}});
  return TRUE;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return plat::detail::CallWindow(hwnd, msg, wParam, lParam);
}

// Presenters post WM_CHAR themselves, so there is nothing to translate.
BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* msg) {
  if (msg->hwnd == 0) return 0;  // a thread message: nobody to hand it to
  return plat::detail::CallWindow(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exitCode) {
  plat::quitPending = true;
  plat::quitCode = exitCode;
}
