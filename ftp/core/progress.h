// The progress clock: every wait on the server ends by itself. One "last progress" time on the
// pump's clock, moved on by every command that completes and every byte that moves on the
// data connection; a one-shot timer set for the moment [Settings] Timeout runs out looks at it
// then, so Timeout seconds without progress while the program waits on the server end the run
// with "Server Timeout" when they are up. [Settings] MinRate also ends a transfer that moves,
// but slower than the script allows.
#pragma once

#include <cstdint>

#include "platform/win.h"

// The default of [Settings] Timeout, in seconds: the usual idle limit of FTP clients and servers.
constexpr int DEFAULT_TIMEOUT_SECONDS = 300;

// Reads [Settings] Timeout (0: wait without limit) and MinRate from the script and starts the
// clock; its timer is the dialog's.
void StartProgressClock(HWND dialog, const char* scriptpath);
// The limit in force, in seconds (0: none), for the words about a timeout.
int TimeoutSeconds();

// A wait on the server begins, a command completed, the server connected: the time is read
// from the clock, and the timer is set for the new deadline.
void NoteProgress();
// Pump time of the last progress.
inline DWORD progressat;
// Bytes moved on the data connection. Called for every block, so it is one load and one store:
// the time is that of the message being handled, which the pump read as it took it, and the
// timer is left alone: it looks at its old deadline and is set again from there.
inline void NoteBlockProgress() { progressat = GetMessageTime(); }

// At every tick of the rate timer (ID_TIMER_RATE, every RATE_LOOK_MS while MinRate is set):
// MinRate's look at the transfer under way, and the Timeout's look as well. Its own timer, not
// the step timer's ticks: those come at [Settings] StepTime, or not at all.
void ProgressTick(HWND hwnd);
// At the tick of the deadline timer.
void ProgressDeadline(HWND hwnd);

// What a transfer that MinRate ended moved: `bytes` in the last `ms` of pump time, where
// `limit` bytes per second were asked for.
struct RateShortfall {
  uint64_t bytes;
  int64_t ms;
  uint64_t limit;
};
// The numbers of the last "Server Timeout" when MinRate brought it, nullptr when the Timeout did.
const RateShortfall* RateShort();

// 1 while CONN tries one address of its host: a try that times out gives up that address alone
// (its connect is cancelled, and connecttimedout set), so that CONN can go on with the next.
inline int16_t connecttrying;
inline int16_t connecttimedout;
