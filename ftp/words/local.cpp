// The local program's word: EXEC starts a local program from the rest of the script line,
// without waiting for it, and completes within its own step.
#include "ftp/words/local.h"

#include "ftp/core/failure.h"
#include "ftp/core/report.h"
#include "ftp/core/sequencer.h"
#include "ftp/core/session.h"
#include "ftp/words/args.h"
#include "script/command.h"
#include "script/log.h"
#include "script/status.h"
#include "script/trace.h"

void StartExec(HWND hwnd) {
  info.CommandInProgress = 1;
  int16_t number = info.commandnumber;
  WriteCommandStatus(number, info.scriptpath, STATUS_FAIL);
  ShowStatus(hwnd, "Executing Program");
  info.commandnumber = static_cast<int16_t>(number + 1);
  info.CommandInProgress = 0;
  WriteTrace(TRACE_TIMER_EXEC_NOT_IN_PROGRESS);
  // The program may read the script: it finds what it would find had each status been
  // written at once (the one before it Success, its own Fail).
  WriteStatusesNow();
  if (Exec(hwnd, info) == 0) {
    NoteCommandEnded(number, true);
    WriteCommandStatus(number, info.scriptpath, STATUS_SUCCESS);
  } else {
    // A program that cannot be started marks the run failed; the script goes on.
    info.failed = 1;
    ErrorBox("Exec() Error");
    NoteCommandEnded(number, false);
    WriteCommandStatus(number, info.scriptpath, STATUS_FAIL);
  }
  if (GetCommand(info) == -1) EngineFailAndCancel(hwnd, "Invalid Command");
  WriteTrace(TRACE_TIMER_EXEC);
}

int16_t Exec(HWND, SessionInfo& session) {
  // Everything after the first space is the command line, unchanged; a line that is the word
  // alone names no program.
  const char* program = ReadFreeText(session.command);
  if (program == nullptr) return -1;
  UINT result = WinExec(program, SW_SHOWNORMAL);
  return result >= 32 ? 0 : -1;
}
