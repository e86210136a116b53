// The words for the person who reads them. The box texts are the program's own and stay as
// they are; beside each box this says where in the script it happened and what it means in
// plain words, and when a run fails it says once, at the end, how it ended:
//
//   kavro: nightly.ini: command 6 of 7 (RETR /pub/prices.csv prices.csv): <what it means>
//   kavro: nightly.ini: Failure at command 6 of 7 (RETR /pub/prices.csv prices.csv): <why>
//   kavro: nightly.ini: cancelled (SIGTERM) during command 6 of 7
//
// A failure that comes between two commands (the server closes once PASS has completed) says
// "after command 3 of 7 (PASS ****)": that command's status is Success.
//
// With [Settings] Retries, a failure that is retried says so in one line of its own, and the
// end of the run counts the attempts, also for a run that came through after a retry:
//
//   kavro: nightly.ini: command 6 of 7 (RETR ...): <what it means>; retry 1 of 3 in 15 s
//   kavro: nightly.ini: Success; 2 attempts
//   kavro: nightly.ini: Failure at command 1 of 7 (CONN ...): <why>; 4 attempts ([Settings] Retries=3 used up)
//
// A box gets its words from the table in app/words.cpp. A failure whose box cannot say what
// the table would need to know, or that shows no box at all, says it with NoteWhy, which the
// engine's report (ftp/core/report.h) brings here.
#pragma once

#include <string>

#include "platform/plat.h"
#include "platform/win.h"

struct SessionInfo;
struct RetryNote;

// A new run of the script named on the command line (as typed): forgets the last run's record
// and has the platform ask ExplainBox about every box.
void ExplainRun(const char* scriptName);
// The script's name as the command line gave it, as every line names it.
const std::string& ScriptNameShown();

// The sequencer starts a step: its number and its line (a password masked) are where the
// failures that follow happened.
void ExplainStep(const SessionInfo& info);

// A command line as these words show it: its line end gone, a PASS line's password masked
// ("PASS ****"); the report for programs shows lines the same way.
std::string ShownCommandLine(const char* command);

// What a failure means, in plain words, where the box text cannot say it: the next box of the
// same step (or of the start-up) shows these words instead of the table's, and a failed run's
// end names them (also when no box follows).
void ExplainWhy(const char* words);

// A failure is retried instead of ending the run: one line that says what failed, where, and
// when the retry comes ("kavro: nightly.ini: command 6 of 7 (RETR ...): <what it means>; retry
// 1 of 3 in 15 s"), at once. The failure is not the run's: its words are forgotten.
void ExplainRetry(const RetryNote& note);

// The cancel command is handled: a run already marked failed was cancelled by its failure, one
// that was not by a person or a signal.
void NoteCancel(const SessionInfo& info);

// The line that goes beside a box ("" for a box that needs none), and how grave the box is.
// Headless, where the line is printed as the box opens, a box that is the run's failure gets
// the line the end of the run would print ("Failure at command 3 of 7 ..."), which the end then
// leaves out (EndAlreadySaid): a failed run says it in two lines, not three.
plat::BoxWords ExplainBox(HWND owner, const std::string& title, const std::string& text);

// A result of the run (key = value) could not be written into [STATUS]; `error` is the errno
// of the write. The first such failure is said at once, in a line of its own that the
// presenter shows where it does not garble its screen; the end of the run says it again.
void ExplainResultNotWritten(const char* key, const char* value, int error);
// "" when every result of the run was written; otherwise the line that says they were not:
//   kavro: nightly.ini: the results could not be written to nightly.ini: No space left on device
std::string ResultsNotWrittenLine();

// A line of its own for something the person must know that is no failure's words:
//   kavro: nightly.ini: <words>
void ExplainNotice(const char* words);

// The run has located its script and taken the start-up reset: it has somewhere to write
// its results.
void NoteScriptLocated();

// The script is being run by another process (`holder`, 0 when it cannot be known), so this
// run did nothing; `waiting`: it waits for the other to end ([Settings] Wait=1). Said once the
// run has ended, unless the wait ended in the lock taken (NoteScriptFree):
//   kavro: nightly.ini is being run by process 4711; nothing was done
void NoteScriptBusy(long holder, bool waiting);
// The wait took the whole Timeout (seconds).
void NoteWaitTimedOut(int seconds);
void NoteScriptFree();
// The run could not lock its script for another reason (words for a person); nothing was done.
void NoteNotLocked(const std::string& why);

// Success and Failure are the outcome in [STATUS]; NoScript: no script could be used; NotRun:
// the script was not run, another process running it or its lock not to be had.
enum class RunEnd { Success, Failure, NoScript, NotRun };

// How the run ended, once it has; *line gets the line for standard error ("" for a success).
RunEnd HowTheRunEnded(std::string* line);
// Whether that line has already been printed, word for word, beside a box.
bool EndAlreadySaid(const std::string& line);
