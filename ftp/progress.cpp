// The progress clock: a look at every tick of the step timer at whether the server has moved
// anything since the last look (a timer of its own would wake the program between ticks). What counts as a wait on the server: a command awaiting its reply (its look-up
// and connect included) and a download whose data connection has not closed. What counts as
// progress: a wait that begins, a command that completes, a byte on the data connection, room
// for an upload's next bytes. Control bytes that complete nothing are no progress: a server
// that drips "331-" lines keeps nothing alive. A box or the password prompt waits for a
// person, so the clock stands still while one is open.
#include "ftp/progress.h"

#include "ftp/engine.h"
#include "ftp/session.h"
#include "script/log.h"
#include "script/trace.h"

namespace {

int64_t timeoutms;   // 0: no limit
DWORD lastprogress;  // pump time of the last look that saw progress, or of the start

bool WaitingOnServer() {
  if (info.scriptdone != 0 || cancelcoming != 0) return false;
  return info.CommandInProgress != 0 || info.datainprogress != 0;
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

}  // namespace

void StartProgressClock(const char* scriptpath) {
  int seconds = static_cast<int>(GetPrivateProfileInt("Settings", "Timeout", DEFAULT_TIMEOUT_SECONDS, scriptpath));
  // A negative time is no time: the default holds rather than no limit at all.
  if (seconds < 0 || (seconds == 0 && !AskedForNoLimit(scriptpath))) seconds = DEFAULT_TIMEOUT_SECONDS;
  timeoutms = static_cast<int64_t>(seconds) * 1000;
  lastprogress = GetTickCount();
  progressseen = 0;
}

int TimeoutSeconds() { return static_cast<int>(timeoutms / 1000); }

void ProgressLook(HWND hwnd) {
  if (timeoutms == 0) return;
  DWORD now = GetTickCount();
  if (progressseen != 0 || !WaitingOnServer() || WaitingForPerson()) {
    progressseen = 0;
    lastprogress = now;
    return;
  }
  // Unsigned: the difference holds across the tick count's wrap.
  if (static_cast<int64_t>(static_cast<DWORD>(now - lastprogress)) < timeoutms) return;
  TimedOut(hwnd);
}
