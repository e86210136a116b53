// Status reporting: the start-up reset of [STATUS], the per-command writes and the exit code.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftp/core/report.h"
#include "ftp/core/session.h"
#include "platform/plat.h"
#include "script/status.h"
#include "tests/tools/tempdir.h"

namespace {

class StatusTest : public ::testing::Test {
 protected:
  void Script(const std::string& text) {
    dir.write("run.ini", text);
    ResetSession();
    lstrcpyn(info.scriptpath, dir.file("run.ini").c_str(), sizeof info.scriptpath);
  }
  // The value, or "(none)" for a key that is not there.
  std::string Status(const char* key) {
    char buffer[64];
    GetPrivateProfileString("STATUS", key, "(none)", buffer, sizeof buffer, info.scriptpath);
    return buffer;
  }
  std::string Status(int number) { return Status(("CommandStatus" + std::to_string(number)).c_str()); }
  TempDir dir;
};

TEST_F(StatusTest, ResetTurnsEarlierStatusesIntoFail) {
  const struct {
    const char* name;
    std::string status;
    std::vector<std::string> after;  // CommandStatus1 .. 6 afterwards
  } cases[] = {
      {"five from an earlier run",
       "CommandStatus1=Success\nCommandStatus2=Fail\nCommandStatus3=Success\n"
       "CommandStatus4=Success\nCommandStatus5=Success\n",
       {"Fail", "Fail", "Fail", "Fail", "Fail", "(none)"}},
      {"a gap at 2", "CommandStatus1=Success\nCommandStatus3=Success\n",
       {"Fail", "(none)", "Success", "(none)", "(none)", "(none)"}},
      {"an empty first one", "CommandStatus1=\nCommandStatus2=Success\n",
       {"", "Success", "(none)", "(none)", "(none)", "(none)"}},
      {"no statuses", "", {"(none)", "(none)", "(none)", "(none)", "(none)", "(none)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script("[KAVRO]\nFTPCommand1=QUIT\n[Status]\nExitCode=Success\n" + c.status);
    EXPECT_EQ(InitializeScript(info), 1);
    EXPECT_EQ(Status("ExitCode"), "");  // present and empty
    for (int n = 1; n <= 6; ++n) EXPECT_EQ(Status(n), c.after[n - 1]) << "CommandStatus" << n;
  }
}

TEST_F(StatusTest, ScriptWithoutStatusGetsTheSection) {
  Script("[KAVRO]\r\nFTPCommand1=QUIT\r\n");
  InitializeScript(info);
  WriteCommandStatus(1, info.scriptpath, STATUS_FAIL);
  WriteCommandStatus(1, info.scriptpath, STATUS_SUCCESS);
  WriteExitCode(info);
  EXPECT_EQ(dir.read("run.ini"),
            "[KAVRO]\r\nFTPCommand1=QUIT\r\n\r\n[STATUS]\r\nExitCode=Success\r\nCommandStatus1=Success\r\n");
}

TEST_F(StatusTest, ExitCodeFollowsFailed) {
  Script("[STATUS]\nExitCode=\n");
  info.failed = 1;
  WriteExitCode(info);
  EXPECT_EQ(Status("ExitCode"), "Failure");
  info.failed = 0;
  WriteExitCode(info);
  EXPECT_EQ(Status("ExitCode"), "Success");
}

// A command's status is in the script before the message loop next waits: what one turn
// records goes in together (the program's own reads see it at once), and a status that cannot
// be written is told, each one.
TEST_F(StatusTest, StatusesOfATurnAreInTheScriptBeforeTheLoopWaits) {
  struct Told : EngineReport {
    void StepStarted(const SessionInfo&) override {}
    void Why(const char*) override {}
    bool AskPassword(HWND, SessionInfo&) override { return false; }
    void ResultNotWritten(const char* key, const char* value, int error) override {
      lost.push_back(std::string(key) + "=" + value + " " + std::to_string(error));
    }
    std::vector<std::string> lost;
  } told;
  SetEngineReport(&told);
  plat::ResetForTests();
  Script("[KAVRO]\r\nFTPCommand1=QUIT\r\nFTPCommand2=QUIT\r\n");
  ASSERT_EQ(InitializeScript(info), 1);
  std::string reset = dir.read("run.ini");
  WriteCommandStatus(1, info.scriptpath, STATUS_SUCCESS);
  WriteCommandStatus(2, info.scriptpath, STATUS_FAIL);
  EXPECT_EQ(dir.read("run.ini"), reset) << "written before the turn ended";
  EXPECT_EQ(Status(1), "Success");
  // The loop turns (a timer wakes it, a real-time limit ends a test that would hang) until
  // the file has changed: then both are in it.
  SetTimer(0, 0, 50, nullptr);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  plat::RunNestedLoop([&] { return dir.read("run.ini") != reset || std::chrono::steady_clock::now() > until; });
  EXPECT_NE(dir.read("run.ini").find("CommandStatus1=Success\r\nCommandStatus2=Fail\r\n"), std::string::npos)
      << dir.read("run.ini");

  WriteCommandStatus(2, info.scriptpath, STATUS_SUCCESS);
  ASSERT_EQ(chmod(info.scriptpath, 0444), 0);
  WriteExitCode(info);
  SetEngineReport(nullptr);
  EXPECT_EQ(told.lost, (std::vector<std::string>{"CommandStatus2=Success 13", "ExitCode=Success 13"}));
  EXPECT_EQ(Status(2), "Fail") << "a read sees what the file holds once a write is lost";
  plat::ResetForTests();
}

TEST_F(StatusTest, MissingScriptIsCreatedWithOnlyItsStatus) {
  ResetSession();
  lstrcpyn(info.scriptpath, dir.file("new.ini").c_str(), sizeof info.scriptpath);
  InitializeScript(info);
  EXPECT_EQ(dir.read("new.ini"), "[STATUS]\nExitCode=\n");
}

}  // namespace
