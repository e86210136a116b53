// Whole runs against a real FTP server (pyftpdlib on 127.0.0.1), and against no server at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/fake_names.h"
#include "tests/tools/loopback.h"
#include "tests/tools/pyftpd.h"
#include "tests/tools/scenario.h"

using namespace ftptest;

namespace {

std::vector<std::string> Login(const std::string& user, const std::string& password) {
  return {"CONN 127.0.0.1:{port}", "USER " + user, "PASS " + password, "TYPE I"};
}

std::vector<std::string> Then(std::vector<std::string> commands, const std::vector<std::string>& more) {
  commands.insert(commands.end(), more.begin(), more.end());
  return commands;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

class Interop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unavailable_ = PyFtpd::Unavailable();
    if (!unavailable_.empty()) return;
    root_ = std::make_unique<TempDir>();
    server_ = std::make_unique<PyFtpd>(root_->path());
  }
  static void TearDownTestSuite() {
    server_.reset();
    root_.reset();
  }
  void SetUp() override {
    if (!unavailable_.empty()) GTEST_SKIP() << "pyftpdlib cannot run here: " << unavailable_;
    ASSERT_NE(server_->port(), 0) << server_->error();
    scenario.port = server_->port();
    scenario.pumpLimitMs = REAL_TIME_ONLY;  // see RealServerScript
  }

  std::string Remote(const std::string& name) const { return root_->file(name); }

  static std::string unavailable_;
  static std::unique_ptr<TempDir> root_;
  static std::unique_ptr<PyFtpd> server_;
  TempDir dir;
  Scenario scenario;
};

std::string Interop::unavailable_;
std::unique_ptr<TempDir> Interop::root_;
std::unique_ptr<PyFtpd> Interop::server_;

void ExpectSuccess(const ScenarioRun& run, int commands) {
  ExpectCleanEnd(run);
  EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
  EXPECT_EQ(run.Status("ExitCode"), "Success");
  for (int n = 1; n <= commands; ++n) EXPECT_EQ(run.Status("CommandStatus" + std::to_string(n)), "Success") << n;
}

TEST_F(Interop, AnonymousDownloadOfSeveralMegabytes) {
  const std::string content = RandomBytes(3 * 1024 * 1024 + 321, 11);
  WriteFile(Remote("big.bin"), content);
  scenario.script =
      RealServerScript(Then(Login("anonymous", "guest@example.org"), {"PORT", "RETR big.bin big.local", "QUIT"}));
  ScenarioRun run = RunScenario(dir, scenario);
  ExpectSuccess(run, 7);
  EXPECT_TRUE(run.files["big.local"] == content) << run.files["big.local"].size() << " of " << content.size();
  EXPECT_TRUE(StartsWith(run.log, "220 KAVRO interop server ready.\r\n")) << run.log;
  EXPECT_NE(run.log.find("\r\n226 "), std::string::npos);
  EXPECT_NE(run.log.find("\r\n221 "), std::string::npos);
}

TEST_F(Interop, NamedUserUploadOfSeveralMegabytes) {
  const std::string content = RandomBytes(2 * 1024 * 1024 + 99, 12);
  scenario.script =
      RealServerScript(Then(Login(PyFtpd::kUser, PyFtpd::kPassword), {"PORT", "STOR up.bin src.bin", "QUIT"}));
  scenario.localFiles["src.bin"] = content;
  ScenarioRun run = RunScenario(dir, scenario);
  ExpectSuccess(run, 7);
  EXPECT_TRUE(ReadFile(Remote("up.bin")) == content) << ReadFile(Remote("up.bin")).size() << " of " << content.size();
}

