// Whole runs that turn on the script's own lines: EXEC of local programs, a bad line after a
// completed command, and PASS lines that leave the password to a prompt.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/ftp_server.h"
#include "tests/tools/scenario.h"

using namespace ftptest;

namespace {

// EXEC does not wait for its program; a started one leaves its mark once it has run, however
// long a loaded machine takes to run it. The limit only ends a test whose program never came.
bool AppearsWithin(const TempDir& dir, const std::string& name, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (dir.exists(name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return dir.exists(name);
}

TEST(ScenarioScript, ExecStartsTheProgramAndTracesItsStep) {
  TempDir dir;
  Scenario scenario;
  scenario.script = Script({"EXEC touch made-by-exec"}, 1);
  ScenarioRun run = RunScenario(dir, scenario);
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Success");
  EXPECT_EQ(run.Status("CommandStatus1"), "Success");
  EXPECT_EQ(run.Status("CommandStatus2"), "(missing)");
  EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
  EXPECT_EQ(run.log, "WM_TIMER EXEC info.CommandInProgress=FALSE\r\nWM_TIMER EXEC\r\n");
  EXPECT_TRUE(AppearsWithin(dir, "made-by-exec", 60000));
  // Ends at the second tick (4 s), not the third: the clock also counts the real time of
  // starting the program, which a loaded machine may stretch far past a few ms.
  EXPECT_LT(run.pumpMs, 6000) << "EXEC and the end of the script take one tick each";
}

// A program that cannot be started marks the run failed, and the script goes on.
TEST(ScenarioScript, ExecOfAMissingProgramFailsTheRunButNotTheScript) {
  TempDir dir;
  Scenario scenario;
  scenario.script = Script({"EXEC /nonexistent/kavro-no-such-program", "EXEC touch after-missing"});
  ScenarioRun run = RunScenario(dir, scenario);
  ExpectCleanEnd(run);
  EXPECT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: Exec() Error"});
  EXPECT_EQ(run.Status("CommandStatus1"), "Fail");
  EXPECT_EQ(run.Status("CommandStatus2"), "Success");
  EXPECT_EQ(run.Status("ExitCode"), "Failure");
  EXPECT_TRUE(AppearsWithin(dir, "after-missing", 60000));
}

TEST(ScenarioScript, InvalidLineAfterACompletedCommandEndsTheRun) {
  TempDir dir;
  FtpServer server(ServerScript{});
  Scenario scenario;
  scenario.script = Script({"CONN 127.0.0.1:{port}", "USER kavro", "FETCH everything", "QUIT"});
  ScenarioRun run = RunScenario(dir, scenario, &server);
  ExpectCleanEnd(run);
  EXPECT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: Invalid Command"});
  EXPECT_EQ(run.Status("CommandStatus1"), "Success");
  EXPECT_EQ(run.Status("CommandStatus2"), "Success");
  EXPECT_EQ(run.Status("CommandStatus3"), "(missing)");
  EXPECT_EQ(run.Status("ExitCode"), "Failure");
  EXPECT_EQ(run.transcript, std::vector<std::string>{"USER kavro\r\n"});
}

// Where no prompt can be shown (no terminal, no display), a PASS line without a password
// fails the run before anything is sent.
TEST(ScenarioScript, PasswordLeftToAPromptThatCannotBeShown) {
  TempDir dir;
  FtpServer server(ServerScript{});
  Scenario scenario;
  scenario.script = Script({"CONN 127.0.0.1:{port}", "USER kavro", "PASS", "TYPE I", "QUIT"});
  ScenarioRun run = RunScenario(dir, scenario, &server);
  ExpectCleanEnd(run);
  EXPECT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: GetPassword() Error"});
  EXPECT_EQ(run.Status("CommandStatus3"), "Fail");
  EXPECT_EQ(run.Status("CommandStatus4"), "(missing)");
  EXPECT_EQ(run.Status("ExitCode"), "Failure");
  EXPECT_EQ(run.transcript, std::vector<std::string>{"USER kavro\r\n"});
}

// The typed password goes to the server whole, spaces included, and nowhere else.
TEST(ScenarioScript, PasswordTypedIntoThePromptIsSentButNeverWritten) {
  TempDir dir;
  FtpServer server(ServerScript{});
  Scenario scenario;
  scenario.script = Script({"CONN 127.0.0.1:{port}", "USER kavro", "PASS", "TYPE I", "QUIT"}, 1);
  scenario.passwordAnswer = "s3cret word";
  ScenarioRun run = RunScenario(dir, scenario, &server);
  ExpectCleanEnd(run);
  EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
  EXPECT_EQ(run.Status("ExitCode"), "Success");
  EXPECT_EQ(run.Status("CommandStatus3"), "Success");
  ASSERT_GE(run.transcript.size(), 2u);
  EXPECT_EQ(run.transcript[1], "PASS s3cret word\r\n");
  for (const auto& [name, bytes] : run.files) {
    EXPECT_EQ(bytes.find("s3cret"), std::string::npos) << "the password was written to " << name;
  }
}

}  // namespace
