// A download from a real vsftpd whose data connection a middlebox cuts part-way (our own proxy
// on loopback, between KAVRO and vsftpd): with Retries the run connects again, vsftpd takes
// REST for the bytes kept, and the file arrives whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tools/cutting_proxy.h"
#include "tests/tools/scenario.h"
#include "tests/tools/vsftpd.h"

using namespace ftptest;

namespace {

TEST(InteropResume, ADataConnectionCutPartWayIsResumedFromVsftpd) {
  std::string unavailable = Vsftpd::Unavailable();
  if (!unavailable.empty()) GTEST_SKIP() << "vsftpd cannot run here: " << unavailable;
  TempDir root;
  Vsftpd server(root.path());
  ASSERT_NE(server.port(), 0) << server.error();
  const std::string content = RandomBytes(3 * 1024 * 1024 + 77, 91);
  server.AddFile("big.bin", content);
  CuttingProxyScript cut;
  cut.serverPort = static_cast<uint16_t>(server.port());
  cut.cutAfter = 1024 * 1024;
  CuttingProxy proxy(cut);

  TempDir dir;
  Scenario scenario;
  scenario.port = proxy.port();
  scenario.pumpLimitMs = REAL_TIME_ONLY;  // see RealServerScript
  std::string script = RealServerScript({"CONN 127.0.0.1:{port}", "USER anonymous", "PASS guest@example.org", "TYPE I",
                                         "PASV", "RETR big.bin big.local", "QUIT"});
  scenario.script = script.replace(script.find("[KAVRO]"), 7, "Retries=2\r\nRetryWait=1\r\n[KAVRO]");
  scenario.afterRun = [&proxy] { proxy.Stop(); };
  ScenarioRun run = RunScenario(dir, scenario);
  ExpectCleanEnd(run);
  EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
  EXPECT_EQ(run.Status("ExitCode"), "Success");
  EXPECT_EQ(proxy.Cuts(), 1);
  EXPECT_TRUE(run.files["big.local"] == content) << run.files["big.local"].size() << " of " << content.size();
  ASSERT_EQ(run.notices.size(), 1u);
  EXPECT_TRUE(run.notices[0].ends_with("; retry 1 of 2 in 1 s")) << run.notices[0];

  // The retry asked REST for what it kept, something short of the whole, and vsftpd took it.
  std::vector<std::string> lines = proxy.Transcript();
  auto rest = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("REST ", 0) == 0; });
  ASSERT_NE(rest, lines.end()) << ::testing::PrintToString(lines);
  long long kept = std::stoll(rest->substr(5));
  EXPECT_GT(kept, 0);
  EXPECT_LE(kept, 1024 * 1024);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "SIZE big.bin\r\n"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "MDTM big.bin\r\n"), 2);
  EXPECT_NE(run.log.find("350 Restart position accepted (" + std::to_string(kept) + ")."), std::string::npos) << run.log;
}

}  // namespace
