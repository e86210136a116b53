// The command sequencer: each tick of the step timer starts the current command of the
// script, when no command, no download and no other step is under way.
#include "ftp/core/sequencer.h"

#include "ftp/core/engine.h"
#include "ftp/core/exchange.h"
#include "ftp/core/failure.h"
#include "ftp/core/progress.h"
#include "ftp/core/report.h"
#include "ftp/core/retry.h"
#include "ftp/core/session.h"
#include "ftp/core/commands.h"
#include "resources/ids.h"
#include "script/status.h"

namespace {

// 1 while a step is being carried out, its boxes and the password prompt included: ticks
// that arrive in their message loops must not start a step. EXEC clears CommandInProgress
// before it starts its program, so that flag alone does not cover it.
int16_t stepbusy;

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

void StepTimer(HWND hwnd) {
  if (stepbusy != 0 || info.CommandInProgress != 0 || info.datainprogress != 0 || UndoUnderWay() ||
      RetryUnderWay())
    return;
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
