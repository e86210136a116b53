// Whole runs with FTPS (TLS from the first byte) against a local implicit-TLS server: the
// certificate is checked as for AUTH TLS before anything is sent, the greeting and every reply
// come over TLS, data connections resume the control connection's session, and an AUTH TLS
// after FTPS is refused before it goes out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/tools/ftp_server.h"
#include "tests/tools/scenario.h"
#include "tests/tools/server_process.h"
#include "tests/tools/test_certs.h"
#include "tests/tools/tls_peer.h"

using namespace ftptest;

namespace {

std::string WithSettings(std::string script, const std::vector<std::string>& settings) {
  std::string extra;
  for (const std::string& line : settings) extra += line + "\r\n";
  return script.insert(script.find("[KAVRO]"), extra);
}

TlsPeerScript ImplicitServer(const TestCert& cert) {
  TlsPeerScript script;
  script.certFile = cert.certFile;
  script.keyFile = cert.keyFile;
  script.ftp = true;
  script.implicitTls = true;
  return script;
}

class ScenarioFtps : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SharedTestPki().error.empty()) GTEST_SKIP() << SharedTestPki().error;
  }
  TempDir dir;
};

// Three data connections, passive and active, an upload between two downloads: each resumes
// the control connection's session, and the bytes arrive whole. The password is the netrc's
// entry for the FTPS line's host.
TEST_F(ScenarioFtps, TransfersOverImplicitTlsResumeTheControlConnectionsSession) {
  const TestPki& pki = SharedTestPki();
  const std::string first = RandomBytes(200 * 1024 + 7, 71);
  const std::string second = RandomBytes(150 * 1024 + 3, 72);
  TlsPeerScript script = ImplicitServer(pki.good);
  script.files["first.bin"] = first;
  TlsPeer peer(script);
  ASSERT_EQ(peer.error(), "");
  Scenario scenario;
  scenario.port = peer.port();
  scenario.pumpLimitMs = REAL_TIME_ONLY;  // a server of its own thread, as a real one
  scenario.localFiles["up.bin"] = second;
  const std::vector<std::string> commands = {
      "FTPS localhost:{port}", "USER kavro", "PASS", "PBSZ 0", "PROT P", "TYPE I", "PASV",
      "RETR first.bin down1.bin", "PORT", "STOR second.bin up.bin", "PASV", "RETR first.bin down2.bin", "QUIT"};
  scenario.script = WithSettings(RealServerScript(commands, 1), {"CAFile=" + pki.caFile, "Netrc=ftps.netrc"});
  scenario.afterRun = [&peer] { peer.Stop(); };
  WriteTextFile(dir.file("ftps.netrc"),
                "machine other login kavro password no\nmachine localhost login kavro password secret\n", 0600);
  ScenarioRun run = RunScenario(dir, scenario);
  ExpectCleanEnd(run);
  EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
  EXPECT_EQ(run.Status("ExitCode"), "Success");
  for (size_t n = 1; n <= commands.size(); ++n) {
    EXPECT_EQ(run.Status("CommandStatus" + std::to_string(n)), "Success") << commands[n - 1];
  }
  EXPECT_TRUE(run.files["down1.bin"] == first);
  EXPECT_TRUE(run.files["down2.bin"] == first);
  // The greeting came over TLS, and so did every reply; the step has a trace line of its own,
  // which comes once the handshake is done, before the greeting is read.
  EXPECT_EQ(WithoutTraces(run.log).rfind("220 KAVRO implicit TLS test server ready.\r\n", 0), 0u) << run.log;
  std::vector<std::string> traces = TraceLines(run.log);
  auto step = std::find(traces.begin(), traces.end(), "WM_TIMER FTPS");
  EXPECT_LT(step, std::find(traces.begin(), traces.end(), "CONTROL FD_READ Start")) << run.log;
  auto seen = peer.Connections();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].error, "");
  EXPECT_EQ(seen[0].clearLines, "") << "nothing went out in clear";
  EXPECT_TRUE(seen[0].upload == second) << seen[0].upload.size() << " of " << second.size();
  EXPECT_EQ(seen[0].dataResumed, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(seen[0].received.rfind("USER kavro\r\nPASS secret\r\nPBSZ 0\r\n", 0), 0u) << seen[0].received;
}

