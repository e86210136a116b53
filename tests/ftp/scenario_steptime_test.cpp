// [Settings] StepTime sets how far apart commands start; nothing else about a run changes with
// it: the same events in the same order, the same trace lines, the same [STATUS], the same
// Timeout and MinRate. On a clock where no real time counts, so times are the program's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "resources/ids.h"
#include "tests/tools/ftp_server.h"
#include "tests/tools/paced_clock.h"
#include "tests/tools/scenario.h"

using namespace ftptest;

namespace {

// [Settings] with Debug and the given lines, then the commands.
std::string WithSettings(const std::vector<std::string>& commands, const std::string& lines, int debug = 1) {
  std::string text = Script(commands, debug);
  std::string debugLine = "Debug=" + std::to_string(debug) + "\r\n";
  return text.replace(text.find(debugLine), debugLine.size(), debugLine + lines);
}

std::string StepTimeLine(const char* value) {
  return value == nullptr ? "" : std::string("StepTime=") + value + "\r\n";
}

// The trace cut at each step's first line, each piece sorted: an event that a step started too
// early (or too late) would move from one piece to another. Within a piece the kernel decides
// how events of two connections interleave and how many reads a block takes, whatever the step.
std::vector<std::vector<std::string>> TraceBySteps(const std::string& log) {
  std::vector<std::vector<std::string>> steps(1);
  for (const std::string& line : TraceLines(log)) {
    bool stepStart = line.rfind("WM_TIMER ", 0) == 0 && line != "WM_TIMER RETR End" && line != "WM_TIMER EXEC";
    if (stepStart) steps.emplace_back();
    bool read = line.rfind("DATA FD_READ ", 0) == 0 && line != "DATA FD_READ firsttime==TRUE";
    if (!read) steps.back().push_back(line);
  }
  for (auto& step : steps) std::sort(step.begin(), step.end());
  return steps;
}

// The server's record of the control lines, the port of each PORT line left out: the data
// listener's port is the kernel's choice.
std::vector<std::string> Lines(std::vector<std::string> transcript) {
  for (std::string& line : transcript) {
    if (line.rfind("PORT ", 0) == 0) line = "PORT";
  }
  return transcript;
}

// The lines on standard error, the server's port left out (a new one for each run).
std::vector<std::string> Notices(const ScenarioRun& run) {
  std::vector<std::string> lines;
  const std::regex address("127\\.0\\.0\\.1:[0-9]+");
  for (const std::string& line : run.notices) lines.push_back(std::regex_replace(line, address, "127.0.0.1"));
  return lines;
}

// The pump time at which each command started: its status line text first showed.
const std::vector<std::string> kStarts = {"Connecting to Remote Host", "Sending Command USER",
                                          "Sending Command PASS",      "Sending Command TYPE",
                                          "Sending Command PORT",      "Sending Command RETR",
                                          "Executing Program",         "Sending Command QUIT"};

ScenarioRun RunAtStepTime(const TempDir& dir, const std::vector<std::string>& commands, const char* stepTime,
                          const std::function<void(ServerScript&)>& server = {}, const std::string& settings = "",
                          const std::map<std::string, std::string>& localFiles = {}) {
  PacedClock clock;
  clock.CountIdleTimeOnly();
  ServerScript script;
  script.files["f"] = RandomBytes(400, 81);
  if (server) server(script);
  FtpServer ftp(script);
  Scenario scenario;
  scenario.clock = &clock;
  scenario.watchLookMs = 100;  // a silent server pause costs no more than this per turn
  scenario.script = WithSettings(commands, settings + StepTimeLine(stepTime));
  scenario.localFiles = localFiles;
  return RunScenario(dir, scenario, &ftp);
}

const std::vector<std::string> kDownload = {"CONN 127.0.0.1:{port}", "USER anonymous", "PASS guest@", "TYPE I",
                                            "PORT", "RETR f f.local", "EXEC /bin/true", "QUIT"};

// The words for the server's files, and an upload under a hidden name with its size checked:
// commands made of several exchanges, each step still one command.
const std::vector<std::string> kFiles = {
    "CONN 127.0.0.1:{port}", "USER kavro",         "PASS secret",            "TYPE I",
    "MKD in/new",            "CWD in/new",         "PORT",                   "STOR up.csv up.csv",
    "RENAME up.csv done.csv", "SITE CHMOD 600 done.csv", "DELE done.csv",    "QUIT"};
const std::vector<std::string> kFilesStarts = {
    "Connecting to Remote Host", "Sending Command USER", "Sending Command PASS", "Sending Command TYPE",
    "Sending Command MKD",       "Sending Command CWD",  "Sending Command PORT", "Sending Command STOR",
    "Sending Command RENAME",    "Sending Command SITE", "Sending Command DELE", "Sending Command QUIT"};

// At 2000 (the default), 500, 0 and values that are no interval (which keep 2000), a whole
// script, one that fails part-way, one of commands made of several exchanges and one that is
// retried leave the same log, trace, [STATUS], boxes, status texts, lines on standard error and
// server transcript; only the times at which commands start differ, StepTime apart.
TEST(ScenarioStepTime, TheSameRunAtEveryStepTime) {
  struct Step {
    const char* value;  // nullptr: no StepTime line
    int64_t ms;         // the interval it gives
  };
  const std::vector<Step> steps = {{nullptr, 2000}, {"2000", 2000}, {"500", 500}, {"0", 0}, {"2s", 2000}, {"-1", 2000}};
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    std::function<void(ServerScript&)> server;
    std::string settings;
    const std::vector<std::string>* starts;
    const char* exitCode;
  };
  auto turnedAwayOnce = [](ServerScript& s) { s.turnAway = 1; };
  const std::vector<Case> cases = {
      {"a whole download", kDownload, {}, "", &kStarts, "Success"},
      {"a download the server refuses", kDownload,
       [](ServerScript& s) { s.reply["RETR"] = {"550 f: No such file or directory.\r\n"}; }, "", &kStarts, "Failure"},
      {"the server's files, an upload under a hidden name, sizes checked", kFiles, {},
       "UploadTemp=1\r\nVerify=1\r\n", &kFilesStarts, "Success"},
      // The replay starts at the step after the wait: its commands keep their order, their
      // statuses and their trace lines.
      {"a retry after the server turned the first connection away", kDownload, turnedAwayOnce,
       "Retries=1\r\nRetryWait=1\r\n", &kStarts, "Success"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScenarioRun first;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.value == nullptr ? "no StepTime" : step.value);
      TempDir dir;
      ScenarioRun run = RunAtStepTime(dir, c.commands, step.value, c.server, c.settings, {{"up.csv", "a,b\r\n"}});
      ExpectCleanEnd(run);
      // Each command starts on a tick: StepTime after the start, StepTime after the one
      // before it at least, and on the timer's beat.
      int64_t previous = 0;
      for (const std::string& text : *c.starts) {
        int64_t at = run.ShownAt(IDC_STATUSTEXT, text);
        if (at < 0) continue;  // not reached in a run that failed before
        if (step.ms > 0) {
          EXPECT_EQ(at % step.ms, 0) << text << " at " << at;
        }
        EXPECT_GE(at - previous, step.ms) << text;
        previous = at;
      }
      EXPECT_EQ(run.ShownAt(IDC_STATUSTEXT, c.starts->front()), step.ms);
      EXPECT_EQ(run.Status("ExitCode"), c.exitCode);
      if (step.value == nullptr) {
        first = run;
        continue;
      }
      EXPECT_EQ(WithoutTraces(run.log), WithoutTraces(first.log));
      EXPECT_EQ(TraceBySteps(run.log), TraceBySteps(first.log));
      EXPECT_EQ(run.status, first.status);
      EXPECT_EQ(run.BoxLines(), first.BoxLines());
      EXPECT_EQ(run.Texts(IDC_STATUSTEXT), first.Texts(IDC_STATUSTEXT));
      EXPECT_EQ(Lines(run.transcript), Lines(first.transcript));
      EXPECT_TRUE(run.files["f.local"] == first.files["f.local"]);
      EXPECT_EQ(Notices(run), Notices(first));
      EXPECT_EQ(run.endLine, first.endLine);
    }
  }
}

