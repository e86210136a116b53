// Whole runs with the new command words against real servers on loopback: explicit TLS with
// vsftpd as strict sites run it (TLS required for login and data, data sessions must resume
// the control session) and with pyftpdlib's TLS handler, in passive and in active mode;
// pyftpdlib on ::1 (EPRT and EPSV); plain passive mode.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/pyftpd.h"
#include "tests/tools/scenario.h"
#include "tests/tools/test_certs.h"
#include "tests/tools/tls_peer.h"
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

// A script whose [Settings] also name the test CA.
std::string TrustingTestCa(const std::string& script) {
  std::string text = script;
  text.insert(text.find("[KAVRO]"), "CAFile=" + SharedTestPki().caFile + "\r\n");
  return text;
}

void ExpectSuccess(const ScenarioRun& run, size_t commands) {
  ExpectCleanEnd(run);
  EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
  EXPECT_EQ(run.Status("ExitCode"), "Success");
  for (size_t n = 1; n <= commands; ++n) {
    EXPECT_EQ(run.Status("CommandStatus" + std::to_string(n)), "Success") << n;
  }
}

struct Transfer {
  const char* mode;  // "PASV" or "PORT"
  bool upload;
};
constexpr Transfer kTransfers[] = {{"PASV", false}, {"PASV", true}, {"PORT", false}, {"PORT", true}};

// Runs one transfer of each kind in `transfers` against a server serving `root`: the login
// lines, then the mode line and RETR or STOR, then QUIT; checks the bytes on both sides.
void RunTransfers(const std::vector<std::string>& login, const std::vector<Transfer>& transfers, int port,
                  const TempDir& root, bool tls) {
  int round = 0;
  for (const Transfer& t : transfers) {
    SCOPED_TRACE(std::string(t.mode) + (t.upload ? " upload" : " download"));
    TempDir dir;
    std::string content = RandomBytes(700 * 1024 + 13 * round, 40 + round);
    std::string remote = "net" + std::to_string(round++) + ".bin";
    std::vector<std::string> commands = login;
    commands.push_back(t.mode);
    Scenario scenario;
    scenario.port = port;
    scenario.pumpLimitMs = REAL_TIME_ONLY;  // see RealServerScript
    if (t.upload) {
      scenario.localFiles["up.bin"] = content;
      commands.push_back("STOR " + remote + " up.bin");
    } else {
      WriteFile(root.file(remote), content);
      commands.push_back("RETR " + remote + " down.bin");
    }
    commands.push_back("QUIT");
    scenario.script = RealServerScript(commands);
    if (tls) scenario.script = TrustingTestCa(scenario.script);
    ScenarioRun run = RunScenario(dir, scenario);
    ExpectSuccess(run, commands.size());
    std::string arrived = t.upload ? ReadFile(root.file(remote)) : run.files["down.bin"];
    EXPECT_EQ(arrived.size(), content.size());
    EXPECT_TRUE(arrived == content);
  }
}

class InteropVsftpdTls : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = Vsftpd::Unavailable();
    if (!why.empty()) GTEST_SKIP() << "vsftpd cannot run here: " << why;
    if (!SharedTestPki().error.empty()) GTEST_SKIP() << SharedTestPki().error;
  }
};

TEST_F(InteropVsftpdTls, DownloadAndUploadInPassiveAndActiveModeOverTls) {
  TempDir root;
  Vsftpd::Options options;
  options.tlsCertFile = SharedTestPki().good.certFile;
  options.tlsKeyFile = SharedTestPki().good.keyFile;
  Vsftpd server(root.path(), options);
  ASSERT_NE(server.port(), 0) << server.error();
  RunTransfers({"CONN localhost:{port}", "AUTH TLS", "USER anonymous", "PASS guest@", "PBSZ 0", "PROT P", "TYPE I"},
               {std::begin(kTransfers), std::end(kTransfers)}, server.port(), root, true);
}

