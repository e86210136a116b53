// The transfer dialog: its procedure is the single entry of every event of a run - the
// start-up sequence, the step timer, the three sockets' events, cancel and shut-down.
#include "app/xferdlg.h"

#include <cstdio>

#include "app/explain.h"
#include "app/password.h"
#include "app/script_warning.h"
#include "ftp/core/control.h"
#include "ftp/core/engine.h"
#include "ftp/core/exchange.h"
#include "ftp/core/failure.h"
#include "ftp/core/progress.h"
#include "ftp/core/report.h"
#include "ftp/core/retry.h"
#include "ftp/core/sequencer.h"
#include "ftp/core/session.h"
#include "ftp/core/sockets.h"
#include "ftp/data/listener.h"
#include "ftp/data/localfile.h"
#include "ftp/data/transfer.h"
#include "ftp/words/many_files.h"
#include "resources/ids.h"
#include "script/command.h"
#include "script/locate.h"
#include "script/lock.h"
#include "script/log.h"
#include "script/status.h"

namespace {

// Set once the script has been located and has taken the start-up reset: without a script
// that takes its results there is nowhere to write the exit code, and no other file may be
// written in its place.
bool scriptLocated = false;

void ShowStatus(HWND hwnd, const char* text) { SetDlgItemText(hwnd, IDC_STATUSTEXT, text); }

// The frame is hidden and has no size yet: make it as wide as the dialog and as high as the
// dialog plus a menu bar.
void SizeFrameToDialog(HWND hwnd) {
  RECT rect{};
  GetWindowRect(hwnd, &rect);
  SetWindowPos(GetParent(hwnd), 0, 0, 0, rect.right - rect.left,
               (rect.bottom - rect.top) + GetSystemMetrics(SM_CYMENU), SWP_NOMOVE | SWP_NOZORDER);
}

void ResetRunState() {
  info.commandnumber = 1;
  info.filesize = 0;
  info.ccommand = NONE;
  info.storsent = 0;
  info.scriptdone = 0;
  info.failed = 0;
  info.datawrite = 0;
  info.CommandInProgress = 0;
  info.datainprogress = 0;
  firsttime = 1;
  ResetEngineState();
}

BOOL StartupFailed(HWND hwnd, const char* text) {
  ErrorBox(text);
  CleanupSockets(info);
  info.failed = 1;
  PostCancel(hwnd);
  return FALSE;
}

int16_t ReadDebugSetting() {
  UINT value = GetPrivateProfileInt("Settings", "Debug", 0, info.scriptpath);
  return value <= 0x7FFF ? static_cast<int16_t>(value) : 0;
}

// The script is run by one process at a time ([Settings] Wait=1: a second run waits for the
// first, within Timeout, while the pump keeps running); see script/lock.h.
bool lockwaiting = false;
DWORD lockwaitstart = 0;  // pump time at which the wait began

bool WaitsForTheLock() { return GetPrivateProfileInt("Settings", "Wait", 0, info.scriptpath) == 1; }

// Nothing of the script is touched: no box (a line at the end says why), no status, no log.
BOOL NotRun(HWND hwnd) {
  lockwaiting = false;
  KillTimer(hwnd, ID_TIMER_LOCK);
  info.failed = 1;
  PostCancel(hwnd);
  return FALSE;
}

BOOL BeginRun(HWND hwnd);

// One try at the lock: the run begins, waits on, or ends without having done anything.
BOOL TryTheLock(HWND hwnd) {
  LockAnswer answer = TakeScriptLock(info.scriptpath);
  if (answer.state == LockState::Taken) {
    if (lockwaiting) NoteScriptFree();
    lockwaiting = false;
    KillTimer(hwnd, ID_TIMER_LOCK);
    return BeginRun(hwnd);
  }
  if (answer.state == LockState::Unusable) {
    NoteNotLocked(answer.why);
    return NotRun(hwnd);
  }
  bool wait = lockwaiting || WaitsForTheLock();
  NoteScriptBusy(answer.holder, wait);
  if (!wait) return NotRun(hwnd);
  if (!lockwaiting) {
    lockwaiting = true;
    lockwaitstart = GetTickCount();
    if (SetTimer(hwnd, ID_TIMER_LOCK, LOCK_LOOK_MS, nullptr) == 0) return NotRun(hwnd);
  }
  char status[64] = "Waiting for Another Process";
  if (answer.holder > 0) std::snprintf(status, sizeof status, "Waiting for Process %ld", static_cast<long>(answer.holder));
  ShowStatus(hwnd, status);
  int seconds = TimeoutSeconds();
  if (seconds > 0 && static_cast<DWORD>(GetTickCount() - lockwaitstart) >= static_cast<DWORD>(seconds) * 1000) {
    NoteWaitTimedOut(seconds);
    return NotRun(hwnd);
  }
  return TRUE;
}

// WM_INITDIALOG: runs inside the dialog's creation, while both windows are still hidden.
BOOL StartRun(HWND hwnd) {
  SizeFrameToDialog(hwnd);
  ResetRunState();
  scriptLocated = false;
  lockwaiting = false;

  ShowStatus(hwnd, "Locating Script");
  if (LocateScript(info) == 0) {
    NoteWhy("%s", LocateProblem());  // the box is the program's own text; these words say why
    return StartupFailed(hwnd, "Error Opening Script File");
  }
  StartProgressClock(hwnd, info.scriptpath);  // its Timeout also bounds a wait for the lock
  return TryTheLock(hwnd);
}

// The rest of the start-up, once the script is this run's alone.
BOOL BeginRun(HWND hwnd) {
  ShowStatus(hwnd, "Initializing Script");
  if (InitializeScript(info) == 0) {
    NoteWhy("the script cannot be written (%s), so no result could be recorded in it; nothing was run",
            StatusWriteProblem(info));
    return StartupFailed(hwnd, "Error Opening Script File");
  }
  scriptLocated = true;
  NoteScriptLocated();
  WarnOfPasswordInScript(info);

  ShowStatus(hwnd, "Initialize Winsock");
  if (InitializeWinsock(info) != 0) return StartupFailed(hwnd, "Winsock Startup Failure");
  ShowStatus(hwnd, info.winsockdesc);

  info.debug = ReadDebugSetting();

  ShowStatus(hwnd, "Retrieving Command");
  if (GetCommand(info) != 0) {
    // ccommand is still NONE, so the first tick ends the run.
    info.failed = 1;
    ErrorBox("Invalid Command");
  }

  CreateLog(info);
  StartProgressClock(hwnd, info.scriptpath);
  StartRetries(info.scriptpath);

  if (!StartSteps(hwnd, info.scriptpath)) {
    info.failed = 1;
    ErrorBox("Error Creating Timer");
    PostCancel(hwnd);
  }
  return TRUE;
}

// The cancel command, whoever sent it: the end of the script, a failure, the user, a signal.
BOOL CancelRun(HWND hwnd) {
  // A cancel while the way out waits for a command's undo (below) ends that wait, no more.
  if (UndoUnderWay()) {
    CutUndoShort();
    return TRUE;
  }
  NoteCancel(info);  // before failed is set: whether a failure brought the cancel
  cancelled = 1;
  if (info.scriptdone == 0) info.failed = 1;
  // What a failed command left on the server is taken back while the connection still is there
  // (an upload's hidden file deleted), within a bound.
  RunUndo(hwnd);
  PostMessage(GetParent(hwnd), WM_DESTROY, 0, 0);
  BOOL result = DestroyWindow(hwnd);  // WM_DESTROY below writes the exit code inside this call
  hdlg = 0;
  return result;
}

BOOL CloseDialog(HWND hwnd) {
  BOOL result = DestroyWindow(hwnd);
  hdlg = 0;
  return result;
}

// WM_DESTROY: the exit code first, then sockets, timer, log, and the local file of a transfer
// that a cancel cut short: a download not yet complete is given up (the old file stays), an
// upload's source is closed.
void EndRun(HWND hwnd) {
  if (cancelled == 0) info.failed = 1;
  if (scriptLocated) WriteExitCode(info);
  CleanupSockets(info);
  StopSteps(hwnd);
  KillTimer(hwnd, ID_TIMER_DEADLINE);
  KillTimer(hwnd, ID_TIMER_LOCK);
  KillTimer(hwnd, ID_TIMER_RATE);
  KillTimer(hwnd, ID_TIMER_RETRY);
  CloseLog();
  DiscardDownloadFile();
  ForgetManyFiles();
  CloseLocalFile(info);
  ForgetPassword(info);
  ReleaseScriptLock();  // last: the exit code is written and the log closed
}

}  // namespace

