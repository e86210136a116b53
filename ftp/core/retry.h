// Retries: a run that a transient failure (ftp/core/transient.h) would end starts again after a
// wait, as often as [Settings] Retries allows in the whole run (0, the default: the first
// failure ends the run, as it always has). A retry is a replay, not a restart:
//
//  1. The failure shows no box and marks nothing failed; its command keeps "Fail". The engine's
//     report says it in one line ("...; retry 1 of 3 in 15 s").
//  2. Once no step is being carried out, the data and control connections are closed (no QUIT:
//     the server may be gone), and the backoff wait begins: [Settings] RetryWait seconds (15 by
//     default), doubled for each further retry up to 300. The status line counts it down; the
//     cancel command (Cancel, Ctrl+C, SIGTERM) ends it, and the run, as it ends any wait.
//  3. Then the session commands that had completed since the last CONN (the command table's
//     `session` column) run again in their order, then the PORT or PASV line that stood just
//     before a failed transfer, then the failed command, each on the step timer as every
//     command runs, each writing its status; then the script goes on after it. Transfers and
//     EXEC lines that had completed are never run again.
//
// The wait has a timer of its own (ID_TIMER_RETRY), so it does not depend on the step's period.
#pragma once

#include <cstdint>

#include "ftp/core/command_code.h"
#include "platform/win.h"

// Reads [Settings] Retries and RetryWait, as the run starts.
void StartRetries(const char* scriptpath);
// No retries and nothing of a retry, as a new process has it (ResetSession).
void ForgetRetries();
// [Settings] Retries: how many retries the whole run may make (0: none).
int RetriesAllowed();
// The attempts made so far: the first, and one for each retry whose wait is over.
int AttemptsMade();
// What became of the last failure that would have ended the run: retried, or not because it
// does not pass with time, or because no retry was left.
enum class RetryVerdict { None, Retried, Permanent, UsedUp };
RetryVerdict LastRetryVerdict();

// A failure that would end the run, with the text of its box: when it passes with time and a
// retry is left, the run is retried instead (true: the caller shows no box and ends nothing).
bool RetryInsteadOfFailing(HWND dialog, const char* text);

// What the step under way is doing cannot be taken back by a retry, which would do it again:
// a download into a named pipe or a device, whose reader has taken what came. Its failure
// ends the run as without Retries. Until the next step starts.
void NoRetryForThisStep();

// From the failure that brought a retry until its wait is over: later failures are part of the
// same one (the reply that follows a reset, say), and no step starts.
bool RetryUnderWay();
// The command the retry runs again (the failed one), while a retry is under way.
int16_t RetriedCommand();
// The retry's timer ticked (WM_TIMER ID_TIMER_RETRY). true when the connections are to be
// closed now, which the program does for the data side (its transfer given up) before it calls
// BeginRetryWait; false when nothing is to be done, or the wait went on by a second.
bool RetryTimerTick(HWND dialog);
// Closes the control connection, puts the run's state back to "between commands", and starts
// the wait.
void BeginRetryWait(HWND dialog);

// The sequencer starts a step (before it is carried out).
void NoteStepStarted();
// A command completed with "Success": a session command is one a retry replays.
void NoteCommandDone(int16_t number, CommandCode code);
// The number of the command after `number`: the next of a replay, else the next line.
int16_t CommandAfter(int16_t number);
// The commands of a replay are being run (the failed one included).
bool Replaying();