TEST_F(InteropVsftpdTls, LoginInClearIsRefusedByTheServer) {
  // The server side of "no fallback": this vsftpd will not take a login in clear, and the run
  // fails with its words.
  TempDir root, dir;
  Vsftpd::Options options;
  options.tlsCertFile = SharedTestPki().good.certFile;
  options.tlsKeyFile = SharedTestPki().good.keyFile;
  Vsftpd server(root.path(), options);
  ASSERT_NE(server.port(), 0) << server.error();
  Scenario scenario;
  scenario.port = server.port();
  scenario.pumpLimitMs = REAL_TIME_ONLY;  // see RealServerScript
  scenario.script = RealServerScript({"CONN localhost:{port}", "USER anonymous", "PASS guest@", "QUIT"});
  ScenarioRun run = RunScenario(dir, scenario);
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Failure");
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].text.substr(0, 4), "530 ");
}

class InteropPyftpdNet : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = PyFtpd::Unavailable();
    if (!why.empty()) GTEST_SKIP() << "pyftpdlib cannot run here: " << why;
  }
};

TEST_F(InteropPyftpdNet, TlsHandlerDownloadAndUploadInPassiveAndActiveMode) {
  std::string why = PyFtpd::TlsUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  if (!SharedTestPki().error.empty()) GTEST_SKIP() << SharedTestPki().error;
  TempDir root;
  PyFtpd::Options options;
  options.tlsCertFile = SharedTestPki().good.certFile;
  options.tlsKeyFile = SharedTestPki().good.keyFile;
  PyFtpd server(root.path(), options);
  ASSERT_NE(server.port(), 0) << server.error();
  RunTransfers({"CONN 127.0.0.1:{port}", "AUTH TLS", "USER kavro", "PASS secret", "PBSZ 0", "PROT P", "TYPE I"},
               {std::begin(kTransfers), std::end(kTransfers)}, server.port(), root, true);
}

TEST_F(InteropPyftpdNet, Ipv6WithEprtAndEpsv) {
  if (!Ipv6Unavailable().empty()) GTEST_SKIP() << Ipv6Unavailable();
  TempDir root;
  PyFtpd::Options options;
  options.ipv6 = true;
  PyFtpd server(root.path(), options);
  ASSERT_NE(server.port(), 0) << server.error();
  RunTransfers({"CONN [::1]:{port}", "USER kavro", "PASS secret", "TYPE I"},
               {std::begin(kTransfers), std::end(kTransfers)}, server.port(), root, false);
}

TEST_F(InteropPyftpdNet, TlsOverIpv6CheckedByAddress) {
  // The certificate names ::1 among its IP addresses; EPSV and EPRT carry TLS data.
  std::string why = PyFtpd::TlsUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  if (!Ipv6Unavailable().empty()) GTEST_SKIP() << Ipv6Unavailable();
  if (!SharedTestPki().error.empty()) GTEST_SKIP() << SharedTestPki().error;
  TempDir root;
  PyFtpd::Options options;
  options.ipv6 = true;
  options.tlsCertFile = SharedTestPki().good.certFile;
  options.tlsKeyFile = SharedTestPki().good.keyFile;
  PyFtpd server(root.path(), options);
  ASSERT_NE(server.port(), 0) << server.error();
  RunTransfers({"CONN [::1]:{port}", "AUTH TLS", "USER kavro", "PASS secret", "PBSZ 0", "PROT P", "TYPE I"},
               {{"PASV", false}, {"PORT", true}}, server.port(), root, true);
}

TEST_F(InteropPyftpdNet, PlainPassiveMode) {
  TempDir root;
  PyFtpd server(root.path());
  ASSERT_NE(server.port(), 0) << server.error();
  RunTransfers({"CONN 127.0.0.1:{port}", "USER kavro", "PASS secret", "TYPE I"}, {{"PASV", false}, {"PASV", true}},
               server.port(), root, false);
}

}  // namespace