// Both directions in one session, over two data connections.
TEST_F(Interop, UploadThenDownloadInOneSession) {
  const std::string content = RandomBytes(200 * 1024 + 1, 13);
  scenario.script = RealServerScript(Then(Login(PyFtpd::kUser, PyFtpd::kPassword),
                                {"PORT", "STOR round.bin out.bin", "PORT", "RETR round.bin back.bin", "QUIT"}));
  scenario.localFiles["out.bin"] = content;
  ScenarioRun run = RunScenario(dir, scenario);
  ExpectSuccess(run, 9);
  EXPECT_TRUE(run.files["back.bin"] == content);
}

TEST_F(Interop, ServerRefusalsFailTheRunWithTheServersText) {
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    int failing;
    std::string replyStart;
  };
  const std::vector<Case> cases = {
      {"wrong password", {"CONN 127.0.0.1:{port}", "USER kavro", "PASS wrong", "TYPE I", "QUIT"}, 3, "530 "},
      {"missing remote file", Then(Login("anonymous", "guest@"), {"PORT", "RETR nothing-here.bin x.bin", "QUIT"}),
       6, "550 "},
      {"upload refused to anonymous", Then(Login("anonymous", "guest@"), {"PORT", "STOR denied.bin src.bin", "QUIT"}),
       6, "550 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir here;
    scenario.script = RealServerScript(c.commands);
    scenario.localFiles["src.bin"] = "not to be stored";
    ScenarioRun run = RunScenario(here, scenario);
    ExpectCleanEnd(run);
    EXPECT_EQ(run.Status("ExitCode"), "Failure");
    EXPECT_EQ(run.Status("CommandStatus" + std::to_string(c.failing)), "Fail");
    EXPECT_EQ(run.Status("CommandStatus" + std::to_string(c.failing - 1)), "Success");
    EXPECT_EQ(run.Status("CommandStatus" + std::to_string(c.failing + 1)), "(missing)");
    ASSERT_EQ(run.boxes.size(), 1u) << ::testing::PrintToString(run.BoxLines());
    EXPECT_EQ(run.boxes[0].title, "KAVRO Error");
    EXPECT_NE(run.boxes[0].text.find(c.replyStart), std::string::npos) << run.boxes[0].text;
    EXPECT_FALSE(run.files.count("x.bin"));
  }
  EXPECT_FALSE(dir.exists("denied.bin"));
}

TEST_F(Interop, TypeOtherThanImageIsRefused) {
  scenario.script = RealServerScript({"CONN 127.0.0.1:{port}", "USER anonymous", "PASS guest@", "TYPE A", "QUIT"});
  ScenarioRun run = RunScenario(dir, scenario);
  ExpectCleanEnd(run);
  EXPECT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: SendType() Error"});
  EXPECT_EQ(run.Status("CommandStatus4"), "Fail");
  EXPECT_EQ(run.Status("ExitCode"), "Failure");
}

// No server needed: what the connection attempt itself reports.
TEST(ConnectFailure, FailuresAreReportedWithTheirCodes) {
  struct Case {
    const char* name;
    std::string conn;
    std::string box;
  };
  RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  const std::vector<Case> cases = {
      {"nothing listens", "CONN 127.0.0.1:" + std::to_string(refusing.port()), "ConnectToRemote() Error 10061"},
      {"host that cannot be resolved", "CONN kavro-no-such-host.invalid", "ConnectToRemote() Error 8"},
  };
  FakeNames names;  // knows no name: the look-up fails without asking a name server
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Scenario scenario;
    scenario.script = Script({c.conn, "USER anonymous", "QUIT"});
    ScenarioRun run = RunScenario(dir, scenario);
    ExpectCleanEnd(run);
    EXPECT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: " + c.box});
    EXPECT_EQ(run.Status("CommandStatus1"), "Fail");
    EXPECT_EQ(run.Status("CommandStatus2"), "(missing)");
    EXPECT_EQ(run.Status("ExitCode"), "Failure");
    EXPECT_EQ(run.log, "");
  }
  EXPECT_EQ(names.Asked(), std::vector<std::string>{"kavro-no-such-host.invalid"});
}

}  // namespace
