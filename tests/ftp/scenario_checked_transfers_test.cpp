// Whole runs of uploads under a temporary name ([Settings] UploadTemp=1) and of sizes checked
// (Verify=1) against the scripted server: the hidden file renamed into place, a server that
// renames over no file, a failed upload's hidden file taken back, what a reader polling the
// directory sees, and sizes that differ either way or cannot be had.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/tools/ftp_server.h"
#include "tests/tools/scenario.h"

using namespace ftptest;

namespace {

std::vector<std::string> Upload(const std::string& line) {
  return {"CONN 127.0.0.1:{port}", "USER kavro", "PASS secret", "TYPE I", "PORT", line, "QUIT"};
}

std::string WithSettings(const std::vector<std::string>& commands, const std::string& settings) {
  std::string script = Script(commands);
  return script.insert(script.find("[KAVRO]"), settings);
}

// What the client sent after its PORT, without the QUIT.
std::vector<std::string> AfterPort(const ScenarioRun& run) {
  std::vector<std::string> sent;
  for (size_t i = 4; i < run.transcript.size(); ++i) {
    if (run.transcript[i] != "QUIT\r\n") sent.push_back(run.transcript[i]);
  }
  return sent;
}

class ScenarioChecked : public ::testing::Test {
 protected:
  ScenarioRun Run(FtpServer& server, const std::vector<std::string>& commands, const std::string& settings) {
    Scenario scenario;
    scenario.script = WithSettings(commands, settings);
    scenario.localFiles["report.csv"] = localFile;
    scenario.localFiles["old.csv"] = "yesterday";
    scenario.cancelAfterMs = cancelAfterMs;
    return RunScenario(dir, scenario, &server);
  }
  TempDir dir;
  int64_t cancelAfterMs = -1;
  const std::string content = RandomBytes(20000, 3);
  std::string localFile = content;  // what report.csv holds
};

// The upload goes to a hidden name beside the target and is renamed over it once complete;
// with Verify its size is checked first. A server that renames over no file has the old one
// deleted first. The upload reads Success only at the end of all of it.
TEST_F(ScenarioChecked, UploadUnderATemporaryName) {
  struct Case {
    const char* name;
    std::string settings;
    bool targetThere;
    bool refuseRenameOver;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"renamed into place", "UploadTemp=1\r\n", false, false,
       {"STOR in/.report.csv.kavro-part\r\n", "RNFR in/.report.csv.kavro-part\r\n", "RNTO in/report.csv\r\n"}},
      {"checked, then renamed", "UploadTemp=1\r\nVerify=1\r\n", true, false,
       {"STOR in/.report.csv.kavro-part\r\n", "SIZE in/.report.csv.kavro-part\r\n",
        "RNFR in/.report.csv.kavro-part\r\n", "RNTO in/report.csv\r\n"}},
      {"a server that renames over no file", "UploadTemp=1\r\n", true, true,
       {"STOR in/.report.csv.kavro-part\r\n", "RNFR in/.report.csv.kavro-part\r\n", "RNTO in/report.csv\r\n",
        "DELE in/report.csv\r\n", "RNFR in/.report.csv.kavro-part\r\n", "RNTO in/report.csv\r\n"}},
      {"checked in place", "Verify=1\r\n", false, false, {"STOR in/report.csv\r\n", "SIZE in/report.csv\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerScript script;
    if (c.targetThere) script.files["in/report.csv"] = "yesterday's";
    script.refuseRenameOver = c.refuseRenameOver;
    FtpServer server(script);
    ScenarioRun run = Run(server, Upload("STOR in/report.csv report.csv"), c.settings);
    ExpectCleanEnd(run);
    EXPECT_EQ(run.Status("ExitCode"), "Success");
    EXPECT_EQ(run.Status("CommandStatus6"), "Success");
    EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
    EXPECT_TRUE(run.notices.empty()) << ::testing::PrintToString(run.notices);
    EXPECT_EQ(AfterPort(run), c.sent);
    std::map<std::string, std::string> uploads = server.Uploads();
    EXPECT_TRUE(uploads["in/report.csv"] == content);
    EXPECT_EQ(uploads.count("in/.report.csv.kavro-part"), 0u);
  }
}

// A reader that polls the directory never sees a part of the file under its name: the name
// appears once, whole. Under the hidden name the file grows, as a real server's does.
TEST_F(ScenarioChecked, APollingReaderNeverSeesAPartUnderTheName) {
  ServerScript script;
  script.visibleUploads = true;
  script.slowChunk = 1024;  // the upload arrives in many pieces, each seen
  script.slowBuffer = 4096;
  FtpServer server(script);
  ScenarioRun run = Run(server, Upload("STOR report.csv report.csv"), "UploadTemp=1\r\n");
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Success");
  size_t hiddenSeen = 0;
  std::vector<int64_t> underTheName;
  for (const auto& [name, size] : server.History()) {
    if (name == "report.csv") underTheName.push_back(size);
    if (name == ".report.csv.kavro-part" && size > 0 && size < static_cast<int64_t>(content.size())) ++hiddenSeen;
  }
  EXPECT_EQ(underTheName, (std::vector<int64_t>{static_cast<int64_t>(content.size())}));
  EXPECT_GT(hiddenSeen, 1u) << "the hidden file was never seen growing";
}

// A failed upload's hidden file is deleted on the way out; when that cannot be done the run
// says so. After the old file was deleted for a rename that then failed, the hidden file is
// the only copy, and stays.
TEST_F(ScenarioChecked, AFailedUploadTakesItsHiddenFileBack) {
  struct Case {
    const char* name;
    std::function<void(ServerScript&)> setUp;
    std::string settings;
    std::string box;
    std::vector<std::string> sent;
    bool hiddenLeft;
    std::vector<std::string> notices;
    int64_t cancelAfterMs = -1;
  };
  const std::string hidden = ".report.csv.kavro-part";
  const std::vector<Case> cases = {
      // Cancel shows no box; the server answers the STOR once its data connection is reset.
      {"cancelled part-way", [](ServerScript& s) { s.stallUploadAfter = 4096; }, "UploadTemp=1\r\n", "",
       {"STOR " + hidden + "\r\n", "DELE " + hidden + "\r\n"}, false, {}, 30000},
      {"the server broke off the upload", [](ServerScript& s) { s.uploadResetAfter = 5000; }, "UploadTemp=1\r\n",
       "426 Connection closed; transfer aborted.\r\n", {"STOR " + hidden + "\r\n", "DELE " + hidden + "\r\n"}, false,
       {}},
      {"its size is not the file's",
       [&](ServerScript& s) { s.sizes[hidden] = 19999; }, "UploadTemp=1\r\nVerify=1\r\n", "Size Mismatch",
       {"STOR " + hidden + "\r\n", "SIZE " + hidden + "\r\n", "DELE " + hidden + "\r\n"}, false, {}},
      {"the hidden file cannot be deleted",
       [](ServerScript& s) {
         s.uploadResetAfter = 5000;
         s.reply["DELE"] = {"550 Permission denied.\r\n"};
       },
       "UploadTemp=1\r\n", "426 Connection closed; transfer aborted.\r\n",
       {"STOR " + hidden + "\r\n", "DELE " + hidden + "\r\n"}, true,
       {"kavro: run.ini: the upload's hidden file " + hidden + " may be left on the server: DELE " + hidden +
        " was answered: 550 Permission denied."}},
      {"the rename over the deleted file fails too",
       [](ServerScript& s) {
         s.files["report.csv"] = "yesterday's";
         s.reply["RNTO"] = {"553 Rename refused.\r\n"};
       },
       "UploadTemp=1\r\n", "553 Rename refused.\r\n",
       {"STOR " + hidden + "\r\n", "RNFR " + hidden + "\r\n", "RNTO report.csv\r\n", "DELE report.csv\r\n",
        "RNFR " + hidden + "\r\n", "RNTO report.csv\r\n"},
       true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerScript script;
    c.setUp(script);
    FtpServer server(script);
    cancelAfterMs = c.cancelAfterMs;
    // Larger than the buffers on the way, so that an upload the server stops reading is still
    // under way when it is cancelled.
    localFile = c.cancelAfterMs >= 0 ? RandomBytes(8 * 1024 * 1024, 4) : content;
    ScenarioRun run = Run(server, Upload("STOR report.csv report.csv"), c.settings);
    ExpectCleanEnd(run);
    EXPECT_EQ(run.Status("ExitCode"), "Failure");
    EXPECT_EQ(run.Status("CommandStatus6"), "Fail");
    if (c.box.empty()) {
      EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
    } else {
      ASSERT_EQ(run.boxes.size(), 1u) << ::testing::PrintToString(run.BoxLines());
      // The reply checker's box holds what it had of the line before, as ever.
      EXPECT_NE(run.boxes[0].text.find(c.box), std::string::npos) << run.boxes[0].text;
    }
    EXPECT_EQ(AfterPort(run), c.sent);
    EXPECT_EQ(server.Uploads().count(hidden), c.hiddenLeft ? 1u : 0u);
    EXPECT_EQ(server.Uploads().count("report.csv"), 0u) << "a failed upload under its name";
    EXPECT_EQ(run.notices, c.notices);
  }
}

// The words of the two failures where what is left matters.
TEST_F(ScenarioChecked, TheWordsSayWhatIsLeft) {
  ServerScript script;
  script.files["report.csv"] = "yesterday's";
  script.reply["RNTO"] = {"553 Rename refused.\r\n"};
  FtpServer server(script);
  ScenarioRun run = Run(server, Upload("STOR report.csv report.csv"), "UploadTemp=1\r\n");
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].context,
            "kavro: run.ini: command 6 of 7 (STOR report.csv report.csv): the old report.csv was deleted first, since "
            "the server would not rename the upload over it, and then the rename failed as well: the upload is left "
            "on the server as .report.csv.kavro-part: 553 Rename refused.");

  ServerScript other;
  other.sizes["report.csv"] = 100;
  FtpServer second(other);
  ScenarioRun mismatch = Run(second, Upload("STOR report.csv report.csv"), "Verify=1\r\n");
  ASSERT_EQ(mismatch.boxes.size(), 1u);
  EXPECT_EQ(mismatch.boxes[0].context,
            "kavro: run.ini: command 6 of 7 (STOR report.csv report.csv): 20000 bytes were sent and the server's SIZE "
            "of report.csv says 100, so the server's file is not the one sent");
}

// Verify=1 before a download: the bytes that arrive must be what SIZE gave, or the old file
// stays; a server that does not answer SIZE fails the check it was asked for.
TEST_F(ScenarioChecked, DownloadsCheckedBySize) {
  struct Case {
    const char* name;
    std::function<void(ServerScript&)> setUp;
    std::string box;  // "" for a success
    std::string words;
  };
  const std::vector<Case> cases = {
      {"the size agrees", [](ServerScript&) {}, "", ""},
      {"fewer bytes than SIZE gave", [](ServerScript& s) { s.sizes["prices.csv"] = 20001; }, "Size Mismatch",
       "the server's SIZE gave 20001 bytes and 20000 arrived, so this is not the server's file; old.csv is left as it "
       "was"},
      {"more bytes than SIZE gave", [](ServerScript& s) { s.sizes["prices.csv"] = 19000; }, "Size Mismatch",
       "the server's SIZE gave 19000 bytes and 20000 arrived, so this is not the server's file; old.csv is left as it "
       "was"},
      {"a server without SIZE", [](ServerScript& s) { s.reply["SIZE"] = {"502 Command not implemented.\r\n"}; },
       "502 Command not implemented.\r\n",
       "the server does not answer SIZE, so the size of prices.csv that [Settings] Verify=1 checks cannot be had: 502 "
       "Command not implemented."},
      {"SIZE refused", [](ServerScript& s) { s.reply["SIZE"] = {"550 SIZE not allowed in ASCII mode.\r\n"}; },
       "550 SIZE not allowed in ASCII mode.\r\n",
       "the server would not give the size of prices.csv, which [Settings] Verify=1 checks: 550 SIZE not allowed in "
       "ASCII mode."},
  };
  // With Retries as well, the SIZE a resumed download asks is the check's: it is asked once.
  for (const char* settings : {"Verify=1\r\n", "Verify=1\r\nRetries=2\r\n"})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + settings);
    ServerScript script;
    script.files["prices.csv"] = content;
    c.setUp(script);
    FtpServer server(script);
    ScenarioRun run = Run(server, Upload("RETR prices.csv old.csv"), settings);
    ExpectCleanEnd(run);
    ASSERT_GE(run.transcript.size(), 5u);
    EXPECT_EQ(run.transcript[4], "SIZE prices.csv\r\n");
    EXPECT_EQ(std::count(run.transcript.begin(), run.transcript.end(), "SIZE prices.csv\r\n"), 1);
    if (c.box.empty()) {
      EXPECT_EQ(run.Status("ExitCode"), "Success");
      EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
      EXPECT_TRUE(run.files["old.csv"] == content);
      continue;
    }
    EXPECT_EQ(run.Status("ExitCode"), "Failure");
    EXPECT_EQ(run.Status("CommandStatus6"), "Fail");
    ASSERT_EQ(run.boxes.size(), 1u) << ::testing::PrintToString(run.BoxLines());
    EXPECT_EQ(run.boxes[0].text, c.box);
    EXPECT_EQ(run.boxes[0].context, "kavro: run.ini: command 6 of 7 (RETR prices.csv old.csv): " + c.words);
    EXPECT_EQ(run.files["old.csv"], "yesterday") << "the old file did not stay";
    std::vector<std::string> names;
    for (const auto& [name, bytes] : run.files) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"old.csv", "report.csv", "run.ini", "run.log"}))
        << "something left beside the old file";
  }
}

// An upload to a server that does not answer SIZE under Verify=1 fails: a check asked for and
// not had is no success.
TEST_F(ScenarioChecked, AnUploadThatCannotBeCheckedFails) {
  ServerScript script;
  script.reply["SIZE"] = {"500 Unknown command.\r\n"};
  FtpServer server(script);
  ScenarioRun run = Run(server, Upload("STOR report.csv report.csv"), "Verify=1\r\n");
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("CommandStatus6"), "Fail");
  ASSERT_EQ(run.boxes.size(), 1u) << ::testing::PrintToString(run.BoxLines());
  EXPECT_EQ(run.boxes[0].text, "500 Unknown command.\r\n");
  EXPECT_EQ(AfterPort(run), (std::vector<std::string>{"STOR report.csv\r\n", "SIZE report.csv\r\n"}));
}

}  // namespace