// A certificate that does not pass ends the run at FTPS: no line at all goes out, USER least.
TEST_F(ScenarioFtps, TheServersCertificateDecidesBeforeUser) {
  const TestPki& pki = SharedTestPki();
  struct Case {
    const char* what;
    const TestCert* cert;
    std::string conn;
    std::vector<std::string> settings;
    std::string box;  // "" when the run succeeds
  };
  const Case cases[] = {
      {"trusted through CAFile, checked by address", &pki.good, "FTPS 127.0.0.1:{port}", {"CAFile=" + pki.caFile}, ""},
      {"pinned", &pki.unknownCa, "FTPS localhost:{port}", {"Fingerprint=" + pki.unknownCa.fingerprint}, ""},
      {"the system's CAs only", &pki.good, "FTPS localhost:{port}", {}, "TLS Error: unknown CA"},
      {"another name", &pki.otherName, "FTPS localhost:{port}", {"CAFile=" + pki.caFile},
       "TLS Error: name does not match"},
      {"expired", &pki.expired, "FTPS localhost:{port}", {"CAFile=" + pki.caFile},
       "TLS Error: certificate has expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TlsPeer peer(ImplicitServer(*c.cert));
    ASSERT_EQ(peer.error(), "");
    Scenario scenario;
    scenario.port = peer.port();
    scenario.script = WithSettings(Script({c.conn, "USER kavro", "PASS secret", "QUIT"}), c.settings);
    scenario.afterRun = [&peer] { peer.Stop(); };
    ScenarioRun run = RunScenario(dir, scenario);
    ExpectCleanEnd(run);
    auto seen = peer.Connections();
    ASSERT_EQ(seen.size(), 1u);
    if (c.box.empty()) {
      EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
      EXPECT_EQ(run.Status("ExitCode"), "Success");
      EXPECT_EQ(seen[0].received, "USER kavro\r\nPASS secret\r\nQUIT\r\n");
      continue;
    }
    EXPECT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: " + c.box});
    EXPECT_EQ(run.Status("CommandStatus1"), "Fail");
    EXPECT_EQ(run.Status("CommandStatus2"), "(missing)");
    EXPECT_EQ(run.Status("ExitCode"), "Failure");
    EXPECT_EQ(seen[0].received, "") << "no line, and so no password, went out";
  }
}

TEST_F(ScenarioFtps, AuthTlsAfterFtpsIsRefusedBeforeItGoesOut) {
  const TestPki& pki = SharedTestPki();
  TlsPeer peer(ImplicitServer(pki.good));
  ASSERT_EQ(peer.error(), "");
  Scenario scenario;
  scenario.port = peer.port();
  scenario.script = WithSettings(Script({"FTPS localhost:{port}", "AUTH TLS", "USER kavro", "PASS secret", "QUIT"}),
                                 {"CAFile=" + pki.caFile});
  scenario.afterRun = [&peer] { peer.Stop(); };
  ScenarioRun run = RunScenario(dir, scenario);
  ExpectCleanEnd(run);
  EXPECT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: SendAuth() Error"});
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].context,
            "kavro: run.ini: command 2 of 5 (AUTH TLS): already protected: FTPS made the control connection TLS from "
            "its first byte, so AUTH TLS has nothing to start (leave it out after FTPS)");
  EXPECT_EQ(run.Status("CommandStatus1"), "Success");
  EXPECT_EQ(run.Status("CommandStatus2"), "Fail");
  EXPECT_EQ(run.Status("ExitCode"), "Failure");
  auto seen = peer.Connections();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].received, "") << "AUTH went out";
}

// A server that takes the connection and never answers the handshake is given up after
// Timeout, as any silent server is.
TEST_F(ScenarioFtps, ASilentHandshakeEndsAtTheTimeout) {
  TlsPeerScript script = ImplicitServer(SharedTestPki().good);
  script.silent = true;
  TlsPeer peer(script);
  ASSERT_EQ(peer.error(), "");
  Scenario scenario;
  scenario.port = peer.port();
  scenario.script = WithSettings(Script({"FTPS localhost:{port}", "USER kavro", "PASS secret", "QUIT"}),
                                 {"Timeout=30", "CAFile=" + SharedTestPki().caFile});
  scenario.afterRun = [&peer] { peer.Stop(); };
  ScenarioRun run = RunScenario(dir, scenario);
  ExpectCleanEnd(run);
  EXPECT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: Server Timeout"});
  EXPECT_EQ(run.Status("CommandStatus1"), "Fail");
  EXPECT_EQ(run.Status("CommandStatus2"), "(missing)");
  EXPECT_EQ(run.Status("ExitCode"), "Failure");
  EXPECT_GE(run.pumpMs, 30000);
}

// A server that greets in clear (one that wants CONN and AUTH TLS) fails the handshake, and
// nothing is sent; the words say what FTPS expects.
TEST_F(ScenarioFtps, AServerThatGreetsInClearFailsTheHandshake) {
  FtpServer server(ServerScript{});
  Scenario scenario;
  scenario.script = Script({"FTPS 127.0.0.1:{port}", "USER kavro", "PASS secret", "QUIT"});
  ScenarioRun run = RunScenario(dir, scenario, &server);
  ExpectCleanEnd(run);
  // The server took our ClientHello for lines; no command went out.
  for (const std::string& line : run.transcript) {
    EXPECT_EQ(line.find("USER"), std::string::npos);
    EXPECT_EQ(line.find("PASS"), std::string::npos);
  }
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].text.rfind("TLS Error: ", 0), 0u) << run.boxes[0].text;
  EXPECT_NE(run.boxes[0].context.find("(FTPS speaks TLS from the first byte, as servers on port 990 do; a server "
                                      "that greets in clear text wants CONN and AUTH TLS)"),
            std::string::npos)
      << run.boxes[0].context;
  EXPECT_EQ(run.Status("CommandStatus1"), "Fail");
  EXPECT_EQ(run.Status("ExitCode"), "Failure");
}

}  // namespace
