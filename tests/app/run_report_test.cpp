// The report for programs (--report FILE) of whole runs against the scripted server, on the test
// clock: a success, failures and a cancel, each checked against doc/report.schema.json and
// for its figures; and the attempts of a command started more than once.
#include <gtest/gtest.h>

#include <sys/epoll.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/explain.h"
#include "app/report.h"
#include "app/run_report.h"
#include "ftp/core/report.h"
#include "ftp/core/session.h"
#include "platform/plat.h"
#include "tests/tools/ftp_server.h"
#include "tests/tools/paced_clock.h"
#include "tests/tools/report_schema.h"
#include "tests/tools/scenario.h"
#include "tests/tools/tempdir.h"

using namespace ftptest;
using nlohmann::json;

namespace {

constexpr char PASSWORD[] = "n0t-in-the-report";

// The report of the run that has just ended, written into the run's directory, checked
// against the schema (where the validator can run: *unchecked says why not) and read back.
json ReportOf(const TempDir& dir, std::string* unchecked) {
  std::string why;
  EXPECT_TRUE(WriteRunReport(dir.file("report.json"), &why)) << why;
  std::string text = dir.read("report.json");
  EXPECT_EQ(text.find(PASSWORD), std::string::npos) << text;
  *unchecked = ReportValidatorUnavailable();
  if (unchecked->empty()) {
    EXPECT_EQ(ReportSchemaErrors(dir.file("report.json")), "") << text;
  }
  return json::parse(text);
}

// After the figures: a test whose report could not be held to the schema says so.
#define SKIP_IF_UNCHECKED(unchecked) \
  if (!(unchecked).empty()) GTEST_SKIP() << "the report was not checked against its schema: " << (unchecked)

std::vector<int> Field(const json& report, const char* key) {
  std::vector<int> values;
  for (const json& command : report["commands"]) values.push_back(command[key].is_null() ? -1 : command[key].get<int>());
  return values;
}

std::vector<std::string> Texts(const json& report, const char* key) {
  std::vector<std::string> values;
  for (const json& command : report["commands"]) values.push_back(command[key].is_null() ? "(null)" : command[key].get<std::string>());
  return values;
}

std::vector<std::string> Download() {
  return {"CONN 127.0.0.1:{port}", "USER kavro", std::string("PASS ") + PASSWORD, "TYPE I", "PORT", "RETR f f.local",
          "QUIT"};
}

// A download of 20 blocks, one every quarter second of the run's clock: 5 s.
ServerScript PacedDownload(PacedClock& clock, int blocks) {
  ServerScript script;
  script.files["f"] = RandomBytes(static_cast<size_t>(blocks) * 512, 71);
  script.sendChunk = 512;
  script.sendPauseMs = 250;
  script.pacedClock = &clock;
  return script;
}

TEST(RunReport, ASuccessGivesEveryCommandsFigures) {
  PacedClock paced;
  paced.CountIdleTimeOnly();
  ServerScript script = PacedDownload(paced, 20);
  FtpServer server(script);
  paced.SetBusy([&server] { return server.Busy(); });
  TempDir dir;
  Scenario scenario;
  scenario.clock = &paced;
  std::vector<std::string> lines = Download();
  lines.insert(lines.end() - 1, {"PORT", "STOR f.up send.bin"});
  scenario.script = Script(lines);
  scenario.localFiles["send.bin"] = RandomBytes(100000, 72);
  ScenarioRun run = RunScenario(dir, scenario, &server);
  paced.SetBusy({});
  ASSERT_EQ(run.Status("ExitCode"), "Success");
  std::string unchecked;
  json report = ReportOf(dir, &unchecked);

  EXPECT_EQ(report["script"], "run.ini");
  EXPECT_EQ(report["path"], dir.file("run.ini"));
  EXPECT_EQ(report["result"], "Success");
  EXPECT_TRUE(report["message"].is_null());
  EXPECT_EQ(report["status_written"], true);
  EXPECT_LE(report["start"].get<std::string>(), report["end"].get<std::string>());
  EXPECT_EQ(Field(report, "number"), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  std::vector<std::string> shown = lines;
  shown[0] = "CONN 127.0.0.1:" + std::to_string(server.port());
  shown[2] = "PASS ****";
  EXPECT_EQ(Texts(report, "line"), shown);
  EXPECT_EQ(Texts(report, "status"), std::vector<std::string>(9, "Success"));
  EXPECT_EQ(Field(report, "attempts"), std::vector<int>(9, 1));
  EXPECT_EQ(Field(report, "reply_code"), (std::vector<int>{220, 331, 230, 200, 200, 226, 200, 226, 221}));
  EXPECT_EQ(report["commands"][0]["reply_text"], "KAVRO test server ready.");
  EXPECT_EQ(report["commands"][8]["reply_text"], "Goodbye.");
  EXPECT_EQ(Field(report, "bytes"), (std::vector<int>{0, 0, 0, 0, 0, 20 * 512, 0, 100000, 0}));
  // From the step that sent RETR to the download in place: twenty quarter seconds.
  EXPECT_EQ(report["commands"][5]["seconds"], 5.0);
  EXPECT_GE(report["seconds"].get<double>(), 18.0 + 5.0) << "nine steps, two seconds apart, and the download";
  SKIP_IF_UNCHECKED(unchecked);
}

// A refused command keeps the server's reply, one that got none its time up to the failure;
// the commands after it are listed as never started, with their lines as the script has them.
TEST(RunReport, AFailureSaysWhichCommandAndWhy) {
  struct Case {
    const char* name;
    std::function<void(ServerScript&)> server;
    std::string settings;
    int failed;         // the command that fails
    int replyCode;      // its reply: -1 for none
    const char* replyText;
    double seconds;     // its time
  };
  const std::vector<Case> cases = {
      {"a refused login", [](ServerScript& s) { s.reply["PASS"] = {"530 Login incorrect.\r\n"}; }, "", 3, 530,
       "Login incorrect.", 0.0},
      {"a server that says nothing", [](ServerScript& s) { s.silent.insert("TYPE"); }, "Timeout=5\r\n", 4, -1, nullptr,
       5.0},
  };
  std::string unchecked;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacedClock paced;
    paced.CountIdleTimeOnly();
    ServerScript script;
    c.server(script);
    FtpServer server(script);
    paced.SetBusy([&server] { return server.Busy(); });
    TempDir dir;
    Scenario scenario;
    scenario.clock = &paced;
    scenario.script = Script(Download());
    scenario.script.replace(scenario.script.find("Debug=0\r\n"), 9, "Debug=0\r\n" + c.settings);
    ScenarioRun run = RunScenario(dir, scenario, &server);
    paced.SetBusy({});
    ASSERT_EQ(run.Status("ExitCode"), "Failure");
    json report = ReportOf(dir, &unchecked);

    EXPECT_EQ(report["result"], "Failure");
    EXPECT_EQ(report["message"], run.endLine);
    EXPECT_EQ(report["commands"].size(), 7u);
    for (int n = 1; n <= 7; ++n) {
      const json& command = report["commands"][n - 1];
      std::string status = n < c.failed ? "Success" : n == c.failed ? "Fail" : "NotStarted";
      EXPECT_EQ(command["status"], status) << n;
      EXPECT_EQ(command["attempts"], n <= c.failed ? 1 : 0) << n;
      EXPECT_EQ(command["status"], run.Status("CommandStatus" + std::to_string(n)) == "(missing)" ? "NotStarted"
                                                                                                  : run.Status("CommandStatus" + std::to_string(n)))
          << n;
    }
    const json& failed = report["commands"][c.failed - 1];
    EXPECT_EQ(failed["reply_code"].is_null() ? -1 : failed["reply_code"].get<int>(), c.replyCode);
    if (c.replyText != nullptr) {
      EXPECT_EQ(failed["reply_text"], c.replyText);
    }
    EXPECT_EQ(failed["seconds"], c.seconds);
    // Never started: the line as the script has it, and nothing else.
    const json& last = report["commands"][6];
    EXPECT_EQ(last["line"], "QUIT");
    EXPECT_TRUE(last["reply_code"].is_null() && last["reply_text"].is_null());
    EXPECT_EQ(last["seconds"], 0.0);
  }
  SKIP_IF_UNCHECKED(unchecked);
}

// Cancel in the middle of a download: the download is the command that failed, with the bytes
// it had moved and its time up to the cancel.
TEST(RunReport, ACancelledRunSaysHowFarItGot) {
  PacedClock paced;
  paced.CountIdleTimeOnly();
  ServerScript script = PacedDownload(paced, 100);
  FtpServer server(script);
  paced.SetBusy([&server] { return server.Busy(); });
  TempDir dir;
  Scenario scenario;
  scenario.clock = &paced;
  scenario.script = Script(Download());
  scenario.cancelAfterMs = 15000;  // RETR starts at 12 s and goes on for 25 s
  ScenarioRun run = RunScenario(dir, scenario, &server);
  paced.SetBusy({});
  std::string unchecked;
  json report = ReportOf(dir, &unchecked);

  EXPECT_EQ(report["result"], "Failure");
  EXPECT_EQ(report["message"], "kavro: run.ini: cancelled during command 6 of 7");
  EXPECT_EQ(report["message"], run.endLine);
  const json& retr = report["commands"][5];
  EXPECT_EQ(retr["status"], "Fail");
  EXPECT_TRUE(retr["reply_code"].is_null()) << "no reply decided it";
  EXPECT_EQ(retr["seconds"], 3.0);
  EXPECT_EQ(retr["bytes"], 12 * 512) << "a block every quarter second for 3 s";
  EXPECT_EQ(report["commands"][6]["status"], "NotStarted");
  SKIP_IF_UNCHECKED(unchecked);
}

// Pump time that moves only when the test says so.
class StillClock : public plat::Clock {
 public:
  int64_t NowMs() override { return now; }
  int Wait(int epollFd, epoll_event* events, int maxEvents, int64_t) override {
    return epoll_wait(epollFd, events, maxEvents, 0);
  }
  int64_t now = 1000;
};

// A command that the run starts again (a retry) counts each start as an attempt; its figures
// are those of its last attempt, its time that of all of them. The engine's report is driven
// here as the engine drives it.
TEST(RunReport, ACommandStartedAgainCountsItsAttempts) {
  TempDir dir;
  dir.write("run.ini", Script({"CONN 127.0.0.1:21", "USER kavro", std::string("PASS ") + PASSWORD}));
  StillClock clock;
  plat::SetClock(clock);
  ResetSession();
  lstrcpyn(info.scriptpath, dir.file("run.ini").c_str(), sizeof info.scriptpath);
  ExplainRun("run.ini");
  NoteScriptLocated();
  HandOverEngineReport();
  BeginRunReport("run.ini");
  auto step = [&](int16_t number, CommandCode code, const std::string& line) {
    info.commandnumber = number;
    info.ccommand = code;
    lstrcpyn(info.command, line.c_str(), sizeof info.command);
    NoteStep(info);
  };
  auto reply = [](const char* line) { NoteReply(line, static_cast<int>(std::strlen(line))); };
  step(1, CONN, "CONN 127.0.0.1:21");
  clock.now += 1500;
  reply("421 Too many users, try later.");
  step(1, CONN, "CONN 127.0.0.1:21");  // started again: the first attempt ends here
  clock.now += 250;
  reply("220 Ready.");
  NoteCommandEnded(1, true);
  step(2, USER, "USER kavro");
  clock.now += 100;
  reply("331 Password required.");
  NoteCommandEnded(2, true);
  step(3, PASS, std::string("PASS ") + PASSWORD);
  clock.now += 300;
  reply("530 Login incorrect.");
  info.failed = 1;
  EndRunReport();
  SetEngineReport(nullptr);
  plat::SetClock(plat::SkipClock());
  std::string unchecked;
  json report = ReportOf(dir, &unchecked);

  EXPECT_EQ(Field(report, "attempts"), (std::vector<int>{2, 1, 1}));
  EXPECT_EQ(Texts(report, "status"), (std::vector<std::string>{"Success", "Success", "Fail"}));
  EXPECT_EQ(Field(report, "reply_code"), (std::vector<int>{220, 331, 530}));
  EXPECT_EQ(report["commands"][0]["reply_text"], "Ready.");
  EXPECT_EQ(report["commands"][0]["seconds"], 1.75);
  EXPECT_EQ(report["commands"][2]["seconds"], 0.3) << "a failed command's time runs to the end of the run";
  EXPECT_EQ(report["seconds"], 2.15);
  EXPECT_EQ(report["commands"][2]["line"], "PASS ****");
  SKIP_IF_UNCHECKED(unchecked);
}

}  // namespace
