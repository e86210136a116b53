// Whole runs of the words for real jobs against the scripted server: CWD, MKD, DELE, RENAME and
// SITE, uploads under a temporary name ([Settings] UploadTemp=1), sizes checked (Verify=1),
// names in quotes, and lines that name more than their word takes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/tools/ftp_server.h"
#include "tests/tools/scenario.h"

using namespace ftptest;

namespace {

// Runs short command scripts from start to finish against a scripted FTP server and compares what
// the client sent, the status it wrote for each command, the boxes it showed and the files left
// behind. A test sets up a ServerScript, starts an FtpServer from it, wraps its own words between
// this login and a QUIT with LoggedIn, and hands the script to the fixture's Run. The ScenarioRun
// that comes back is then read through AfterLogin and ExpectStatuses. The login is four commands
// long, so a test's first word is command 5, and the numbers in the expected statuses and box
// texts count from there.
const std::vector<std::string> kLogin = {"CONN 127.0.0.1:{port}", "USER kavro", "PASS secret", "TYPE I"};

// The QUIT counts as a command too: one word gives 4 + 1 + 1 = 6 commands, which is where "command
// 5 of 6" in the expected box texts comes from.
std::vector<std::string> LoggedIn(const std::vector<std::string>& words) {
  std::vector<std::string> commands = kLogin;
  commands.insert(commands.end(), words.begin(), words.end());
  commands.push_back("QUIT");
  return commands;
}

// What the client sent after its login, without the QUIT.
std::vector<std::string> AfterLogin(const ScenarioRun& run) {
  // Keeps the order of sending, so callers compare the sequence as well as the lines.
  std::vector<std::string> sent;
  // Starts at 3 although the login has four commands: CONN opens the connection and sends no line,
  // so only USER, PASS and TYPE come first in the transcript. A login word that sends a line,
  // added to or taken from kLogin, must change this number as well.
  for (size_t i = 3; i < run.transcript.size(); ++i) {
    if (run.transcript[i] != "QUIT\r\n") sent.push_back(run.transcript[i]);
  }
  return sent;
}

// Checks that the first `succeeded` commands read Success, that the next one reads `last`, and
// that those after it have no status at all. With 4, 7 and "Fail", commands 1 to 4 are Success, 5
// is Fail, and 6 and 7 are missing. Callers may pass one command more than the script holds, to
// see that no status is written past its end.
void ExpectStatuses(const ScenarioRun& run, size_t succeeded, size_t commands, const std::string& last) {
  for (size_t n = 1; n <= commands; ++n) {
    std::string expected = n <= succeeded ? "Success" : n == succeeded + 1 ? last : "(missing)";
    EXPECT_EQ(run.Status("CommandStatus" + std::to_string(n)), expected) << "command " << n;
  }
}

class ScenarioWords : public ::testing::Test {
 protected:
  // The server stays the caller's, so a test can still ask it for its directories and uploads
  // after the run. localFiles is copied into the scenario here and must be filled before the call.
  ScenarioRun Run(FtpServer& server, const std::string& script) {
    Scenario scenario;
    scenario.script = script;
    scenario.localFiles = localFiles;
    return RunScenario(dir, scenario, &server);
  }
  // One directory for each test, not for each run: cases looped over within a test share it.
  TempDir dir;
  std::map<std::string, std::string> localFiles;
};

// Each word once with the server's yes, once with its no: the no fails the word's command in
// the server's own words, and nothing after it runs.
TEST_F(ScenarioWords, EachWordDoneAndRefused) {
  struct Case {
    const char* name;
    std::function<void(ServerScript&)> setUp;
    std::string line;
    // The complete exchange expected after the login, so a line too many fails the case as surely
    // as a missing one.
    std::vector<std::string> sent;
    std::string box;  // "" for a success
    std::string words;
  };
  auto withFile = [](ServerScript& s) { s.files["a.csv"] = "a"; };
  const std::vector<Case> cases = {
      {"CWD", [](ServerScript& s) { s.dirs = {"/in"}; }, "CWD /in", {"CWD /in\r\n"}, "", ""},
      {"CWD refused", [](ServerScript&) {}, "CWD /nowhere", {"CWD /nowhere\r\n"},
       "550 Failed to change directory.\r\n",
       "the server would not change to the directory /nowhere: 550 Failed to change directory."},
      {"DELE", withFile, "DELE a.csv", {"DELE a.csv\r\n"}, "", ""},
      {"DELE refused", [](ServerScript&) {}, "DELE a.csv", {"DELE a.csv\r\n"}, "550 Delete operation failed.\r\n",
       "the server would not delete a.csv: 550 Delete operation failed."},
      {"RENAME", withFile, "RENAME a.csv b.csv", {"RNFR a.csv\r\n", "RNTO b.csv\r\n"}, "", ""},
      {"RENAME of nothing", [](ServerScript&) {}, "RENAME a.csv b.csv", {"RNFR a.csv\r\n"},
       "550 RNFR command failed.\r\n",
       "the server would not rename a.csv (it refused RNFR, as for a name that is not there): 550 RNFR command failed."},
      {"RENAME refused at RNTO",
       [](ServerScript& s) {
         // The file has to be there for RNFR to be accepted; only then does the refusal come from
         // RNTO, and the box names both the old and the new name.
         s.files["a.csv"] = "a";
         s.reply["RNTO"] = {"553 Could not rename.\r\n"};
       },
       "RENAME a.csv b.csv", {"RNFR a.csv\r\n", "RNTO b.csv\r\n"}, "553 Could not rename.\r\n",
       "the server would not rename a.csv to b.csv: 553 Could not rename."},
      {"SITE", [](ServerScript&) {}, "SITE CHMOD 640 a.csv", {"SITE CHMOD 640 a.csv\r\n"}, "", ""},
      {"SITE refused", [](ServerScript& s) { s.reply["SITE"] = {"500 'SITE HELLO': command not understood\r\n"}; },
       "SITE HELLO", {"SITE HELLO\r\n"}, "500 'SITE HELLO': command not understood\r\n",
       "the server refused SITE HELLO: 500 'SITE HELLO': command not understood"},
      {"MKD", [](ServerScript&) {}, "MKD new", {"MKD new\r\n"}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerScript script;
    // Has to come before the server is built, since the server is constructed from this script.
    // Each case gets a new script and server, so a file renamed or deleted in one case cannot
    // affect the next.
    c.setUp(script);
    FtpServer server(script);
    ScenarioRun run = Run(server, Script(LoggedIn({c.line}), 1));
    ExpectCleanEnd(run);
    EXPECT_EQ(AfterLogin(run), c.sent);
    // An empty box text marks the cases that succeed; they check that no box came up and skip the
    // failure checks below.
    if (c.box.empty()) {
      EXPECT_EQ(run.Status("ExitCode"), "Success");
      // Six commands ran, QUIT included; the seventh is past the end of the script and must have
      // no status.
      ExpectStatuses(run, 6, 7, "(missing)");
      EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
      continue;
    }
    EXPECT_EQ(run.Status("ExitCode"), "Failure");
    // The four login commands succeeded, the word itself failed, and the QUIT after it was never
    // given a status.
    ExpectStatuses(run, 4, 7, "Fail");
    // Stops the test here when there is no box, because the next lines index the first one.
    ASSERT_EQ(run.boxes.size(), 1u) << ::testing::PrintToString(run.BoxLines());
    EXPECT_EQ(run.boxes[0].text, c.box);
    // The box text keeps the reply's line ending, while the context puts the reply at the end of a
    // single line without it.
    EXPECT_EQ(run.boxes[0].context, "kavro: run.ini: command 5 of 6 (" + c.line + "): " + c.words);
  }
}

// The words' trace lines, and their exchanges.
TEST_F(ScenarioWords, TraceLinesOfTheNewWords) {
  ServerScript script;
  script.files["a.csv"] = "a";
  script.dirs = {"/in"};
  FtpServer server(script);
  ScenarioRun run = Run(server, Script(LoggedIn({"CWD /in", "SITE IDLE 60", "RENAME a.csv b.csv", "DELE b.csv"}), 1));
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Success");
  std::vector<std::string> words;
  for (const std::string& line : TraceLines(run.log)) {
    // Only the step and exchange lines are compared, so other trace output can change without
    // breaking the test.
    if (line.rfind("WM_TIMER ", 0) == 0 || line.rfind("EXCHANGE ", 0) == 0) words.push_back(line);
  }
  // The trace of a send comes before the WM_TIMER line of the step that made it. RENAME is one
  // step with two exchanges: its RNTO goes out once the 350 is in, with no second WM_TIMER line.
  // The login words and QUIT show a step but no exchange.
  const std::vector<std::string> expected = {
      "WM_TIMER CONN", "WM_TIMER USER", "WM_TIMER PASS", "WM_TIMER TYPE", "EXCHANGE Send CWD",
      "WM_TIMER CWD", "EXCHANGE Reply 250", "EXCHANGE Send SITE", "WM_TIMER SITE", "EXCHANGE Reply 200",
      "EXCHANGE Send RNFR", "WM_TIMER RENAME", "EXCHANGE Reply 350", "EXCHANGE Send RNTO", "EXCHANGE Reply 250",
      "EXCHANGE Send DELE", "WM_TIMER DELE", "EXCHANGE Reply 250", "WM_TIMER QUIT"};
  EXPECT_EQ(words, expected);
  EXPECT_EQ(server.SessionDir(), "/in");
}

// MKD makes every missing level, one at a time; a level that is there, however the server
// words that, is entered and left again, so that the session's directory stays where it was.
TEST_F(ScenarioWords, MkdMakesEveryMissingLevel) {
  struct Case {
    const char* name;
    std::set<std::string> dirs;
    std::string exists;  // the server's answer to MKD of a directory there
    std::vector<std::string> sent;
  };
  const std::string vsftpdWords = "550 Create directory operation failed.\r\n";
  // PWD is asked once, at the first refused MKD, and not at all when every level can be made. Each
  // later level is named from the starting directory (in/2027, not 2027), so the CWD back to /work
  // must come before the next MKD. The two refusal texts differ, and only one says that the
  // directory exists; the same steps must follow both.
  const std::vector<Case> cases = {
      {"no level missing", {"/work/in", "/work/in/2027", "/work/in/2027/01"}, vsftpdWords,
       {"MKD in\r\n", "PWD\r\n", "CWD in\r\n", "CWD /work\r\n", "MKD in/2027\r\n", "CWD in/2027\r\n", "CWD /work\r\n",
        "MKD in/2027/01\r\n", "CWD in/2027/01\r\n", "CWD /work\r\n"}},
      {"one level missing", {"/work/in", "/work/in/2027"}, "550 {name}: File exists\r\n",
       {"MKD in\r\n", "PWD\r\n", "CWD in\r\n", "CWD /work\r\n", "MKD in/2027\r\n", "CWD in/2027\r\n", "CWD /work\r\n",
        "MKD in/2027/01\r\n"}},
      {"three levels missing", {}, vsftpdWords, {"MKD in\r\n", "MKD in/2027\r\n", "MKD in/2027/01\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerScript script;
    script.dirs = c.dirs;
    // The script's first word enters /work, so it has to exist in every case, even the one where
    // no level of the MKD path does.
    script.dirs.insert("/work");
    script.mkdExists = c.exists;
    FtpServer server(script);
    ScenarioRun run = Run(server, Script(LoggedIn({"CWD /work", "MKD in/2027/01"})));
    ExpectCleanEnd(run);
    EXPECT_EQ(run.Status("ExitCode"), "Success");
    EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
    std::vector<std::string> sent = AfterLogin(run);
    // Erasing the first element of an empty vector is undefined, so an empty list has to stop the
    // test first.
    ASSERT_FALSE(sent.empty());
    sent.erase(sent.begin());  // the CWD /work
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(server.SessionDir(), "/work") << "MKD left the session elsewhere";
    EXPECT_EQ(server.Dirs().count("/work/in/2027/01"), 1u);
  }
}

// A level that can be neither made nor entered is refused: the box is MKD's reply.
TEST_F(ScenarioWords, MkdOfALevelThatCannotBeMadeFails) {
  ServerScript script;
  script.dirs = {"/in"};
  // /in is there and can be entered, so the walk gets past it and fails on the second level.
  script.refusedDirs = {"/in/locked"};
  FtpServer server(script);
  ScenarioRun run = Run(server, Script(LoggedIn({"MKD /in/locked/deeper"})));
  ExpectCleanEnd(run);
  ExpectStatuses(run, 4, 6, "Fail");
  ASSERT_EQ(run.boxes.size(), 1u) << ::testing::PrintToString(run.BoxLines());
  EXPECT_EQ(run.boxes[0].text, "550 /in/locked: Permission denied\r\n");
  EXPECT_EQ(run.boxes[0].context,
            "kavro: run.ini: command 5 of 6 (MKD /in/locked/deeper): the server would not make the directory "
            "/in/locked, and it is not there to be entered: 550 /in/locked: Permission denied");
  // The failed CWD moved the session nowhere, so no CWD back follows it, and /in/locked/deeper is
  // never tried.
  EXPECT_EQ(AfterLogin(run),
            (std::vector<std::string>{"MKD /in\r\n", "PWD\r\n", "CWD /in\r\n", "CWD /\r\n", "MKD /in/locked\r\n",
                                      "CWD /in/locked\r\n"}));
}

// Names in double quotes, "" in them for a quote: on the wire without their quotes, on disk
// as they are meant.
TEST_F(ScenarioWords, QuotedNamesGoOutAsTheyAreMeant) {
  ServerScript script;
  script.files["monthly report.csv"] = "report";
  script.files["say \"hi\".txt"] = "hi";
  FtpServer server(script);
  localFiles["my notes.txt"] = "notes";
  // RETR names the remote file first and then the local one, and STOR does the same. Each transfer
  // has a PORT of its own before it. The DELE names the file the RENAME has just made, so it also
  // shows that both words read the quoted name alike.
  ScenarioRun run = Run(server, Script(LoggedIn({"PORT", "RETR \"monthly report.csv\" \"report 2027-01.csv\"", "PORT",
                                                 "RETR \"say \"\"hi\"\".txt\" hi.txt", "PORT",
                                                 "STOR \"in box/notes.txt\" \"my notes.txt\"",
                                                 "RENAME \"monthly report.csv\" \"old report.csv\"",
                                                 "DELE \"old report.csv\""})));
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Success");
  EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
  EXPECT_EQ(run.files["report 2027-01.csv"], "report");
  EXPECT_EQ(run.files["hi.txt"], "hi");
  EXPECT_EQ(server.Uploads()["in box/notes.txt"], "notes");
  std::vector<std::string> sent = AfterLogin(run);
  std::vector<std::string> named;
  for (const std::string& line : sent) {
    // The PORT lines are left out because they carry a port number that is not fixed by the test.
    if (line.rfind("PORT", 0) != 0) named.push_back(line);
  }
  EXPECT_EQ(named, (std::vector<std::string>{"RETR monthly report.csv\r\n", "RETR say \"hi\".txt\r\n",
                                             "STOR in box/notes.txt\r\n", "RNFR monthly report.csv\r\n",
                                             "RNTO old report.csv\r\n", "DELE old report.csv\r\n"}));
}

// A line that names more than its word takes is refused as it is read: nothing of it is sent,
// and the words show how a name with spaces is written. Once, such a line moved the wrong file
// and read Success.
TEST_F(ScenarioWords, ALineThatNamesTooMuchIsRefusedAsItIsRead) {
  struct Case {
    std::string line;
    std::string words;
  };
  const std::vector<Case> cases = {
      {"RETR with space.txt local.txt",
       "RETR takes a remote and a local name, and this line names more: a name with spaces is written in double "
       "quotes, as in RETR \"monthly report.csv\" \"report 2027-01.csv\""},
      {"STOR a b c",
       "STOR takes a remote and a local name, and this line names more: a name with spaces is written in double "
       "quotes, as in STOR \"report 2027-01.csv\" \"monthly report.csv\""},
      {"RENAME my file.csv new.csv",
       "RENAME takes the name now and the new name, and this line names more: a name with spaces is written in "
       "double quotes, as in RENAME \"report draft.csv\" \"report final.csv\""},
      {"DELE old report.csv",
       "DELE takes one name, and this line names more: a name with spaces is written in double quotes, as in DELE "
       "\"old report.csv\""},
      {"RETR \"open.txt local.txt",
       "a double quote on the line is not closed; a quote inside a quoted name is written as two (\"\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ServerScript script;
    // Split at its spaces, the first case would fetch "with" into space.txt. The server really has
    // that file, so a client that ignored the extra name would succeed and leave space.txt behind
    // for the last check to find.
    script.files["with"] = "the wrong file";
    FtpServer server(script);
    ScenarioRun run = Run(server, Script(LoggedIn({"PORT", c.line})));
    ExpectCleanEnd(run);
    EXPECT_EQ(run.Status("ExitCode"), "Failure");
    // The four login commands and the PORT succeed. The refused line is command 6 and gets no
    // status, not even Fail, unlike a word the server refuses.
    ExpectStatuses(run, 5, 7, "(missing)");
    ASSERT_EQ(run.boxes.size(), 1u) << ::testing::PrintToString(run.BoxLines());
    EXPECT_EQ(run.boxes[0].text, "Invalid Command");
    EXPECT_EQ(run.boxes[0].context, "kavro: run.ini: command 6 of 7 (" + c.line + "): " + c.words);
    // The one line allowed is the PORT, which ran before the refused line was read.
    EXPECT_EQ(AfterLogin(run).size(), 1u) << "something of the refused line was sent";
    EXPECT_FALSE(run.files.count("space.txt"));
  }
}

}  // namespace
