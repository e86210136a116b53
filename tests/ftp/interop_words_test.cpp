// The words for real jobs against vsftpd, ProFTPD and pure-ftpd, in one session each (a
// ProFTPD session costs over a second): MKD of missing levels and of levels that are there
// (each server words that its own way), CWD, uploads under a temporary name with their size
// checked (the second over the first, which every one of them renames over), a checked
// download, RENAME and DELE of names with spaces, and SITE. A reader polls the upload's final
// name all the while and must never find part of a file there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include "tests/tools/real_server.h"
#include "tests/tools/scenario.h"
#include "tests/tools/server_process.h"

using namespace ftptest;

namespace {

bool FileExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// What a file holds, read through one descriptor: whatever takes its name meanwhile, this is
// one file's content. false when nothing is there.
bool ReadOpened(const std::string& path, std::string* content) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  content->clear();
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) content->append(buffer, static_cast<size_t>(n));
  close(fd);
  return true;
}

// Polls a path until told to stop, as a partner's job does: every file found there is read
// and must be one of the two files that may be there, whole.
class Poller {
 public:
  Poller(std::string path, const std::string& first, const std::string& second)
      : path_(std::move(path)), first_(first), second_(second), thread_([this] { Run(); }) {}
  ~Poller() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  size_t looks() const { return looks_; }
  const std::vector<std::string>& partial() const { return partial_; }
  size_t wholeSeen() const { return whole_; }

 private:
  void Run() {
    std::string seen;
    while (!stop_) {
      ++looks_;
      if (ReadOpened(path_, &seen)) {
        if (seen == first_ || seen == second_) {
          ++whole_;
        } else if (partial_.size() < 8) {
          partial_.push_back(std::to_string(seen.size()) + " bytes");
        }
      }
      usleep(200);
    }
  }

  std::string path_;
  const std::string& first_;
  const std::string& second_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> looks_{0};
  size_t whole_ = 0;
  std::vector<std::string> partial_;
  std::thread thread_;
};

class InteropWords : public ::testing::TestWithParam<ServerKind> {
 protected:
  void SetUp() override {
    std::string why = ServerUnavailable(GetParam());
    if (!why.empty()) GTEST_SKIP() << ServerName(GetParam()) << " cannot run here: " << why;
  }
  TempDir root, dir;
};

TEST_P(InteropWords, EveryWordInOneSession) {
  std::unique_ptr<RealServer> server = StartServer(GetParam(), root.path(), RealServerOptions{});
  ASSERT_NE(server->port(), 0) << server->error();
  const std::string prices = RandomBytes(300 * 1024 + 11, 81);
  const std::string first = RandomBytes(2 * 1024 * 1024 + 5, 82);
  const std::string second = RandomBytes(1024 * 1024 + 3, 83);
  server->AddFile("prices.csv", prices);

  // vsftpd serves no SITE command to anonymous users: its refusal ends the run there.
  const bool siteRefused = GetParam() == ServerKind::Vsftpd;
  const std::vector<std::string> commands = {
      "CONN 127.0.0.1:{port}", "USER " + server->user(), "PASS " + server->password(), "TYPE I",
      "MKD out/2027-01-01", "MKD out/2027-01-01", "CWD out",
      "PASV", "STOR \"2027-01-01/night report.csv\" first.bin",
      "PASV", "STOR \"2027-01-01/night report.csv\" second.bin",
      "CWD ..", "PASV", "RETR prices.csv \"got prices.csv\"",
      "RENAME prices.csv \"out/old prices.csv\"", "DELE \"out/old prices.csv\"", "SITE HELP", "QUIT"};
  Scenario scenario;
  scenario.port = server->port();
  scenario.pumpLimitMs = REAL_TIME_ONLY;  // see RealServerScript
  std::string script = RealServerScript(commands);
  scenario.script = script.insert(script.find("[KAVRO]"), "UploadTemp=1\r\nVerify=1\r\n");
  scenario.localFiles = {{"first.bin", first}, {"second.bin", second}};

  Poller poller(root.file("out/2027-01-01/night report.csv"), first, second);
  // Both end before the run's descriptors are counted: the reader's would be taken for its.
  scenario.afterRun = [&] {
    poller.Stop();
    server->Stop();
  };
  ScenarioRun run = RunScenario(dir, scenario);

  ExpectCleanEnd(run);
  size_t done = commands.size() - (siteRefused ? 2 : 0);
  for (size_t n = 1; n <= done; ++n) {
    EXPECT_EQ(run.Status("CommandStatus" + std::to_string(n)), "Success") << n << ": " << commands[n - 1] << "\n"
                                                                          << run.log;
  }
  if (siteRefused) {
    EXPECT_EQ(run.Status("CommandStatus" + std::to_string(done + 1)), "Fail");
    EXPECT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: 550 Permission denied.\r\n"});
  } else {
    EXPECT_EQ(run.Status("ExitCode"), "Success");
    EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
  }
  EXPECT_TRUE(ReadTextFile(root.file("out/2027-01-01/night report.csv")) == second);
  EXPECT_FALSE(FileExists(root.file("out/2027-01-01/.night report.csv.kavro-part")));
  EXPECT_TRUE(run.files["got prices.csv"] == prices);
  EXPECT_FALSE(FileExists(root.file("prices.csv")));
  EXPECT_FALSE(FileExists(root.file("out/old prices.csv")));
  EXPECT_TRUE(run.notices.empty()) << ::testing::PrintToString(run.notices);
  // The reader looked all along, found the name only ever whole, and found it at all.
  EXPECT_TRUE(poller.partial().empty()) << ::testing::PrintToString(poller.partial());
  EXPECT_GE(poller.wholeSeen(), 1u);
  EXPECT_GT(poller.looks(), 10u);
}

