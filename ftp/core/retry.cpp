// Retries: the decision, the backoff wait and its countdown, and the replay's order.
#include "ftp/core/retry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ftp/core/commands.h"
#include "ftp/core/connect.h"
#include "ftp/core/control.h"
#include "ftp/core/engine.h"
#include "ftp/core/exchange.h"
#include "ftp/core/failure.h"
#include "ftp/core/report.h"
#include "ftp/core/sequencer.h"
#include "ftp/core/session.h"
#include "ftp/core/transient.h"
#include "resources/ids.h"
#include "script/log.h"
#include "script/trace.h"

namespace {

constexpr int DEFAULT_WAIT_SECONDS = 15;
constexpr int LONGEST_WAIT_SECONDS = 300;  // doubling stops here
constexpr int MOST_RETRIES = 10000;        // a number beyond any night's use, kept to int range
constexpr UINT CLOSE_LOOK_MS = 1;          // the first tick: as soon as the queue is empty
constexpr int SHORT_CAPACITY = 200;        // of the failure shown on the status line

enum class Phase {
  None,     // no retry under way
  Closing,  // decided: the connections close once no step is being carried out
  Waiting,  // closed: the backoff wait runs
};

int retries;      // [Settings] Retries
int waitseconds;  // [Settings] RetryWait: the first wait
int begun;        // retries begun in this run (decided)
int attempts;     // attempts started: the first, and one for each replay
RetryVerdict verdict;  // of the last failure that reached the decision

Phase phase = Phase::None;
DWORD waitends;                  // pump time at which the wait is over
char failure[SHORT_CAPACITY];    // the failure, in short, for the status line
int16_t retried;                 // the command that failed, which the replay ends with

// What the steps leave for a retry to know.
int16_t stepnumber;              // the command the last step started
CommandCode stepcode = NONE;
int16_t datamodenumber;          // the last PORT or PASV step
int16_t failedatstep;            // info.failed as the last step started
bool cannotretry;                // the step under way may not be retried
// The session commands completed since the last CONN started, in order.
std::vector<int16_t> session;
// The commands a replay runs, in order, and where it stands (the index of the one running or
// about to run); replaying while replayat is inside it.
std::vector<int16_t> replay;
size_t replayat;

int WaitBefore(int retry) {
  if (waitseconds >= LONGEST_WAIT_SECONDS) return waitseconds;  // asked for: no doubling
  int64_t seconds = waitseconds;
  for (int i = 1; i < retry && seconds < LONGEST_WAIT_SECONDS; ++i) seconds *= 2;
  return static_cast<int>(std::min<int64_t>(seconds, LONGEST_WAIT_SECONDS));
}

// The command that failed: the one in progress (or whose download is still arriving), or, for
// a failure between two commands (the connection closed), the next one, not yet started.
int16_t FailedCommand(CommandCode* code) {
  if (info.CommandInProgress != 0 || info.datainprogress != 0) {
    *code = stepcode;
    return stepnumber;
  }
  *code = info.ccommand;
  return info.commandnumber;
}

// The replay: the session commands that completed in this session, then the rest of the replay
// that was under way (from the failed command on), or the failed command alone, with the PORT
// or PASV line before it when it is a transfer that line made ready.
void PlanReplay(int16_t failed, CommandCode code) {
  std::vector<int16_t> tail;
  auto at = std::find(replay.begin(), replay.end(), failed);
  if (Replaying() && at != replay.end()) {
    tail.assign(at, replay.end());
  } else {
    tail.push_back(failed);
  }
  const CommandRow* row = CommandRowOf(code);
  if (tail.front() == failed && row != nullptr && row->opensData && datamodenumber == failed - 1 && failed > 1)
    tail.insert(tail.begin(), datamodenumber);
  replay.clear();
  for (int16_t number : session) {
    if (number < tail.front()) replay.push_back(number);
  }
  replay.insert(replay.end(), tail.begin(), tail.end());
  replayat = replay.size();  // not yet: the wait comes first
  retried = failed;
}

void ShowCountdown(HWND dialog, int seconds) {
  char text[SHORT_CAPACITY + 64];
  std::snprintf(text, sizeof text, "Retrying in %d s (%d of %d): %s", seconds, begun, retries, failure);
  ShowStatus(dialog, text);
}

// The wait is over: the first command of the replay is read, and the next step starts it.
void StartReplay(HWND dialog) {
  KillTimer(dialog, ID_TIMER_RETRY);
  phase = Phase::None;
  WriteTrace(TRACE_TIMER_RETRY_REPLAY);
  char text[48];
  std::snprintf(text, sizeof text, "Retrying (%d of %d)", begun, retries);
  ShowStatus(dialog, text);
  replayat = 0;
  ++attempts;
  GoToCommand(dialog, replay.front());
}

}  // namespace

void StartRetries(const char* scriptpath) {
  ForgetRetries();
  int count = static_cast<int>(GetPrivateProfileInt("Settings", "Retries", 0, scriptpath));
  retries = std::clamp(count, 0, MOST_RETRIES);
  int seconds = static_cast<int>(GetPrivateProfileInt("Settings", "RetryWait", DEFAULT_WAIT_SECONDS, scriptpath));
  waitseconds = seconds > 0 ? seconds : DEFAULT_WAIT_SECONDS;
}

