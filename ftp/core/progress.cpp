// The progress clock. What counts as a wait on the server: a command awaiting its reply (its
// look-up and connect included) and a download whose data connection has not closed. What
// counts as progress: a wait that begins, a command that completes, a byte on the data
// connection, room for an upload's next bytes. Control bytes that complete nothing are no
// progress: a server that drips "331-" lines keeps nothing alive. A box or the password prompt
// waits for a person: the clock stands still while one is open, and starts again from the
// moment the person answered.
//
// The limit is kept by a one-shot timer set for the deadline (last progress plus Timeout), not
// by a periodic look, which would wake the program between steps. A completed command moves
// the deadline and sets the timer again; a block only stores its time, and the timer, when it
// comes, finds the deadline moved on and is set for the new one. So a transfer costs one tick
// of this timer per Timeout, and a silent server is given up when its Timeout is up.
//
// MinRate is looked at every RATE_LOOK_MS, on a timer of its own that runs only while MinRate
// is set: one sample of the byte count per look (fewer for a long Timeout) in a small ring, and
// the rate over the oldest sample that is a whole Timeout old.
#include "ftp/core/progress.h"

#include <algorithm>
#include <climits>

#include "ftp/core/engine.h"
#include "ftp/core/failure.h"
#include "ftp/core/session.h"
#include "resources/ids.h"
#include "script/log.h"
#include "script/trace.h"

namespace {

int64_t timeoutms;  // 0: no limit
HWND clockwindow;   // the dialog, whose timer the deadline is
// progressat as the last look or the last NoteProgress left it: a block's time differs from it.
DWORD lookedat;
DWORD answeredseen;  // PersonAnsweredTime() at the Timeout's last look

uint64_t minrate;   // bytes per second; 0: no limit
int64_t windowms;   // MinRate's window: Timeout, or the default when Timeout=0 asks for none
int64_t spacingms;  // the least time between two samples kept

struct Sample {
  DWORD at;
  uint64_t bytes;
};
// A long Timeout keeps a sample every 1/RATE_SPAN of it: a window is measured to within that.
constexpr size_t RATE_SPAN = 32;
constexpr size_t RATE_SAMPLES = RATE_SPAN + 4;
Sample samples[RATE_SAMPLES];
size_t firstsample;
size_t samplecount;
DWORD rateansweredseen;  // PersonAnsweredTime() at MinRate's last look

RateShortfall shortfall;
bool rateshort;

bool WaitingOnServer() {
  if (info.scriptdone != 0 || cancelcoming != 0) return false;
  return info.CommandInProgress != 0 || info.datainprogress != 0;
}

// Unsigned: the difference holds across the tick count's wrap.
int64_t Since(DWORD then, DWORD now) { return static_cast<int64_t>(static_cast<DWORD>(now - then)); }

void SetDeadlineTimer(int64_t ms) {
  if (clockwindow == 0) return;
  UINT period = static_cast<UINT>(std::clamp<int64_t>(ms, 1, INT_MAX));
  SetTimer(clockwindow, ID_TIMER_DEADLINE, period, nullptr);
}

void TimedOut(HWND hwnd) {
  WriteTrace(TRACE_TIMER_TIMEOUT);
  if (connecttrying != 0 && WSAIsBlocking()) {
    // CONN decides: the next address, or the box when none is left.
    connecttimedout = 1;
    WSACancelBlockingCall();
    return;
  }
  // A look-up or a connect that hangs is given up, so that the step waiting on it returns.
  if (WSAIsBlocking()) WSACancelBlockingCall();
  EngineFailAndCancel(hwnd, "Server Timeout");
}

// The Timeout's look: the run ends when the deadline has passed, or the timer is set for it.
void LookAtDeadline(HWND hwnd) {
  if (timeoutms == 0) return;
  DWORD now = GetTickCount();
  DWORD answered = PersonAnsweredTime();
  if (answered != answeredseen) {
    // A person answered since the last look: the server's time starts again from then.
    answeredseen = answered;
    if (static_cast<int32_t>(answered - progressat) > 0) progressat = answered;
    lookedat = progressat;
  }
  if (!WaitingOnServer() || WaitingForPerson()) {
    progressat = now;
    lookedat = now;
    if (WaitingOnServer()) {
      SetDeadlineTimer(timeoutms);  // the earliest the limit can come once the person has answered
    } else {
      KillTimer(hwnd, ID_TIMER_DEADLINE);  // the next wait sets it again
    }
    return;
  }
  int64_t elapsed = Since(progressat, now);
  if (elapsed >= timeoutms && progressat != lookedat) {
    // Blocks moved since the last look, but carry a time older than the limit: the pump took
    // them in one long run of messages (a download into a pipe that a slow reader empties) and
    // read the clock only at its start. They are progress all the same.
    progressat = now;
    elapsed = 0;
  }
  lookedat = progressat;
  if (elapsed < timeoutms) {
    SetDeadlineTimer(timeoutms - elapsed);
    return;
  }
  KillTimer(hwnd, ID_TIMER_DEADLINE);
  rateshort = false;
  TimedOut(hwnd);
}

// "0", or "0" and a remark after a space: the limit is asked off. A value that is no number
// ("abc", "off", "0x10") also reads as 0, and a typo must not turn the limit off.
bool AskedForNoLimit(const char* scriptpath) {
  char text[32];
  GetPrivateProfileString("Settings", "Timeout", "", text, sizeof text, scriptpath);
  const char* p = text;
  if (*p != '0') return false;
  while (*p == '0') ++p;
  return *p == '\0' || *p == ' ' || *p == '\t';
}

// The transfer's data are moving: a download from its first block to its close, an upload
// while it sends its file (the wait for its reply after that is the Timeout's alone).
bool TransferMoving() {
  if (firsttime != 0 || cancelcoming != 0) return false;
  if (transferkind == TRANSFER_DOWNLOAD) return true;
  return transferkind == TRANSFER_UPLOAD && info.storsent == 1;
}

Sample& SampleAt(size_t i) { return samples[(firstsample + i) % RATE_SAMPLES]; }

void DropOldestSample() {
  firstsample = (firstsample + 1) % RATE_SAMPLES;
  --samplecount;
}

void KeepSample(DWORD now, uint64_t bytes) {
  if (samplecount > 0 && Since(SampleAt(samplecount - 1).at, now) < spacingms) return;
  if (samplecount == RATE_SAMPLES) DropOldestSample();
  SampleAt(samplecount) = Sample{now, bytes};
  ++samplecount;
}

// MinRate's look: the bytes moved since the oldest sample that is a whole window old. Before a
// transfer has run that long there is no such sample, and the Timeout alone holds.
void LookAtRate(HWND hwnd) {
  // The time a person takes to answer does not count against the server: a window that
  // held it starts again.
  bool answered = PersonAnsweredTime() != rateansweredseen;
  rateansweredseen = PersonAnsweredTime();
  if (minrate == 0 || !TransferMoving() || WaitingForPerson() || answered) {
    samplecount = 0;
    return;
  }
  DWORD now = GetTickCount();
  uint64_t bytes = bytecount;
  // A count that went back is another transfer's: its window starts now.
  if (samplecount > 0 && bytes < SampleAt(samplecount - 1).bytes) samplecount = 0;
  while (samplecount >= 2 && Since(SampleAt(1).at, now) >= windowms) DropOldestSample();
  if (samplecount > 0 && Since(SampleAt(0).at, now) >= windowms) {
    uint64_t moved = bytes - SampleAt(0).bytes;
    int64_t ms = Since(SampleAt(0).at, now);
    // moved / (ms / 1000) < minrate, without a division and without overflow.
    using Wide = unsigned __int128;
    if (Wide{moved} * 1000 < Wide{minrate} * static_cast<uint64_t>(ms)) {
      shortfall = RateShortfall{moved, ms, minrate};
      rateshort = true;
      samplecount = 0;
      TimedOut(hwnd);
      return;
    }
  }
  KeepSample(now, bytes);
}

}  // namespace

