// The report of a run for programs: what the engine reports, kept command by command, and the
// JSON document made of it once the run has ended (see run_report.h).
#include "app/run_report.h"

#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <map>

#include <nlohmann/json.hpp>

#include "app/explain.h"
#include "app/report_file.h"
#include "ftp/core/commands.h"
#include "ftp/core/engine.h"
#include "ftp/core/session.h"
#include "platform/win.h"
#include "script/status.h"

namespace {

using Json = nlohmann::ordered_json;  // the keys in the order a person reads them

constexpr int MAX_COMMAND_NUMBER = 0x7FFF;  // command numbers are 16-bit
constexpr int LINE_READ_SIZE = 256;          // as the command reader reads a line: 255 characters
constexpr char NOT_STARTED[] = "NotStarted";

// One command of the script as the run carried it out. Its figures are those of its last
// attempt, but for the time, which is that of all its attempts together.
struct Command {
  std::string line;        // as the words on standard error show it (a password masked)
  bool transfer = false;   // it moves data over a data connection
  int attempts = 0;        // the steps that started it
  bool underWay = false;   // its last attempt has not ended
  bool completed = false;  // its last attempt ended completed
  int replyCode = 0;       // 0: no reply decided its last attempt
  std::string replyText;
  uint64_t bytes = 0;       // what its last attempt's transfer moved
  bool bytesKnown = false;  // ... as that transfer's end told it
  uint64_t ms = 0;          // its attempts' time on the pump's clock
  DWORD since = 0;          // when its last attempt started
};

struct Run {
  std::string scriptName;  // as typed on the command line
  timespec start{};
  timespec end{};
  DWORD startTick = 0;
  DWORD endTick = 0;
  std::map<int, Command> commands;  // by number: the commands the run started
  int current = 0;                  // the command of the last step; 0: none
};
Run run;

void EndAttempt(Command& command) {
  if (!command.underWay) return;
  command.underWay = false;
  command.ms += static_cast<DWORD>(GetTickCount() - command.since);
}

// The command whose attempt is under way, or nullptr.
Command* Current() {
  auto found = run.commands.find(run.current);
  return found != run.commands.end() && found->second.underWay ? &found->second : nullptr;
}

// "2027-01-02T02:00:00.250+01:00": local time with its offset from UTC.
std::string WallTime(const timespec& at) {
  tm local{};
  localtime_r(&at.tv_sec, &local);
  char date[32];
  char zone[8];
  if (strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local) == 0 || strftime(zone, sizeof zone, "%z", &local) != 5) {
    return "1970-01-01T00:00:00.000+00:00";
  }
  char text[64];
  std::snprintf(text, sizeof text, "%s.%03ld%.3s:%.2s", date, at.tv_nsec / 1000000, zone, zone + 3);
  return text;
}

double Seconds(uint64_t ms) { return static_cast<double>(ms) / 1000.0; }

// Line `number` of the script as shown (its first 255 characters, a password masked); false
// past the last one, as the script's commands end at the first missing or empty number.
bool ScriptLine(int number, std::string* line) {
  char key[32];
  std::snprintf(key, sizeof key, "FTPCommand%d", number);
  char text[LINE_READ_SIZE + 1];
  int length = GetPrivateProfileString("KAVRO", key, "", text, sizeof text, info.scriptpath);
  text[LINE_READ_SIZE - 1] = '\0';
  if (length > 0) *line = ShownCommandLine(text);
  explicit_bzero(text, sizeof text);  // it may hold a password
  return length > 0;
}

Json CommandEntry(int number, const Command& command) {
  Json entry;
  entry["number"] = number;
  entry["line"] = command.line;
  if (command.attempts == 0) {
    entry["status"] = NOT_STARTED;
  } else {
    entry["status"] = command.completed ? STATUS_SUCCESS : STATUS_FAIL;
  }
  entry["reply_code"] = command.replyCode != 0 ? Json(command.replyCode) : Json(nullptr);
  entry["reply_text"] = command.replyCode != 0 ? Json(command.replyText) : Json(nullptr);
  entry["bytes"] = command.bytes;
  entry["seconds"] = Seconds(command.ms);
  entry["attempts"] = command.attempts;
  return entry;
}

