// Explicit TLS against ProFTPD (mod_tls as it comes: every data connection must resume the
// control connection's session), pure-ftpd (TLS required, -Y 2) and vsftpd (require_ssl_reuse),
// and implicit TLS (FTPS) against vsftpd (implicit_ssl), each with its TLS version pinned to
// 1.2 and to 1.3, in passive and in active mode: one session of three data connections, an
// upload between two downloads, every byte compared. A certificate that fails its check ends
// an FTPS run before USER.
//
// What the servers do with TLS 1.3 sessions: ProFTPD hands out two tickets on the control
// connection (for 4.4 hours) and one more on each data connection that resumed one, all marked
// as the control connection's, and refuses a data connection that resumed none of them;
// pure-ftpd hands out none, so each data connection makes a full handshake; vsftpd hands out
// two (for a week) and refuses a data connection that resumed nothing. Every data connection
// is offered the control connection's newest ticket; tickets that come on data connections
// are not kept.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/tools/proftpd.h"
#include "tests/tools/real_server.h"
#include "tests/tools/scenario.h"
#include "tests/tools/server_process.h"
#include "tests/tools/test_certs.h"
#include "tests/tools/tls_probe.h"
#include "tests/tools/vsftpd.h"

using namespace ftptest;

namespace {

using Case = std::tuple<ServerKind, TlsVersion, std::string>;  // the mode line: PASV or PORT

const char* VersionName(TlsVersion version) { return version == TlsVersion::Tls12 ? "TLSv1.2" : "TLSv1.3"; }

int OpenSslVersion(TlsVersion version) { return version == TlsVersion::Tls12 ? TLS1_2_VERSION : TLS1_3_VERSION; }

TlsVersion Other(TlsVersion version) { return version == TlsVersion::Tls12 ? TlsVersion::Tls13 : TlsVersion::Tls12; }

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class InteropTlsMatrix : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    std::string why = ServerUnavailable(kind());
    if (!why.empty()) GTEST_SKIP() << ServerName(kind()) << " cannot run here: " << why;
    if (!SharedTestPki().error.empty()) GTEST_SKIP() << SharedTestPki().error;
  }
  ServerKind kind() const { return std::get<0>(GetParam()); }
  TlsVersion version() const { return std::get<1>(GetParam()); }
  std::string mode() const { return std::get<2>(GetParam()); }
};

// The version is the server's own doing: it agrees to this one and refuses the other.
void ExpectVersionPinned(const RealServer& server, TlsVersion version, bool implicit) {
  TlsProbeResult agreed = ProbeTls(false, server.port(), implicit);
  EXPECT_EQ(agreed.version, VersionName(version)) << agreed.error;
  TlsProbeResult other = ProbeTls(false, server.port(), implicit, OpenSslVersion(Other(version)));
  EXPECT_FALSE(other.error.empty()) << "agreed to " << other.version << "\n" << server.config();
}

// One session that begins with `opening` (the connection and its TLS) and logs in, then moves
// a download, an upload and a download in `mode`, every command Success, every byte whole.
void ExpectDownloadUploadDownload(RealServer& server, const TempDir& root, const std::vector<std::string>& opening,
                                  const std::string& mode, const std::string& trust) {
  TempDir dir;
  const std::string first = RandomBytes(700 * 1024 + 17, 61);
  const std::string second = RandomBytes(500 * 1024 + 3, 62);
  server.AddFile("first.bin", first);
  Scenario scenario;
  scenario.port = server.port();
  scenario.pumpLimitMs = REAL_TIME_ONLY;  // see RealServerScript
  scenario.localFiles["up.bin"] = second;
  std::vector<std::string> commands = opening;
  for (const std::string& line :
       {"USER " + server.user(), "PASS " + server.password(), std::string("PBSZ 0"), std::string("PROT P"),
        std::string("TYPE I"), mode, std::string("RETR first.bin down1.bin"), mode,
        std::string("STOR second.bin up.bin"), mode, std::string("RETR second.bin down2.bin"), std::string("QUIT")}) {
    commands.push_back(line);
  }
  std::string script = RealServerScript(commands);
  scenario.script = script.insert(script.find("[KAVRO]"), trust + "\r\n");
  ScenarioRun run = RunScenario(dir, scenario);
  server.Stop();

  ExpectCleanEnd(run);
  EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
  EXPECT_EQ(run.Status("ExitCode"), "Success") << run.log;
  for (size_t n = 1; n <= commands.size(); ++n) {
    EXPECT_EQ(run.Status("CommandStatus" + std::to_string(n)), "Success") << n << ": " << commands[n - 1];
  }
  EXPECT_EQ(run.files["down1.bin"].size(), first.size());
  EXPECT_TRUE(run.files["down1.bin"] == first);
  std::string stored = ReadTextFile(root.file("second.bin"));
  EXPECT_EQ(stored.size(), second.size());
  EXPECT_TRUE(stored == second);
  EXPECT_TRUE(run.files["down2.bin"] == second);
}