BOOL DIALOG1(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      return StartRun(hwnd);
    case WM_TIMER:
      if (wParam == ID_TIMER_DEADLINE) {
        ProgressDeadline(hwnd);  // no step: the step timer's ticks keep their own order
        return TRUE;
      }
      if (wParam == ID_TIMER_LOCK) {
        if (lockwaiting) TryTheLock(hwnd);
        return TRUE;
      }
      if (wParam == ID_TIMER_RATE) {
        ProgressTick(hwnd);
        return TRUE;
      }
      if (wParam == ID_TIMER_UNDO) return TRUE;  // it only wakes the undo's wait
      if (wParam == ID_TIMER_RETRY) {
        // The failed attempt's data side goes here, where every room is at hand; the engine
        // closes the rest and waits.
        if (RetryTimerTick(hwnd)) {
          GiveUpTransfer();
          BeginRetryWait(hwnd);
        }
        return TRUE;
      }
      StepTimer(hwnd);
      return TRUE;
    case WM_SOCKET_CONTROL:
      ControlSocketEvent(hwnd, lParam);
      return TRUE;
    case WM_SOCKET_LISTEN:
      ListenSocketEvent(hwnd, lParam);
      return TRUE;
    case WM_SOCKET_DATA:
      DataSocketEvent(hwnd, lParam);
      return TRUE;
    case WM_COMMAND:
      if (wParam == static_cast<WPARAM>(IDCANCEL)) return CancelRun(hwnd);
      return FALSE;
    case WM_CLOSE:
      return CloseDialog(hwnd);
    case WM_DESTROY:
      EndRun(hwnd);
      return TRUE;
    default:
      return FALSE;
  }
}
