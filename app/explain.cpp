// The words for the person who reads them: where in the script each box came and what it
// means, and how a failed run ended. See explain.h for the lines it writes.
#include "app/explain.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/words.h"
#include "ftp/core/engine.h"
#include "ftp/core/report.h"
#include "ftp/core/retry.h"
#include "ftp/core/session.h"
#include "platform/plat.h"

namespace {

constexpr int MAX_COMMAND_NUMBER = 0x7FFF;  // command numbers are 16-bit

// A command of the script: its number and its line as shown; number 0 is no command.
struct Place {
  int number = 0;
  std::string line;
  bool after = false;  // the failure came once this command had completed, before the next
};

struct Failure {
  bool known = false;
  Place place;
  std::string words;
};

std::string scriptName;  // as typed on the command line
bool scriptLocated = false;  // the run has its script, and so somewhere to write its results
bool stepStarted = false;
Place step;               // the step being carried out (no command at the end of the script)
std::string stepWord;     // its command word
std::string pendingWhy;   // NoteWhy's words, for the next box of this step
Failure failure;          // the first failure of the run
Failure failureAtStep;    // the same as the step began: a retried failure is not the run's
bool cancelledByFailure = false;  // the cancel came with the run already marked failed
int resultError = 0;      // errno of the first result that could not be written; 0: none
std::string saidFailure;  // headless: the line printed beside the box that is the run's failure

// Why the script was not run: another process runs it, or its lock could not be had.
struct NotRun {
  bool busy = false;     // another process runs it
  long holder = 0;       // its pid, 0 when unknown
  bool waiting = false;  // this run waited for it
  int waitedSeconds = 0;  // the wait ran out after this long; 0 while it did not
  std::string why;       // the lock could not be had, in words
};
NotRun notRun;

// The line as the person may see it: the CR LF a sender appended goes, a password is masked.
std::string Shown(const char* command) {
  // Masked before any copy is made: a copy freed later would keep the password in memory.
  if (std::strncmp(command, "PASS", 4) == 0 && std::strspn(command + 4, "\r\n") < std::strlen(command + 4)) {
    return "PASS ****";
  }
  std::string line(command);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

// The script's commands, numbered from 1 up to the first missing or empty one.
int CommandCount() {
  int count = 0;
  char key[32];
  char value[8];
  while (count < MAX_COMMAND_NUMBER) {
    std::snprintf(key, sizeof key, "FTPCommand%d", count + 1);
    if (GetPrivateProfileString("KAVRO", key, "", value, sizeof value, info.scriptpath) == 0) break;
    ++count;
  }
  return count;
}

std::string CommandOf(int number) {
  return "command " + std::to_string(number) + " of " + std::to_string(CommandCount());
}

std::string Line(const Place& where, const std::string& words) {
  std::string line = "kavro: " + scriptName + ": ";
  if (where.number > 0) {
    line += (where.after ? "after " : "") + CommandOf(where.number) + " (" + where.line + ")";
    if (!words.empty()) line += ": " + words;
  } else {
    line += words;
  }
  return line;
}

// Once the run is being ended (a signal, the Cancel button, the window closed: the transfer
// dialog is going), later boxes follow from that; they are not why the run failed.
bool CancelUnderWay() {
  bool dialogGoing = hdlg != 0 && IsWindow(hdlg) == FALSE;
  return plat::ReceivedSignal() != 0 || cancelled != 0 || dialogGoing;
}

void Remember(const Place& where, const std::string& words) {
  if (failure.known || CancelUnderWay()) return;
  failure = Failure{true, where, words};
}

// "; 3 attempts", for the end of a run with [Settings] Retries, and why it stopped retrying.
std::string Attempts(bool failed) {
  int made = AttemptsMade();
  std::string text = "; " + std::to_string(made) + (made == 1 ? " attempt" : " attempts");
  if (LastRetryVerdict() == RetryVerdict::UsedUp) {
    text += " ([Settings] Retries=" + std::to_string(RetriesAllowed()) + " used up)";
  } else if (failed && failure.known) {
    // The failure that ended the run was looked at and is not one that passes, or it is one that
    // never comes to a retry (a local file, the script itself).
    text += " (a failure of this kind is not retried)";
  }
  return text;
}

// The end of a failed run, for the failure the run remembered.
std::string FailureLine(const Failure& f) {
  std::string line = "kavro: " + scriptName + ": ";
  if (f.place.number == 0) return line + "Failure: " + f.words;
  line += (f.place.after ? "Failure after " : "Failure at ") + CommandOf(f.place.number) + " (" + f.place.line + ")";
  if (!f.words.empty()) line += ": " + f.words;
  return line;
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

// "during command 6 of 7" while a command awaits its reply, "after command 6 of 7" between
// commands, "before the first command" when none has started.
std::string WhenCancelled() {
  if (RetryUnderWay()) return "while waiting to retry " + CommandOf(RetriedCommand());
  if (step.number == 0) return stepStarted ? "at the end of the script" : "before the first command";
  bool underWay = info.CommandInProgress != 0 || info.datainprogress != 0;
  return std::string(underWay ? "during " : "after ") + CommandOf(step.number);
}

// A box between two steps (the server closed in between) is not the completed step's failure:
// its status already says Success, and nothing else is under way.
bool CompletedAndIdle(int number) {
  if (number <= 0 || info.CommandInProgress != 0 || info.datainprogress != 0) return false;
  char key[32];
  char value[16];
  std::snprintf(key, sizeof key, "CommandStatus%d", number);
  GetPrivateProfileString("STATUS", key, "", value, sizeof value, info.scriptpath);
  return std::strcmp(value, "Success") == 0;
}

}  // namespace

void ExplainRun(const char* name) {
  scriptName = name != nullptr ? name : "";
  scriptLocated = false;
  stepStarted = false;
  step = Place{};
  stepWord.clear();
  pendingWhy.clear();
  failure = Failure{};
  failureAtStep = Failure{};
  cancelledByFailure = false;
  resultError = 0;
  saidFailure.clear();
  notRun = NotRun{};
  plat::SetBoxExplainer(ExplainBox);
}

const std::string& ScriptNameShown() { return scriptName; }

void NoteScriptLocated() { scriptLocated = true; }

void NoteScriptBusy(long holder, bool waiting) {
  notRun.busy = true;
  notRun.holder = holder;
  notRun.waiting = waiting;
}

void NoteWaitTimedOut(int seconds) { notRun.waitedSeconds = seconds; }

void NoteScriptFree() { notRun = NotRun{}; }

void NoteNotLocked(const std::string& why) {
  notRun = NotRun{};
  notRun.why = why;
}

void ExplainStep(const SessionInfo& session) {
  stepStarted = true;
  pendingWhy.clear();
  failureAtStep = failure;
  if (session.ccommand == NONE) {
    step = Place{};
    stepWord.clear();
    return;
  }
  step = Place{session.commandnumber, Shown(session.command)};
  stepWord = std::string(session.command, strnlen(session.command, 4));  // the word alone, never a password
}

void ExplainWhy(const char* words) {
  pendingWhy = words;
  Remember(step, pendingWhy);
}

void ExplainResultNotWritten(const char* key, const char* value, int error) {
  if (resultError != 0) return;  // said once: a full disk fails every write after the first
  resultError = error != 0 ? error : EIO;
  plat::Notice("kavro: " + scriptName + ": " + key + "=" + value + " could not be written to " +
               scriptName + ": " + std::strerror(resultError),
               plat::Priority::Error);
}

// What the engine notes on its way (an upload's hidden file that may be left) is a warning: the
// run's result says itself whether it failed.
void ExplainNotice(const char* words) { plat::Notice("kavro: " + scriptName + ": " + words, plat::Priority::Warning); }

std::string ResultsNotWrittenLine() {
  if (resultError == 0) return "";
  return "kavro: " + scriptName + ": the results could not be written to " + scriptName + ": " +
         std::strerror(resultError);
}

void ExplainRetry(const RetryNote& note) {
  BoxFacts facts;
  facts.error = note.error;
  facts.socketError = note.socketError;
  facts.title = "KAVRO Error";
  facts.text = note.text;
  facts.stepStarted = stepStarted;
  facts.stepWord = stepWord;
  facts.headless = std::strcmp(plat::PresenterName(), "headless") == 0;
  std::string words = MeaningOf(facts).words;
  if (!pendingWhy.empty()) words = pendingWhy;
  pendingWhy.clear();
  failure = failureAtStep;
  Place where = step;
  where.after = CompletedAndIdle(step.number);
  std::string line = Line(where, words);
  line += "; retry " + std::to_string(note.retry) + " of " + std::to_string(note.retries) + " in " +
          std::to_string(note.seconds) + " s";
  plat::Notice(line, plat::Priority::Warning);  // the run goes on: whether it fails is said at its end
}

void NoteCancel(const SessionInfo& session) {
  if (cancelled == 0) cancelledByFailure = session.failed != 0 && session.scriptdone == 0;
}

plat::BoxWords ExplainBox(HWND, const std::string& title, const std::string& text) {
  BoxFacts facts;
  facts.error = errno;  // first: nothing may change them before they are read
  facts.socketError = WSAGetLastError();
  facts.title = title;
  facts.text = text;
  facts.stepStarted = stepStarted;
  facts.stepWord = stepWord;
  facts.headless = std::strcmp(plat::PresenterName(), "headless") == 0;
  BoxMeaning meaning = MeaningOf(facts);
  if (meaning.kind == BoxKind::Debug) return {"", plat::Priority::Debug};
  if (!pendingWhy.empty()) {
    meaning.words = pendingWhy;
    pendingWhy.clear();
  }
  Place where;
  if (meaning.place == BoxPlace::Step) {
    where = step;
    where.after = CompletedAndIdle(step.number);
  }
  if (meaning.place == BoxPlace::LineRead) where = Place{info.commandnumber, Shown(info.command)};
  if (meaning.kind == BoxKind::Notice) return {Line(where, meaning.words), plat::Priority::Warning};
  Remember(where, meaning.words);
  std::string line = Line(where, meaning.words);
  // Printed now, the line would be said again at the end: a box that has failed the run (a
  // failure after which the run goes on, or that its server's reply may still decide, has not)
  // says at once what the end would say, and the end says nothing more.
  bool isTheFailure = failure.known && failure.place.number == where.number && failure.place.after == where.after &&
                      failure.place.line == where.line && failure.words == meaning.words;
  if (facts.headless && isTheFailure && saidFailure.empty()) {
    if (info.failed != 0 || cancelcoming != 0) {
      line = FailureLine(failure);
      if (RetriesAllowed() > 0) line += Attempts(true);  // as the end would say it
    }
    saidFailure = line;
  }
  return {line, plat::Priority::Error};
}

bool EndAlreadySaid(const std::string& line) { return !line.empty() && line == saidFailure; }

namespace {

// The line of a run that did nothing, since another process runs its script.
std::string NotRunLine() {
  std::string holder = notRun.holder > 0 ? "process " + std::to_string(notRun.holder) : "another process";
  const char* nothing = "; nothing was done";
  if (!notRun.busy) return "kavro: " + scriptName + ": " + notRun.why + nothing;
  if (notRun.waitedSeconds > 0) {
    return "kavro: " + scriptName + " was still being run by " + holder + " after a wait of " +
           std::to_string(notRun.waitedSeconds) + " s ([Settings] Timeout)" + nothing;
  }
  if (notRun.waiting) {
    std::string how = plat::ReceivedSignal() != 0 ? std::string("cancelled (") + SignalName(plat::ReceivedSignal()) + ")"
                                                  : std::string("cancelled");
    return "kavro: " + scriptName + ": " + how + " while waiting for " + holder + " to end its run of it" + nothing;
  }
  return "kavro: " + scriptName + " is being run by " + holder + nothing;
}

}  // namespace

RunEnd HowTheRunEnded(std::string* line) {
  line->clear();
  if (!scriptLocated && (notRun.busy || !notRun.why.empty())) {
    *line = NotRunLine();
    return RunEnd::NotRun;
  }
  if (!scriptLocated) {
    if (failure.known) *line = "kavro: " + scriptName + ": " + failure.words;
    return RunEnd::NoScript;
  }
  std::string head = "kavro: " + scriptName + ": ";
  if (info.failed == 0) {
    // A run that came through after retries says so: its retries have been said already.
    if (AttemptsMade() > 1) *line = head + "Success" + Attempts(false);
    return RunEnd::Success;
  }
  if (failure.known) {
    *line = FailureLine(failure);
  } else if (plat::ReceivedSignal() != 0) {
    *line = head + "cancelled (" + SignalName(plat::ReceivedSignal()) + ") " + WhenCancelled();
  } else if (cancelledByFailure && step.number > 0) {
    // A failure that gave no words: where it happened is still known.
    *line = head + "Failure at " + CommandOf(step.number) + " (" + step.line + ")";
  } else if (cancelled == 0) {
    *line = head + "cancelled (the window was closed) " + WhenCancelled();
  } else {
    *line = head + "cancelled " + WhenCancelled();
  }
  if (RetriesAllowed() > 0) *line += Attempts(true);
  return RunEnd::Failure;
}

std::string ShownCommandLine(const char* command) { return Shown(command); }