TEST_P(InteropTlsMatrix, DownloadUploadDownloadInOneSession) {
  TempDir root;
  RealServerOptions options;
  options.tlsCertFile = SharedTestPki().good.certFile;
  options.tlsKeyFile = SharedTestPki().good.keyFile;
  options.tlsVersion = version();
  std::unique_ptr<RealServer> server = StartServer(kind(), root.path(), options);
  ASSERT_NE(server->port(), 0) << server->error();
  ExpectVersionPinned(*server, version(), false);
  // ProFTPD trusted through the test CA, the others pinned by their certificate.
  std::string trust = kind() == ServerKind::Proftpd ? "CAFile=" + SharedTestPki().caFile
                                                    : "Fingerprint=" + SharedTestPki().good.fingerprint;
  ExpectDownloadUploadDownload(*server, root, {"CONN localhost:{port}", "AUTH TLS"}, mode(), trust);
  if (kind() == ServerKind::Proftpd) {
    // It says so for every data connection it took, and refuses any other.
    std::string log = static_cast<Proftpd&>(*server).tlsLog();
    EXPECT_EQ(Count(log, "client reused TLS session for data connection"), 3u) << log;
  }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  const ServerKind kind = std::get<0>(info.param);
  std::string server = kind == ServerKind::Proftpd ? "Proftpd" : kind == ServerKind::Vsftpd ? "Vsftpd" : "PureFtpd";
  std::string version = std::get<1>(info.param) == TlsVersion::Tls12 ? "Tls12" : "Tls13";
  return server + "_" + version + "_" + (std::get<2>(info.param) == "PASV" ? "Passive" : "Active");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, InteropTlsMatrix,
    ::testing::Combine(::testing::Values(ServerKind::Proftpd, ServerKind::PureFtpd, ServerKind::Vsftpd),
                       ::testing::Values(TlsVersion::Tls12, TlsVersion::Tls13),
                       ::testing::Values(std::string("PASV"), std::string("PORT"))),
    CaseName);

// ---- Implicit TLS (FTPS) against vsftpd -------------------------------------------------------

using ImplicitCase = std::tuple<TlsVersion, std::string>;  // the mode line: PASV or PORT

class InteropImplicitTls : public ::testing::TestWithParam<ImplicitCase> {
 protected:
  void SetUp() override {
    std::string why = Vsftpd::Unavailable();
    if (!why.empty()) GTEST_SKIP() << "vsftpd cannot run here: " << why;
    if (!SharedTestPki().error.empty()) GTEST_SKIP() << SharedTestPki().error;
  }
};

// vsftpd greeting inside TLS on a port of its own, as servers on port 990 do.
std::unique_ptr<Vsftpd> ImplicitVsftpd(const TempDir& root, const TestCert& cert, TlsVersion version) {
  Vsftpd::Options options;
  options.tlsCertFile = cert.certFile;
  options.tlsKeyFile = cert.keyFile;
  options.tlsVersion = version;
  options.implicitTls = true;
  return std::make_unique<Vsftpd>(root.path(), options);
}

TEST_P(InteropImplicitTls, DownloadUploadDownloadInOneSession) {
  const TlsVersion version = std::get<0>(GetParam());
  TempDir root;
  std::unique_ptr<Vsftpd> server = ImplicitVsftpd(root, SharedTestPki().good, version);
  ASSERT_NE(server->port(), 0) << server->error();
  ExpectVersionPinned(*server, version, true);
  // Trusted through the test CA, and the name checked.
  ExpectDownloadUploadDownload(*server, root, {"FTPS localhost:{port}"}, std::get<1>(GetParam()),
                               "CAFile=" + SharedTestPki().caFile);
}

INSTANTIATE_TEST_SUITE_P(Vsftpd, InteropImplicitTls,
                         ::testing::Combine(::testing::Values(TlsVersion::Tls12, TlsVersion::Tls13),
                                            ::testing::Values(std::string("PASV"), std::string("PORT"))),
                         [](const ::testing::TestParamInfo<ImplicitCase>& info) {
                           return std::string(std::get<0>(info.param) == TlsVersion::Tls12 ? "Tls12" : "Tls13") +
                                  "_" + (std::get<1>(info.param) == "PASV" ? "Passive" : "Active");
                         });

// A certificate that fails its check ends the run at FTPS, before USER.
TEST_F(InteropImplicitTls, AnExpiredCertificateEndsTheRunBeforeUser) {
  TempDir root, dir;
  std::unique_ptr<Vsftpd> server = ImplicitVsftpd(root, SharedTestPki().expired, TlsVersion::Any);
  ASSERT_NE(server->port(), 0) << server->error();
  Scenario scenario;
  scenario.port = server->port();
  scenario.pumpLimitMs = REAL_TIME_ONLY;
  std::string script = RealServerScript({"FTPS localhost:{port}", "USER anonymous", "PASS guest@example.org", "QUIT"});
  scenario.script = script.insert(script.find("[KAVRO]"), "CAFile=" + SharedTestPki().caFile + "\r\n");
  ScenarioRun run = RunScenario(dir, scenario);
  server->Stop();
  ExpectCleanEnd(run);
  EXPECT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: TLS Error: certificate has expired"});
  EXPECT_EQ(run.Status("CommandStatus1"), "Fail");
  EXPECT_EQ(run.Status("CommandStatus2"), "(missing)") << "USER was started";
  EXPECT_EQ(run.Status("ExitCode"), "Failure");
}

}  // namespace