// Every command of the script, each as the run carried it out or as not started.
Json Commands() {
  std::map<int, Command> all;
  std::string line;
  for (int number = 1; number <= MAX_COMMAND_NUMBER && ScriptLine(number, &line); ++number) {
    all[number].line = line;
  }
  for (const auto& [number, command] : run.commands) all[number] = command;
  Json list = Json::array();
  for (const auto& [number, command] : all) list.push_back(CommandEntry(number, command));
  return list;
}

const char* ResultOf(RunEnd end) {
  switch (end) {
    case RunEnd::Success: return EXIT_SUCCESS_TEXT;
    case RunEnd::Failure: return EXIT_FAILURE_TEXT;
    case RunEnd::NoScript: return "NoScript";
    case RunEnd::NotRun: return "NotRun";
  }
  return EXIT_FAILURE_TEXT;
}

}  // namespace

void BeginRunReport(const char* scriptName) {
  run = Run{};
  run.scriptName = scriptName != nullptr ? scriptName : "";
  clock_gettime(CLOCK_REALTIME, &run.start);
  run.startTick = GetTickCount();
}

void EndRunReport() {
  if (Command* command = Current()) {
    // A transfer the run stopped in the middle has moved what it has counted so far.
    if (command->transfer && !command->bytesKnown && transferkind != TRANSFER_NONE && firsttime == 0) {
      command->bytes = bytecount;
    }
    EndAttempt(*command);
  }
  clock_gettime(CLOCK_REALTIME, &run.end);
  run.endTick = GetTickCount();
}

void ReportStep(const SessionInfo& session) {
  if (Command* command = Current()) EndAttempt(*command);
  run.current = 0;
  if (session.ccommand == NONE) return;
  Command& command = run.commands[session.commandnumber];
  const CommandRow* row = CommandRowOf(session.ccommand);
  command.line = ShownCommandLine(session.command);
  command.transfer = row != nullptr && row->opensData;
  command.attempts += 1;
  command.underWay = true;
  command.completed = false;
  command.replyCode = 0;
  command.replyText.clear();
  command.bytes = 0;
  command.bytesKnown = false;
  command.since = GetTickCount();
  run.current = session.commandnumber;
}

void ReportReply(const char* line, int length) {
  Command* command = Current();
  if (command == nullptr || length < 3) return;
  int code = 0;
  for (int i = 0; i < 3; ++i) {
    if (line[i] < '0' || line[i] > '9') return;
    code = code * 10 + (line[i] - '0');
  }
  command->replyCode = code;
  command->replyText = length > 4 ? std::string(line + 4, static_cast<size_t>(length - 4)) : "";
}

void ReportTransferEnded(uint64_t bytes) {
  if (Command* command = Current()) {
    command->bytes = bytes;
    command->bytesKnown = true;
  }
}

void ReportCommandEnded(int number, bool completed) {
  auto found = run.commands.find(number);
  if (found == run.commands.end() || !found->second.underWay) return;
  EndAttempt(found->second);
  found->second.completed = completed;
}

std::string RunReportDocument() {
  std::string ended;
  RunEnd end = HowTheRunEnded(&ended);
  bool ran = end == RunEnd::Success || end == RunEnd::Failure;
  Json document;
  document["script"] = run.scriptName;
  document["path"] = end != RunEnd::NoScript ? Json(info.scriptpath) : Json(nullptr);
  document["start"] = WallTime(run.start);
  document["end"] = WallTime(run.end);
  document["seconds"] = Seconds(static_cast<DWORD>(run.endTick - run.startTick));
  document["result"] = ResultOf(end);
  document["message"] = ended.empty() ? Json(nullptr) : Json(ended);
  document["status_written"] = ResultsNotWrittenLine().empty();
  document["commands"] = ran ? Commands() : Json::array();
  // Server text need not be UTF-8: what is not becomes U+FFFD rather than fail the document.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool WriteRunReport(const std::string& file, std::string* why) {
  WholeFile target;
  target.path = file;
  // It shows what the log shows of the run: it is readable by no more users than the script.
  struct stat script {};
  if (info.scriptpath[0] != '\0' && stat(info.scriptpath, &script) == 0 && S_ISREG(script.st_mode)) {
    target.allowed = script.st_mode & 0666;
  }
  target.notOver = {{info.scriptpath, "the script"}, {info.logpath, "the script's log"}};
  return WriteWholeFile(target, RunReportDocument(), why);
}
