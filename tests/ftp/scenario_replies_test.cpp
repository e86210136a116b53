// Whole runs against servers whose replies come in odd shapes: split, multi-line, late,
// refusing, silent, or cut off.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/tools/ftp_server.h"
#include "tests/tools/scenario.h"

using namespace ftptest;

namespace {

const std::vector<std::string> kLogin = {"CONN 127.0.0.1:{port}", "USER kavro", "PASS secret", "TYPE I", "QUIT"};

// What the default server has said once a login has completed.
const std::string kLoggedIn =
    "220 KAVRO test server ready.\r\n331 Password required for kavro.\r\n230 User logged in.\r\n";

std::string Join(const Pieces& pieces) {
  std::string all;
  for (const std::string& piece : pieces) all += piece;
  return all;
}

void ExpectStatuses(const ScenarioRun& run, const std::map<int, std::string>& expected, int upTo) {
  for (int n = 1; n <= upTo; ++n) {
    auto found = expected.find(n);
    EXPECT_EQ(run.Status("CommandStatus" + std::to_string(n)), found == expected.end() ? "(missing)" : found->second)
        << "command " << n;
  }
}

// Reply shapes that must still complete their commands; the log keeps them unbroken.
TEST(ScenarioReplies, OddShapesStillCompleteTheirCommands) {
  struct Case {
    const char* name;
    Pieces greeting;
    Pieces pass;
    int pauseMs;
  };
  const Pieces plainGreeting{"220 KAVRO test server ready.\r\n"};
  const Pieces plainPass{"230 User logged in.\r\n"};
  const std::vector<Case> cases = {
      {"greeting split over two reads", {"22", "0 ready\r\n"}, plainPass, 60},
      {"multi-line greeting", {"220-Hello\r\n220-second line\r\n", "220 Ready\r\n"}, plainPass, 60},
      {"multi-line login reply", plainGreeting, {"230-Welcome.\r\n230-Be nice.\r\n", "230 Logged in.\r\n"}, 60},
      {"reply held back for a while", plainGreeting, {"", "230 Logged in at last.\r\n"}, 500},
      {"reply split inside its code", plainGreeting, {"2", "30", " Logged in.\r\n"}, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ServerScript script;
    script.greeting = c.greeting;
    script.reply["PASS"] = c.pass;
    script.pauseMs = c.pauseMs;
    FtpServer server(script);
    Scenario scenario;
    scenario.script = Script(kLogin);
    ScenarioRun run = RunScenario(dir, scenario, &server);
    ExpectCleanEnd(run);
    EXPECT_EQ(run.Status("ExitCode"), "Success");
    ExpectStatuses(run, {{1, "Success"}, {2, "Success"}, {3, "Success"}, {4, "Success"}, {5, "Success"}}, 6);
    EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
    EXPECT_EQ(run.log, Join(c.greeting) + "331 Password required for kavro.\r\n" + Join(c.pass) +
                           "200 Type set to I.\r\n221 Goodbye.\r\n");
  }
}

// With tracing on, each read event writes its start line before its own bytes, so a split
// greeting shows where it was split.
TEST(ScenarioReplies, SplitGreetingTracedReadByRead) {
  TempDir dir;
  ServerScript script;
  script.greeting = {"22", "0 ready\r\n"};
  // The second piece goes out once the client has logged the first: two reads, however busy.
  script.clientRead = [&dir](const std::string& sent) { return WithoutTraces(dir.read("run.log")) == sent; };
  FtpServer server(script);
  Scenario scenario;
  scenario.script = Script(kLogin, 1);
  ScenarioRun run = RunScenario(dir, scenario, &server);
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Success");
  EXPECT_NE(run.log.find("CONTROL FD_READ Start\r\n22"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("CONTROL FD_READ Start\r\n0 ready\r\nCONTROL FD_READ CheckFor()==TRUE\r\n"
                         "CONTROL FD_READ info.CommandInProgress=FALSE\r\n"),
            std::string::npos)
      << run.log;
}

// A 4xx or 5xx line at the start of a line: a box with the whole text checked, then the run
// is cancelled; the command that got it keeps "Fail".
TEST(ScenarioReplies, ErrorRepliesFailTheRunAtTheirCommand) {
  struct Case {
    const char* name;
    std::function<void(ServerScript&)> setUp;
    std::vector<std::string> commands;
    std::string box;
    std::map<int, std::string> statuses;
    std::string log;
  };
  const std::string readyForTransfer = kLoggedIn + "200 Type set to I.\r\n200 PORT command successful.\r\n";
  const std::vector<std::string> download = {"CONN 127.0.0.1:{port}", "USER kavro", "PASS secret", "TYPE I",
                                             "PORT", "RETR missing.bin local.bin", "QUIT"};
  const std::vector<std::string> upload = {"CONN 127.0.0.1:{port}", "USER kavro", "PASS secret", "TYPE I",
                                           "PORT", "STOR stored.bin send.bin", "QUIT"};
  const std::map<int, std::string> failAtTransfer = {{1, "Success"}, {2, "Success"}, {3, "Success"},
                                                     {4, "Success"}, {5, "Success"}, {6, "Fail"}};
  const std::vector<Case> cases = {
      {"530 on PASS", [](ServerScript& s) { s.reply["PASS"] = {"530 Login incorrect.\r\n"}; }, kLogin,
       "530 Login incorrect.\r\n", {{1, "Success"}, {2, "Success"}, {3, "Fail"}},
       "220 KAVRO test server ready.\r\n331 Password required for kavro.\r\n530 Login incorrect.\r\n"},
      {"550 on RETR", [](ServerScript&) {}, download, "550 missing.bin: No such file or directory.\r\n",
       failAtTransfer, readyForTransfer + "550 missing.bin: No such file or directory.\r\n"},
      {"553 on STOR", [](ServerScript& s) { s.reply["STOR"] = {"553 Could not create file.\r\n"}; }, upload,
       "553 Could not create file.\r\n", failAtTransfer, readyForTransfer + "553 Could not create file.\r\n"},
      // The error line counts although the expected code follows it in the same text: the
      // command that the failure cancelled keeps its "Fail".
      {"500 line inside the greeting",
       [](ServerScript& s) { s.greeting = {"220-Hello\r\n500 users online\r\n220 Ready\r\n"}; }, kLogin,
       "220-Hello\r\n500 users online\r\n220 Ready\r\n", {{1, "Fail"}},
       "220-Hello\r\n500 users online\r\n220 Ready\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ServerScript script;
    c.setUp(script);
    FtpServer server(script);
    Scenario scenario;
    scenario.script = Script(c.commands);
    scenario.localFiles["send.bin"] = "upload me";
    ScenarioRun run = RunScenario(dir, scenario, &server);
    ExpectCleanEnd(run);
    EXPECT_EQ(run.Status("ExitCode"), "Failure");
    ExpectStatuses(run, c.statuses, 8);
    EXPECT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: " + c.box});
    EXPECT_EQ(run.boxes.empty() ? "" : run.boxes[0].owner, "none");
    EXPECT_EQ(run.log, c.log);
    EXPECT_FALSE(run.files.count("local.bin")) << "a refused download made a local file";
    EXPECT_TRUE(server.Uploads().empty());
    EXPECT_EQ(std::count(run.transcript.begin(), run.transcript.end(), "QUIT\r\n"), 0) << "went on after the error";
  }
}

TEST(ScenarioReplies, DroppedControlConnectionFailsTheRunWithoutHanging) {
  TempDir dir;
  ServerScript script;
  script.dropAt = "TYPE";
  FtpServer server(script);
  Scenario scenario;
  scenario.script = Script(kLogin);
  ScenarioRun run = RunScenario(dir, scenario, &server);
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Failure");
  ExpectStatuses(run, {{1, "Success"}, {2, "Success"}, {3, "Success"}, {4, "Fail"}}, 6);
  EXPECT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: Control Connection Closed"});
  EXPECT_EQ(run.log, kLoggedIn);
  EXPECT_LT(run.pumpMs, 60000) << "the run waited long after the connection was gone";
}

// No reply at all: the program sets no time-out of its own, so the run waits until the user
// presses Cancel.
TEST(ScenarioReplies, UnansweredCommandWaitsForCancel) {
  struct Case {
    const char* name;
    std::function<void(ServerScript&)> setUp;
    std::map<int, std::string> statuses;
  };
  const std::vector<Case> cases = {
      {"TYPE never answered", [](ServerScript& s) { s.silent.insert("TYPE"); },
       {{1, "Success"}, {2, "Success"}, {3, "Success"}, {4, "Fail"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ServerScript script;
    c.setUp(script);
    FtpServer server(script);
    Scenario scenario;
    scenario.script = Script(kLogin);
    scenario.cancelAfterMs = 30000;
    ScenarioRun run = RunScenario(dir, scenario, &server);
    ExpectCleanEnd(run);
    EXPECT_GE(run.pumpMs, 30000);
    EXPECT_EQ(run.Status("ExitCode"), "Failure");
    ExpectStatuses(run, c.statuses, 6);
    EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
    EXPECT_EQ(run.log, kLoggedIn);
  }
}

// A server that needs no password logs in at USER: its 230 completes USER as a 331 would, and
// the script's PASS line is then neither sent (this server would refuse it) nor asked for.
TEST(ScenarioReplies, LoginAtUserCompletesUserAndSkipsPass) {
  for (const char* pass : {"PASS secret", "PASS"}) {
    SCOPED_TRACE(pass);
    TempDir dir;
    ServerScript script;
    script.reply["USER"] = {"230 User logged in, proceed.\r\n"};
    script.reply["PASS"] = {"503 Login with USER first.\r\n"};
    FtpServer server(script);
    Scenario scenario;
    scenario.script = Script({"CONN 127.0.0.1:{port}", "USER kavro", pass, "TYPE I", "QUIT"});
    ScenarioRun run = RunScenario(dir, scenario, &server);
    ExpectCleanEnd(run);
    EXPECT_EQ(run.Status("ExitCode"), "Success");
    ExpectStatuses(run, {{1, "Success"}, {2, "Success"}, {3, "Success"}, {4, "Success"}, {5, "Success"}}, 6);
    EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
    EXPECT_EQ(run.transcript, (std::vector<std::string>{"USER kavro\r\n", "TYPE I\r\n", "QUIT\r\n"}));
  }
}

TEST(ScenarioReplies, TypeOtherThanImageIsRefusedBeforeSending) {
  TempDir dir;
  FtpServer server(ServerScript{});
  Scenario scenario;
  scenario.script = Script({"CONN 127.0.0.1:{port}", "USER kavro", "PASS secret", "TYPE A", "QUIT"});
  ScenarioRun run = RunScenario(dir, scenario, &server);
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Failure");
  ExpectStatuses(run, {{1, "Success"}, {2, "Success"}, {3, "Success"}, {4, "Fail"}}, 6);
  EXPECT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: SendType() Error"});
  EXPECT_EQ(run.log, kLoggedIn);
  EXPECT_EQ(run.transcript, (std::vector<std::string>{"USER kavro\r\n", "PASS secret\r\n"}));
}

}  // namespace