void ForgetRetries() {
  retries = 0;
  waitseconds = DEFAULT_WAIT_SECONDS;
  begun = 0;
  attempts = 1;
  verdict = RetryVerdict::None;
  phase = Phase::None;
  retried = 0;
  stepnumber = 0;
  stepcode = NONE;
  datamodenumber = 0;
  failedatstep = 0;
  cannotretry = false;
  session.clear();
  replay.clear();
  replayat = 0;
}

int RetriesAllowed() { return retries; }

int AttemptsMade() { return attempts; }

RetryVerdict LastRetryVerdict() { return verdict; }

bool RetryInsteadOfFailing(HWND dialog, const char* text) {
  // Taken first: the words about the failure are made from them.
  int error = errno;
  int socketError = WSAGetLastError();
  if (retries == 0 || phase != Phase::None || cancelled != 0) return false;
  // An upload that failed on its own (its source could not be read, its connection reset) is
  // decided by that, whatever the server answers after.
  const char* cause = uploadfailed != nullptr ? uploadfailed : text;
  if (cannotretry || !IsTransient(cause, LastLookupError())) {
    verdict = RetryVerdict::Permanent;
    return false;
  }
  if (begun >= retries) {
    verdict = RetryVerdict::UsedUp;
    return false;
  }
  verdict = RetryVerdict::Retried;
  ++begun;
  phase = Phase::Closing;
  cancelcoming = 1;  // the attempt is ending: what its connections still bring ends nothing
  info.failed = failedatstep;
  CommandCode code = NONE;
  int16_t failed = FailedCommand(&code);
  PlanReplay(failed, code);
  FailureInShort(text, failure, sizeof failure);
  errno = error;
  WSASetLastError(socketError);
  NoteRetry(RetryNote{text, error, socketError, begun, retries, WaitBefore(begun)});
  SetTimer(dialog, ID_TIMER_RETRY, CLOSE_LOOK_MS, nullptr);
  return true;
}

void NoRetryForThisStep() { cannotretry = true; }

bool RetryUnderWay() { return phase != Phase::None; }

int16_t RetriedCommand() { return retried; }

bool RetryTimerTick(HWND dialog) {
  if (phase == Phase::Closing) return !StepUnderWay() && WSAIsBlocking() == FALSE;
  if (phase != Phase::Waiting) {
    KillTimer(dialog, ID_TIMER_RETRY);
    return false;
  }
  int64_t left = static_cast<int32_t>(waitends - GetTickCount());
  if (left <= 0) {
    StartReplay(dialog);
    return false;
  }
  ShowCountdown(dialog, static_cast<int>((left + 999) / 1000));
  // The next tick when the count goes down by one.
  int64_t next = left % 1000 == 0 ? 1000 : left % 1000;
  SetTimer(dialog, ID_TIMER_RETRY, static_cast<UINT>(next), nullptr);
  return false;
}

void BeginRetryWait(HWND dialog) {
  // The server may be gone: no QUIT, only the connection closed.
  closesocket(info.controlsock);
  info.controlsock = 0;
  explicit_bzero(info.queued, sizeof info.queued);  // a line held back may be the PASS line
  info.CommandInProgress = 0;
  info.datainprogress = 0;
  info.storsent = 0;
  info.datawrite = 0;
  info.filesize = 0;
  info.replyseen = 0;
  info.replytext[0] = '\0';
  info.failed = failedatstep;
  firsttime = 1;
  ResetEngineState();  // cancelcoming too: the next attempt has not failed yet
  ResetExchanges();    // and nothing of the failed command's exchanges is left
  ForgetReplies();
  WriteTrace(TRACE_TIMER_RETRY_WAIT);
  phase = Phase::Waiting;
  int seconds = WaitBefore(begun);
  waitends = GetTickCount() + static_cast<DWORD>(seconds) * 1000;
  ShowCountdown(dialog, seconds);
  SetTimer(dialog, ID_TIMER_RETRY, 1000, nullptr);
}

void NoteStepStarted() {
  stepnumber = info.commandnumber;
  stepcode = info.ccommand;
  failedatstep = info.failed;
  cannotretry = false;
  if (stepcode == PORT || stepcode == PASV) datamodenumber = stepnumber;
  if (stepcode == CONN) session.clear();  // a new session: nothing before it is replayed
}

void NoteCommandDone(int16_t number, CommandCode code) {
  if (code == QUIT) {
    session.clear();
    return;
  }
  const CommandRow* row = CommandRowOf(code);
  if (row != nullptr && row->session) session.push_back(number);
}

int16_t CommandAfter(int16_t number) {
  if (!Replaying() || replay[replayat] != number) return static_cast<int16_t>(number + 1);
  ++replayat;
  // The replay's last command is the failed one: the script goes on after it.
  return Replaying() ? replay[replayat] : static_cast<int16_t>(number + 1);
}

bool Replaying() { return replayat < replay.size(); }