void StartProgressClock(HWND dialog, const char* scriptpath) {
  int seconds = static_cast<int>(GetPrivateProfileInt("Settings", "Timeout", DEFAULT_TIMEOUT_SECONDS, scriptpath));
  // A negative time is no time: the default holds rather than no limit at all.
  if (seconds < 0 || (seconds == 0 && !AskedForNoLimit(scriptpath))) seconds = DEFAULT_TIMEOUT_SECONDS;
  timeoutms = static_cast<int64_t>(seconds) * 1000;
  // A value that is no number reads as 0, which is the default: no rate limit.
  int rate = static_cast<int>(GetPrivateProfileInt("Settings", "MinRate", 0, scriptpath));
  minrate = rate > 0 ? static_cast<uint64_t>(rate) : 0;
  // Timeout=0 lifts the limit on silence, not the rate a script asks for: that is measured
  // over the default Timeout then.
  windowms = timeoutms != 0 ? timeoutms : int64_t{DEFAULT_TIMEOUT_SECONDS} * 1000;
  spacingms = std::max<int64_t>(windowms / static_cast<int64_t>(RATE_SPAN), 1);
  clockwindow = dialog;
  progressat = GetTickCount();
  lookedat = progressat;
  answeredseen = PersonAnsweredTime();
  rateansweredseen = answeredseen;
  samplecount = 0;
  firstsample = 0;
  rateshort = false;
  if (minrate != 0 && dialog != 0) SetTimer(dialog, ID_TIMER_RATE, RATE_LOOK_MS, nullptr);
}

int TimeoutSeconds() { return static_cast<int>(timeoutms / 1000); }

void NoteProgress() {
  progressat = GetTickCount();
  lookedat = progressat;
  if (timeoutms != 0) SetDeadlineTimer(timeoutms);
}

void ProgressTick(HWND hwnd) {
  LookAtRate(hwnd);
  LookAtDeadline(hwnd);
}

void ProgressDeadline(HWND hwnd) { LookAtDeadline(hwnd); }

const RateShortfall* RateShort() { return rateshort ? &shortfall : nullptr; }
