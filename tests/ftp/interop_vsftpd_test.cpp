// Whole runs against a real vsftpd on 127.0.0.1: it announces each download's size in its 150
// reply ("(1500 bytes)."), so the reply checker meets real size texts, and the percentage
// has a real size to follow.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "resources/ids.h"
#include "tests/tools/scenario.h"
#include "tests/tools/vsftpd.h"

using namespace ftptest;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class InteropVsftpd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unavailable_ = Vsftpd::Unavailable();
    if (!unavailable_.empty()) return;
    root_ = std::make_unique<TempDir>();
    server_ = std::make_unique<Vsftpd>(root_->path());
  }
  static void TearDownTestSuite() {
    server_.reset();
    root_.reset();
  }
  void SetUp() override {
    if (!unavailable_.empty()) GTEST_SKIP() << "vsftpd cannot run here: " << unavailable_;
    ASSERT_NE(server_->port(), 0) << server_->error();
    scenario.port = server_->port();
    scenario.pumpLimitMs = REAL_TIME_ONLY;  // see RealServerScript
  }

  std::string Remote(const std::string& name) const { return root_->file(name); }

  static std::string unavailable_;
  static std::unique_ptr<TempDir> root_;
  static std::unique_ptr<Vsftpd> server_;
  TempDir dir;
  Scenario scenario;
};

std::string InteropVsftpd::unavailable_;
std::unique_ptr<TempDir> InteropVsftpd::root_;
std::unique_ptr<Vsftpd> InteropVsftpd::server_;

void ExpectSuccess(const ScenarioRun& run, int commands) {
  ExpectCleanEnd(run);
  EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
  EXPECT_EQ(run.Status("ExitCode"), "Success");
  for (int n = 1; n <= commands; ++n) EXPECT_EQ(run.Status("CommandStatus" + std::to_string(n)), "Success") << n;
}

// Sizes with a 4 or a 5 in the hundreds place: the digits that, carried over from one read
// to the next, once looked like the start of an error reply.
TEST_F(InteropVsftpd, DownloadsWhoseAnnouncedSizesLookLikeErrorCodes) {
  for (size_t size : {1500u, 4500u, 5432u, 70400u}) {
    SCOPED_TRACE(size);
    TempDir here;
    std::string name = "sized" + std::to_string(size) + ".bin";
    const std::string content = RandomBytes(size, static_cast<unsigned>(size));
    WriteFile(Remote(name), content);
    scenario.script = RealServerScript({"CONN 127.0.0.1:{port}", "USER anonymous", "PASS guest@example.org", "TYPE I",
                                        "PORT", "RETR " + name + " local.bin", "QUIT"});
    ScenarioRun run = RunScenario(here, scenario);
    ExpectSuccess(run, 7);
    EXPECT_TRUE(run.files["local.bin"] == content) << run.files["local.bin"].size() << " of " << size;
    EXPECT_NE(run.log.find("(" + std::to_string(size) + " bytes)"), std::string::npos) << run.log;
    ASSERT_FALSE(run.Texts(IDC_PERCENT).empty());
    EXPECT_EQ(run.Texts(IDC_PERCENT).back(), "100%");
  }
}

TEST_F(InteropVsftpd, UploadThenDownloadInOneSession) {
  const std::string content = RandomBytes(300 * 1024 + 45, 21);
  scenario.script = RealServerScript({"CONN 127.0.0.1:{port}", "USER anonymous", "PASS guest@", "TYPE I", "PORT",
                                      "STOR round.bin out.bin", "PORT", "RETR round.bin back.bin", "QUIT"});
  scenario.localFiles["out.bin"] = content;
  ScenarioRun run = RunScenario(dir, scenario);
  ExpectSuccess(run, 9);
  EXPECT_TRUE(ReadFile(Remote("round.bin")) == content);
  EXPECT_TRUE(run.files["back.bin"] == content);
}

}  // namespace