// The example script of a nightly job, as shipped, against pure-ftpd (which, as ProFTPD does,
// keeps the session inside its directory: the example names absolute paths).
TEST(InteropNightlyExample, RunsAsWritten) {
  std::string why = ServerUnavailable(ServerKind::PureFtpd);
  if (!why.empty()) GTEST_SKIP() << "pure-ftpd cannot run here: " << why;
  TempDir root, dir;
  std::unique_ptr<RealServer> server = StartServer(ServerKind::PureFtpd, root.path(), RealServerOptions{});
  ASSERT_NE(server->port(), 0) << server->error();
  struct stat owner {};
  ASSERT_EQ(stat(root.path().c_str(), &owner), 0);
  ASSERT_EQ(mkdir(root.file("out").c_str(), 0755), 0);
  ASSERT_EQ(chown(root.file("out").c_str(), owner.st_uid, owner.st_gid), 0);
  const std::string orders = RandomBytes(70 * 1024 + 1, 91);
  const std::string export_ = RandomBytes(90 * 1024 + 2, 92);
  server->AddFile("out/orders.csv", orders);

  std::string script = ReadTextFile(std::string(KAVRO_SOURCE_DIR) + "/examples/nightly.ini");
  auto replace = [&script](const std::string& from, const std::string& to) {
    size_t at = script.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    script.replace(at, from.size(), to);
  };
  replace("CONN ftp.example.com:21", "CONN 127.0.0.1:{port}");
  replace("USER kavro", "USER " + server->user());
  replace("PASS secret", "PASS " + server->password());
  replace("Timeout=120", "Timeout=0");  // see RealServerScript
  Scenario scenario;
  scenario.scriptName = "nightly.ini";
  scenario.port = server->port();
  scenario.pumpLimitMs = REAL_TIME_ONLY;
  scenario.script = script;
  scenario.localFiles["export.csv"] = export_;
  scenario.afterRun = [&] { server->Stop(); };
  ScenarioRun run = RunScenario(dir, scenario);

  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Success") << run.log;
  EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
  EXPECT_TRUE(ReadTextFile(root.file("in/2027-01-01/daily export.csv")) == export_);
  EXPECT_TRUE(run.files["orders.csv"] == orders);
  EXPECT_FALSE(FileExists(root.file("out/orders.csv"))) << "not deleted after its download";
}

INSTANTIATE_TEST_SUITE_P(Each, InteropWords,
                         ::testing::Values(ServerKind::Vsftpd, ServerKind::Proftpd, ServerKind::PureFtpd),
                         [](const ::testing::TestParamInfo<ServerKind>& info) {
                           return info.param == ServerKind::Vsftpd    ? "Vsftpd"
                                  : info.param == ServerKind::Proftpd ? "Proftpd"
                                                                      : "PureFtpd";
                         });

}  // namespace
