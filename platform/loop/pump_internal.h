// What the pump's own files share behind the surface: the queue's wait step, timers and the
// epoll descriptor. Nothing outside platform/ includes this.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/win.h"

namespace plat::detail {

// ---- Timers (timers.cpp) ----
// The timer that is due now, if any: fills msg with its WM_TIMER and schedules its next tick
// a full period from now when `take` is set.
bool TakeDueTimer(MSG* msg, int64_t now, bool take);
// Pump-clock time of the nearest tick, -1 when there is no timer.
int64_t NextTimerDue();
void KillTimersOf(HWND hwnd);
void ResetTimers();

// ---- Waiting (waiting.cpp) ----
// Waits on epoll for at most timeoutMs of pump time (0: a poll) and runs the ready watchers.
void WaitForEvents(int64_t timeoutMs);
// Before a wait: the idle hooks, then the presenter's paint when it is due.
void RunIdleWork();
// Right before a wait, when nothing is left to handle: the before-wait hooks.
void RunBeforeWait();
void PaintIfDue();
void ResetWaiting();

// ---- Signals (signals.cpp) ----
// True once a signal came in this run: boxes and modal dialogs opened later end at once.
bool SignalReceived();
// The signalfd, for a wait outside the pump that a signal must end; -1 when there is none.
int SignalDescriptor();
void ResetSignals();

// ---- Reset (pump.cpp) ----
void ResetQueue();

}  // namespace plat::detail
