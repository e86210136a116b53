// Downloads over TLS whose data connection the server ends with a TCP close and no
// close_notify, as IIS does: refused by default, since nobody can tell them from downloads cut
// short; with [Settings] TlsCloseNotify=0 counted when they reach exactly the size the 150
// reply announced, and refused all the same without a size or at any other one. A refused
// download leaves the old file as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/scenario.h"
#include "tests/tools/test_certs.h"
#include "tests/tools/tls_peer.h"

using namespace ftptest;

namespace {

TEST(ScenarioCloseNotify, ADownloadWithoutCloseNotifyCountsOnlyAtExactlyTheAnnouncedSize) {
  if (!SharedTestPki().error.empty()) GTEST_SKIP() << SharedTestPki().error;
  const TestPki& pki = SharedTestPki();
  const std::string content = RandomBytes(90 * 1024 + 11, 81);
  const int64_t size = static_cast<int64_t>(content.size());
  struct Case {
    const char* what;
    std::string setting;  // "" for none
    bool closeNotify;
    bool announce;
    int64_t announced;  // -1: the file's size
    std::string words;  // "": the download counts
  };
  const Case cases[] = {
      {"by default", "", false, true, -1,
       "the server ended the data connection without TLS close_notify, so the download cannot be told from one cut "
       "short; down.bin is left as it was ([Settings] TlsCloseNotify=0 accepts such an end when the download reaches "
       "exactly the size announced before it)"},
      {"at the announced size", "TlsCloseNotify=0", false, true, -1, ""},
      {"without an announced size", "TlsCloseNotify=0", false, false, -1,
       "the server ended the data connection without TLS close_notify and announced no size, so the download cannot "
       "be told from one cut short ([Settings] TlsCloseNotify=0 needs a known size); down.bin is left as it was"},
      {"short of the announced size", "TlsCloseNotify=0", false, true, size + 100,
       "the server ended the data connection without TLS close_notify after " + std::to_string(size) + " bytes, and " +
           std::to_string(size + 100) + " were announced, so the file is not whole; down.bin is left as it was"},
      {"past the announced size", "TlsCloseNotify=0", false, true, size - 100, "without TLS close_notify after "},
      {"a value that is no number keeps the default", "TlsCloseNotify=off", false, true, -1,
       "([Settings] TlsCloseNotify=0 accepts such an end"},
      {"with close_notify the size is not needed", "TlsCloseNotify=0", true, false, -1, ""},
      {"SIZE's answer, with Verify, is a known size", "TlsCloseNotify=0\r\nVerify=1", false, false, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TlsPeerScript script;
    script.certFile = pki.good.certFile;
    script.keyFile = pki.good.keyFile;
    script.ftp = true;
    script.implicitTls = true;
    script.files["file.bin"] = content;
    script.announceSize = c.announce;
    script.announcedSize = c.announced;
    script.dataCloseNotify = c.closeNotify;
    TlsPeer peer(script);
    ASSERT_EQ(peer.error(), "");
    Scenario scenario;
    scenario.port = peer.port();
    scenario.pumpLimitMs = REAL_TIME_ONLY;  // a server of its own thread, as a real one
    scenario.localFiles["down.bin"] = "yesterday's file";
    std::string text = RealServerScript({"FTPS localhost:{port}", "USER kavro", "PASS secret", "PBSZ 0", "PROT P",
                                         "TYPE I", "PASV", "RETR file.bin down.bin", "QUIT"},
                                        1);
    std::string settings = "CAFile=" + pki.caFile + "\r\n" + (c.setting.empty() ? "" : c.setting + "\r\n");
    scenario.script = text.insert(text.find("[KAVRO]"), settings);
    scenario.afterRun = [&peer] { peer.Stop(); };
    ScenarioRun run = RunScenario(dir, scenario);
    ExpectCleanEnd(run);
    bool bareAccepted = !c.closeNotify && c.setting.starts_with("TlsCloseNotify=0");
    EXPECT_EQ(run.log.find("DATA FD_CLOSE TlsCloseNotify=0\r\n") != std::string::npos, bareAccepted) << run.log;
    if (c.words.empty()) {
      EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
      EXPECT_EQ(run.Status("CommandStatus8"), "Success");
      EXPECT_EQ(run.Status("ExitCode"), "Success");
      EXPECT_TRUE(run.files["down.bin"] == content) << run.files["down.bin"].size() << " of " << content.size();
      continue;
    }
    EXPECT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: Receive Error"});
    if (!run.boxes.empty()) {
      EXPECT_NE(run.boxes[0].context.find(c.words), std::string::npos) << run.boxes[0].context;
    }
    EXPECT_EQ(run.Status("CommandStatus8"), "Fail");
    EXPECT_EQ(run.Status("ExitCode"), "Failure");
    EXPECT_EQ(run.files["down.bin"], "yesterday's file");
  }
}

}  // namespace