// With StepTime=0 no step waits for a timer: a whole script ends within one turn of the test
// clock per command (a turn: the most the clock moves while the program and the server both
// have nothing to do), where the default takes two seconds per command.
TEST(ScenarioStepTime, ZeroRunsAWholeScriptWithinATurnPerCommand) {
  TempDir dir;
  ScenarioRun run = RunAtStepTime(dir, kDownload, "0", [](ServerScript& s) { s.pauseMs = 0; });
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Success");
  EXPECT_EQ(run.Status("CommandStatus8"), "Success");
  EXPECT_TRUE(run.files["f.local"] == RandomBytes(400, 81));
  EXPECT_LE(run.pumpMs, static_cast<int64_t>(kDownload.size()) * 100);
}

// The Timeout and MinRate keep their times at every StepTime: a reply that never comes ends the
// run within a second after Timeout, and a trickle below MinRate ends it, whether steps are
// 2 s apart or start at once (no step tick comes while a command waits then).
TEST(ScenarioStepTime, TimeoutAndMinRateHoldAtEveryStepTime) {
  struct Case {
    const char* name;
    const char* settings;
    std::function<void(ServerScript&)> server;
    int waiting;
    const char* words;
  };
  const std::vector<Case> cases = {
      {"a reply that never comes", "Timeout=5\r\n", [](ServerScript& s) { s.silent.insert("TYPE"); }, 4,
       "moved nothing for 5 s ([Settings] Timeout)"},
      {"a trickle below MinRate", "Timeout=5\r\nMinRate=1\r\n",
       [](ServerScript& s) {
         s.files["f"] = RandomBytes(40, 82);
         s.sendChunk = 1;
         s.sendPauseMs = 4000;
       },
       6, "slower than [Settings] MinRate=1 bytes/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* step : {"2000", "0"}) {
      SCOPED_TRACE(step);
      PacedClock clock;
      clock.CountIdleTimeOnly();
      TempDir dir;
      ServerScript script;
      script.pacedClock = &clock;
      c.server(script);
      FtpServer server(script);
      Scenario scenario;
      scenario.clock = &clock;
      scenario.watchLookMs = 10000;
      scenario.script = WithSettings(kDownload, std::string(c.settings) + StepTimeLine(step), 0);
      ScenarioRun run = RunScenario(dir, scenario, &server);
      ExpectCleanEnd(run);
      EXPECT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: Server Timeout"});
      ASSERT_EQ(run.boxes.size(), 1u);
      EXPECT_NE(run.boxes[0].context.find(c.words), std::string::npos) << run.boxes[0].context;
      EXPECT_EQ(run.Status("CommandStatus" + std::to_string(c.waiting)), "Fail");
      EXPECT_EQ(run.Status("ExitCode"), "Failure");
      if (c.waiting == 4) {
        int64_t waited = run.pumpMs - run.ShownAt(IDC_STATUSTEXT, "Sending Command TYPE");
        EXPECT_GE(waited, 5000);
        EXPECT_LE(waited, 6000);
      }
    }
  }
}

}  // namespace
