// The command sequencer: each tick of the step timer starts the current command of the
// script, when no command, no download and no other step is under way.
//
// [Settings] StepTime is the timer's interval. At 0 there is no timer: before the message loop
// waits (the pump's idle hook, which runs when no message, no ready socket and no due timer is
// left), a tick is posted when a step may start, so the next command starts in the same turn
// of the loop in which the one before it completed, after every event already there - where a
// timer's tick would come too, so the events keep their order at every StepTime.
#include "ftp/core/sequencer.h"

#include <climits>

#include "ftp/core/engine.h"
#include "ftp/core/exchange.h"
#include "ftp/core/failure.h"
#include "ftp/core/progress.h"
#include "ftp/core/report.h"
#include "ftp/core/retry.h"
#include "ftp/core/session.h"
#include "ftp/core/commands.h"
#include "platform/plat.h"
#include "resources/ids.h"
#include "script/status.h"

namespace {

// 1 while a step is being carried out, its boxes and the password prompt included: ticks
// that arrive in their message loops must not start a step. EXEC clears CommandInProgress
// before it starts its program, so that flag alone does not cover it.
int16_t stepbusy;

HWND stepwindow;
int idlehook;      // the start-now path's hook into the pump; 0 while there is none
bool tickposted;   // a tick it posted waits in the queue

// The one test of whether a step may start, for the timer's ticks and the start-now path
// alike: whatever holds a step back belongs here, or StepTime=0 would post ticks that start
// nothing, again and again.
bool StepMayStart() {
  return stepbusy == 0 && info.CommandInProgress == 0 && info.datainprogress == 0 && !UndoUnderWay() &&
         !RetryUnderWay();
}

void StartNowIfReady() {
  if (tickposted || !StepMayStart()) return;
  tickposted = PostMessage(stepwindow, WM_TIMER, ID_TIMER_STEP, 0) != FALSE;
}

// "500", or "500" and a remark after a blank; INT_MAX at most. No number ("2s", "fast", "")
// and a negative one are -1: a typo must not make a script race a server that needs its pause.
int ParseStepTime(const char* text) {
  const char* p = text;
  if (*p < '0' || *p > '9') return -1;
  long long ms = 0;
  for (; *p >= '0' && *p <= '9'; ++p) ms = ms < INT_MAX ? ms * 10 + (*p - '0') : ms;
  if (*p != '\0' && *p != ' ' && *p != '\t') return -1;
  return ms < INT_MAX ? static_cast<int>(ms) : INT_MAX;
}

void RunStep(HWND hwnd) {
  const CommandRow* row = CommandRowOf(info.ccommand);
  if (row != nullptr) row->start(hwnd);
}

}  // namespace

bool StepUnderWay() { return stepbusy != 0; }

void ShowStatus(HWND hwnd, const char* text) { SetDlgItemText(hwnd, IDC_STATUSTEXT, text); }

void StartCommand(HWND hwnd, const char* status) {
  loginatuser = 0;  // only the PASS right after a USER answered "230 " is skipped
  NoteProgress();   // a wait on the server begins
  info.CommandInProgress = 1;
  WriteCommandStatus(info.commandnumber, info.scriptpath, STATUS_FAIL);
  const char* expect = CompletingCode(*CommandRowOf(info.ccommand), info.controlfamily == AF_INET6);
  lstrcpyn(info.expect, expect, sizeof info.expect);
  ShowStatus(hwnd, status);
}

bool StartSteps(HWND hwnd, const char* scriptpath) {
  char text[256];
  GetPrivateProfileString("Settings", "StepTime", "", text, sizeof text, scriptpath);
  int ms = ParseStepTime(text);
  int steptime = ms < 0 ? static_cast<int>(STEP_PERIOD_MS) : ms;
  stepwindow = hwnd;
  tickposted = false;
  if (steptime > 0) return SetTimer(hwnd, ID_TIMER_STEP, static_cast<UINT>(steptime), nullptr) != 0;
  if (idlehook != 0) plat::RemoveIdleHook(idlehook);
  idlehook = plat::AddIdleHook(StartNowIfReady);
  return true;
}

void StopSteps(HWND hwnd) {
  KillTimer(hwnd, ID_TIMER_STEP);
  if (idlehook != 0) plat::RemoveIdleHook(idlehook);
  idlehook = 0;
  stepwindow = 0;
}

void StepTimer(HWND hwnd) {
  tickposted = false;
  if (!StepMayStart()) return;
  stepbusy = 1;
  NoteStep(info);
  NoteStepStarted();
  if (controlgone != 0 && info.ccommand != NONE) {
    // The server closed the control connection while the last download finished.
    info.CommandInProgress = 1;
    EngineFailAndCancel(hwnd, "Control Connection Closed");
  } else {
    ResetExchanges();  // nothing of the last command's exchanges carries over
    RunStep(hwnd);
  }
  stepbusy = 0;
}
