// Whole runs of the words of many files against the scripted server: NLST and LIST saved into
// a file, MGET from MLSD's and from NLST's listing, a pattern that matches nothing ([Settings]
// EmptyOK), a failure part-way, a retry that goes on at the failed file, OnlyNewer,
// DeleteAfterGet, names that must not choose a local path, and quoted patterns.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "resources/ids.h"
#include "tests/tools/ftp_server.h"
#include "tests/tools/scenario.h"

using namespace ftptest;

namespace {

std::vector<std::string> Session(const std::vector<std::string>& words) {
  std::vector<std::string> commands = {"CONN 127.0.0.1:{port}", "USER kavro", "PASS secret", "TYPE I"};
  commands.insert(commands.end(), words.begin(), words.end());
  commands.push_back("QUIT");
  return commands;
}

std::string WithSettings(const std::vector<std::string>& commands, const std::string& settings, int debug = 0) {
  std::string script = Script(commands, debug);
  return script.insert(script.find("[KAVRO]"), settings);
}

// The lines the client sent after its login (TYPE included), without the QUIT.
std::vector<std::string> AfterLogin(const ScenarioRun& run) {
  std::vector<std::string> sent;
  for (size_t i = 3; i < run.transcript.size(); ++i) {
    if (run.transcript[i] != "QUIT\r\n") sent.push_back(run.transcript[i]);
  }
  return sent;
}

// Only the lines that begin with one of the words.
std::vector<std::string> Only(const std::vector<std::string>& lines, const std::vector<std::string>& words) {
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    for (const std::string& word : words) {
      if (line.rfind(word + " ", 0) == 0 || line == word + "\r\n") kept.push_back(line);
    }
  }
  return kept;
}

// Files of the run directory that a download left half-way: hidden new files.
std::vector<std::string> HiddenFiles(const ScenarioRun& run) {
  std::vector<std::string> hidden;
  for (const auto& [name, bytes] : run.files) {
    if (name.find(".kavro-") != std::string::npos) hidden.push_back(name);
  }
  return hidden;
}

// A local file with its modification time, before the run.
void WriteWithTime(const TempDir& dir, const std::string& name, const std::string& bytes, time_t when) {
  dir.write(name, bytes);
  timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir.path() + "/" + name).c_str(), times, 0), 0);
}

time_t ModifiedAt(const TempDir& dir, const std::string& name) {
  struct stat st {};
  return stat((dir.path() + "/" + name).c_str(), &st) == 0 ? st.st_mtime : -1;
}

// The names the server saw deleted.
std::vector<std::string> Deleted(const FtpServer& server) {
  std::vector<std::string> deleted;
  for (const auto& [name, size] : server.History()) {
    if (size < 0) deleted.push_back(name);
  }
  return deleted;
}

class ScenarioManyFiles : public ::testing::Test {
 protected:
  ScenarioRun Run(FtpServer& server, const std::string& script) {
    Scenario scenario;
    scenario.script = script;
    scenario.localFiles = localFiles;
    return RunScenario(dir, scenario, &server);
  }
  TempDir dir;
  std::map<std::string, std::string> localFiles;
};

// NLST and LIST save the listing into a local file, as RETR saves a file.
TEST_F(ScenarioManyFiles, NlstAndListSaveTheListing) {
  ServerScript script;
  script.files["in/a.csv"] = "aaa";
  script.files["in/b.csv"] = "bbbbb";
  FtpServer server(script);
  ScenarioRun run = Run(server, Script(Session({"PASV", "NLST in names.txt", "PORT", "LIST in long.txt"}), 1));
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Success");
  EXPECT_EQ(run.files["names.txt"], "a.csv\r\nb.csv\r\n");
  EXPECT_EQ(run.files["long.txt"],
            "-rw-r--r-- 1 ftp ftp 3 Jan 01 00:00 a.csv\r\n-rw-r--r-- 1 ftp ftp 5 Jan 01 00:00 b.csv\r\n");
  EXPECT_EQ(Only(AfterLogin(run), {"NLST", "LIST"}), (std::vector<std::string>{"NLST in\r\n", "LIST in\r\n"}));
  std::vector<std::string> traces = TraceLines(run.log);
  EXPECT_NE(std::find(traces.begin(), traces.end(), "WM_TIMER NLST"), traces.end()) << ::testing::PrintToString(traces);
  EXPECT_NE(std::find(traces.begin(), traces.end(), "WM_TIMER LIST"), traces.end());
  EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
}

// A refused listing fails its command and leaves the old file as it was.
TEST_F(ScenarioManyFiles, RefusedListingKeepsTheOldFile) {
  ServerScript script;
  script.reply["NLST"] = {"550 No such directory.\r\n"};
  FtpServer server(script);
  localFiles["names.txt"] = "yesterday";
  ScenarioRun run = Run(server, Script(Session({"PASV", "NLST in names.txt"})));
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("CommandStatus6"), "Fail");
  EXPECT_EQ(run.files["names.txt"], "yesterday");
  EXPECT_TRUE(HiddenFiles(run).empty());
}

// MGET from MLSD's listing: the files that match, in name order, each on a new data connection
// of the PORT or PASV line's kind; directories and files that do not match are not fetched.
TEST_F(ScenarioManyFiles, MgetFromMlsd) {
  for (const std::string mode : {"PASV", "PORT"}) {
    SCOPED_TRACE(mode);
    TempDir here;
    ServerScript script;
    script.mlsd = true;
    script.files["in/b.csv"] = RandomBytes(3000, 2);
    script.files["in/a.csv"] = RandomBytes(1000, 1);
    script.files["in/c.txt"] = "not this one";
    script.listedDirs = {"in/d.csv"};
    FtpServer server(script);
    Scenario scenario;
    scenario.script = Script(Session({mode, "MGET in/*.csv ."}), 1);
    ScenarioRun run = RunScenario(here, scenario, &server);
    ExpectCleanEnd(run);
    EXPECT_EQ(run.Status("ExitCode"), "Success");
    EXPECT_EQ(run.Status("CommandStatus6"), "Success") << ::testing::PrintToString(run.BoxLines());
    EXPECT_TRUE(run.files["a.csv"] == script.files["in/a.csv"]);
    EXPECT_TRUE(run.files["b.csv"] == script.files["in/b.csv"]);
    EXPECT_EQ(run.files.count("c.txt"), 0u);
    EXPECT_EQ(run.files.count("d.csv"), 0u);
    std::string data = mode == "PASV" ? "PASV\r\n" : "PORT ";
    std::vector<std::string> sent = AfterLogin(run);
    ASSERT_EQ(sent.size(), 7u) << ::testing::PrintToString(sent);
    EXPECT_EQ(sent[0].substr(0, data.size()), data);  // the line before MGET
    EXPECT_EQ(sent[1], "FEAT\r\n");
    EXPECT_EQ(sent[2], "MLSD in\r\n");
    EXPECT_EQ(sent[3].substr(0, data.size()), data);
    EXPECT_EQ(sent[4], "RETR in/a.csv\r\n");
    EXPECT_EQ(sent[5].substr(0, data.size()), data);
    EXPECT_EQ(sent[6], "RETR in/b.csv\r\n");
    EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
    EXPECT_TRUE(run.notices.empty()) << ::testing::PrintToString(run.notices);
    std::vector<std::string> shown = run.Texts(IDC_SOURCE);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "1 of 2: a.csv"), shown.end()) << ::testing::PrintToString(shown);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "2 of 2: b.csv"), shown.end());
    std::vector<std::string> traces = TraceLines(run.log);
    EXPECT_EQ(std::count(traces.begin(), traces.end(), "MGET File Landed"), 2);
    EXPECT_EQ(std::count(traces.begin(), traces.end(), "WM_TIMER MGET"), 1);
  }
}

// Without MLSD the names come from NLST, with or without their directory; a name the server
// will not send is passed over and named on standard error when it is a directory (it can be
// entered, and the session goes back where it was), and fails the command when it is not.
TEST_F(ScenarioManyFiles, MgetFromNlst) {
  for (bool paths : {false, true}) {
    SCOPED_TRACE(paths ? "NLST gives paths" : "NLST gives names");
    TempDir here;
    ServerScript script;
    script.nlstPaths = paths;
    script.files["in/a.csv"] = "aaa";
    script.files["in/c.csv"] = "ccc";
    script.listedDirs = {"in/b.csv"};
    FtpServer server(script);
    Scenario scenario;
    scenario.script = Script(Session({"PORT", "MGET in/*.csv ."}));
    ScenarioRun run = RunScenario(here, scenario, &server);
    ExpectCleanEnd(run);
    EXPECT_EQ(run.Status("ExitCode"), "Success");
    EXPECT_EQ(run.files["a.csv"], "aaa");
    EXPECT_EQ(run.files["c.csv"], "ccc");
    EXPECT_EQ(run.files.count("b.csv"), 0u);
    EXPECT_EQ(Only(AfterLogin(run), {"FEAT", "NLST", "MLSD", "RETR", "PWD", "CWD"}),
              (std::vector<std::string>{"FEAT\r\n", "NLST in\r\n", "RETR in/a.csv\r\n", "RETR in/b.csv\r\n",
                                        "PWD\r\n", "CWD in/b.csv\r\n", "CWD /\r\n", "RETR in/c.csv\r\n"}));
    EXPECT_EQ(server.SessionDir(), "/");
    ASSERT_EQ(run.notices.size(), 1u) << ::testing::PrintToString(run.notices);
    EXPECT_NE(run.notices[0].find("MGET passed over in/b.csv, a directory, which the server would not send (550 "
                                  "in/b.csv: No such file or directory.)"),
              std::string::npos)
        << run.notices[0];
    EXPECT_TRUE(HiddenFiles(run).empty());
  }
  // A listed file that the server will not send is no directory: it is not passed over as one.
  TempDir here;
  ServerScript script;
  script.files["in/a.csv"] = "aaa";
  script.files["in/c.csv"] = "ccc";
  script.listings["NLST in"] = "a.csv\r\nb.csv\r\nc.csv\r\n";  // b.csv cannot be read
  FtpServer server(script);
  Scenario scenario;
  scenario.script = Script(Session({"PORT", "MGET in/*.csv ."}));
  ScenarioRun run = RunScenario(here, scenario, &server);
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("CommandStatus6"), "Fail");
  EXPECT_EQ(run.Status("ExitCode"), "Failure");
  EXPECT_EQ(run.files["a.csv"], "aaa");
  EXPECT_EQ(run.files.count("c.csv"), 0u) << "nothing after the file that failed";
  ASSERT_EQ(run.boxes.size(), 1u) << ::testing::PrintToString(run.BoxLines());
  EXPECT_EQ(run.boxes[0].text.substr(0, 4), "550 ");
  EXPECT_NE(run.boxes[0].context.find("b.csv"), std::string::npos) << run.boxes[0].context;
  EXPECT_TRUE(run.notices.empty()) << ::testing::PrintToString(run.notices);
  EXPECT_TRUE(HiddenFiles(run).empty());
}

// A pattern that matches nothing fails the command, unless the script says that may be.
TEST_F(ScenarioManyFiles, NothingMatched) {
  for (bool emptyOk : {false, true}) {
    SCOPED_TRACE(emptyOk ? "EmptyOK=1" : "no EmptyOK");
    ServerScript script;
    script.mlsd = true;
    script.files["in/a.csv"] = "aaa";
    FtpServer server(script);
    ScenarioRun run =
        Run(server, WithSettings(Session({"PASV", "MGET in/*.zip ."}), emptyOk ? "[Settings]\r\nEmptyOK=1\r\n" : ""));
    ExpectCleanEnd(run);
    EXPECT_EQ(Only(AfterLogin(run), {"RETR"}), std::vector<std::string>{});
    if (emptyOk) {
      EXPECT_EQ(run.Status("ExitCode"), "Success");
      EXPECT_TRUE(run.boxes.empty());
      continue;
    }
    EXPECT_EQ(run.Status("ExitCode"), "Failure");
    EXPECT_EQ(run.Status("CommandStatus6"), "Fail");
    ASSERT_EQ(run.boxes.size(), 1u) << ::testing::PrintToString(run.BoxLines());
    EXPECT_EQ(run.boxes[0].text, "No Files Matched");
    EXPECT_EQ(run.boxes[0].context,
              "kavro: run.ini: command 6 of 7 (MGET in/*.zip .): no file in in matches *.zip ([Settings] EmptyOK=1 "
              "lets a run find none)");
  }
}

// The first file that fails ends the command: the files before it stay, its own target is
// untouched, and nothing after it is fetched.
TEST_F(ScenarioManyFiles, FailureAtTheThirdOfFive) {
  ServerScript script;
  script.mlsd = true;
  for (char c = 'a'; c <= 'e'; ++c) script.files[std::string("in/") + c + ".csv"] = RandomBytes(5000, c);
  script.resetDataAfter = 1000;
  script.resetOnly = "in/c.csv";
  FtpServer server(script);
  localFiles["c.csv"] = "yesterday's c";
  ScenarioRun run = Run(server, Script(Session({"PASV", "MGET in/*.csv ."})));
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Failure");
  EXPECT_EQ(run.Status("CommandStatus6"), "Fail");
  EXPECT_TRUE(run.files["a.csv"] == script.files["in/a.csv"]);
  EXPECT_TRUE(run.files["b.csv"] == script.files["in/b.csv"]);
  EXPECT_EQ(run.files["c.csv"], "yesterday's c");
  EXPECT_EQ(run.files.count("d.csv"), 0u);
  EXPECT_EQ(run.files.count("e.csv"), 0u);
  EXPECT_TRUE(HiddenFiles(run).empty()) << ::testing::PrintToString(HiddenFiles(run));
  ASSERT_FALSE(run.boxes.empty());
  EXPECT_EQ(run.boxes[0].text, "Receive Error");
  EXPECT_NE(run.boxes[0].context.find("./c.csv is left as it was"), std::string::npos) << run.boxes[0].context;
  EXPECT_EQ(Only(AfterLogin(run), {"RETR"}),
            (std::vector<std::string>{"RETR in/a.csv\r\n", "RETR in/b.csv\r\n", "RETR in/c.csv\r\n"}));
}

// With Retries the retry starts again at the failed file: the files that landed are not
// fetched again.
TEST_F(ScenarioManyFiles, RetryGoesOnAtTheFailedFile) {
  ServerScript script;
  script.mlsd = true;
  for (char c = 'a'; c <= 'e'; ++c) script.files[std::string("in/") + c + ".csv"] = RandomBytes(5000, c);
  script.resetDataAfter = 1000;
  script.resetOnly = "in/c.csv";
  script.resetTimes = 1;
  FtpServer server(script);
  ScenarioRun run = Run(server, WithSettings(Session({"PASV", "MGET in/*.csv ."}), "[Settings]\r\nRetries=1\r\n"));
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Success");
  for (char c = 'a'; c <= 'e'; ++c) {
    EXPECT_TRUE(run.files[std::string(1, c) + ".csv"] == script.files[std::string("in/") + c + ".csv"]) << c;
  }
  EXPECT_EQ(Only(AfterLogin(run), {"RETR"}),
            (std::vector<std::string>{"RETR in/a.csv\r\n", "RETR in/b.csv\r\n", "RETR in/c.csv\r\n",
                                      "RETR in/c.csv\r\n", "RETR in/d.csv\r\n", "RETR in/e.csv\r\n"}));
  EXPECT_TRUE(HiddenFiles(run).empty());
}

// A DELE that fails for now is retried with its file: the retry fetches it again and deletes
// it, so that a Success means every file was deleted.
TEST_F(ScenarioManyFiles, RetryAfterADeleteThatFailedForNow) {
  ServerScript script;
  script.mlsd = true;
  script.files["in/a.csv"] = "aaa";
  script.files["in/b.csv"] = "bbb";
  script.replyFirst["DELE"] = {"250 Deleted.\r\n", "450 Busy, try again.\r\n"};
  FtpServer server(script);
  ScenarioRun run = Run(server, WithSettings(Session({"PASV", "MGET in/*.csv ."}),
                                             "[Settings]\r\nRetries=1\r\nDeleteAfterGet=1\r\n"));
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Success");
  EXPECT_EQ(Only(AfterLogin(run), {"RETR", "DELE"}),
            (std::vector<std::string>{"RETR in/a.csv\r\n", "DELE in/a.csv\r\n", "RETR in/b.csv\r\n",
                                      "DELE in/b.csv\r\n", "RETR in/b.csv\r\n", "DELE in/b.csv\r\n"}));
  EXPECT_EQ(Deleted(server), std::vector<std::string>{"in/b.csv"}) << "the first answer deleted nothing";
  EXPECT_EQ(run.files["b.csv"], "bbb");
}

// Listed names are the server's word: none chooses a path outside the local directory, and
// a link in it is not followed.
TEST_F(ScenarioManyFiles, ListedNamesStayInTheDirectory) {
  ServerScript script;
  script.mlsd = true;
  script.listings["MLSD in"] =
      "type=file;size=1; ../evil.csv\r\ntype=file;size=1; sub/evil.csv\r\ntype=file;size=1; .\r\n"
      "type=file;size=1; bad\x01name.csv\r\ntype=file;size=1; good.csv\r\n";
  script.files["in/good.csv"] = "g";
  script.files["in/../evil.csv"] = "e";
  FtpServer server(script);
  std::filesystem::create_directory(dir.path() + "/out");
  ScenarioRun run = Run(server, Script(Session({"PASV", "MGET in/*.csv out"})));
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Success");
  EXPECT_EQ(dir.read("out/good.csv"), "g");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/evil.csv"));
  EXPECT_EQ(Only(AfterLogin(run), {"RETR"}), std::vector<std::string>{"RETR in/good.csv\r\n"});
  // "." is passed over silently, as the directory itself, and "*.csv" matches no name with a
  // leading dot; the others are named.
  EXPECT_EQ(run.notices.size(), 2u) << ::testing::PrintToString(run.notices);
}

// A pattern that sweeps the script's directory neither replaces the run's script, log or lock
// with a server's files nor sends them to the server.
TEST_F(ScenarioManyFiles, TheRunsOwnFilesAreLeftAlone) {
  ServerScript script;
  script.mlsd = true;
  script.files["in/run.ini"] = "[KAVRO]\r\nFTPCommand1=EXEC evil\r\n";
  script.files["in/run.log"] = "forged";
  script.files["in/.run.ini.kavro-lock"] = "";
  script.files["in/data.csv"] = "d";
  FtpServer server(script);
  localFiles["up.csv"] = "u";
  localFiles["x\r\nDELE y"] = "a name that would be two command lines";
  ScenarioRun run = Run(server, Script(Session({"PASV", "MGET in/* .", "PASV", "MPUT * out"})));
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Success") << ::testing::PrintToString(run.BoxLines());
  EXPECT_EQ(run.files["data.csv"], "d");
  EXPECT_EQ(run.files["run.ini"].find("EXEC evil"), std::string::npos);
  EXPECT_NE(run.log, "forged");
  EXPECT_EQ(Only(AfterLogin(run), {"RETR"}), std::vector<std::string>{"RETR in/data.csv\r\n"});
  std::map<std::string, std::string> uploads = server.Uploads();
  EXPECT_EQ(uploads.count("out/run.ini"), 0u);
  EXPECT_EQ(uploads.count("out/run.log"), 0u);
  EXPECT_EQ(uploads.count("out/.run.ini.kavro-lock"), 0u);
  EXPECT_EQ(uploads.count("out/up.csv"), 1u);
  EXPECT_EQ(Only(AfterLogin(run), {"DELE"}), std::vector<std::string>{});
  // Script and log, each way, and the name that would be two lines; "*" matches no lock file,
  // whose name has a leading dot.
  EXPECT_EQ(run.notices.size(), 5u) << ::testing::PrintToString(run.notices);
}

TEST_F(ScenarioManyFiles, ALinkInTheDirectoryIsNotFollowed) {
  ServerScript script;
  script.mlsd = true;
  script.files["in/a.csv"] = "new";
  FtpServer server(script);
  std::filesystem::create_directory(dir.path() + "/out");
  dir.write("elsewhere.csv", "keep me");
  std::filesystem::create_symlink(dir.path() + "/elsewhere.csv", dir.path() + "/out/a.csv");
  ScenarioRun run = Run(server, Script(Session({"PASV", "MGET in/*.csv out"})));
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("CommandStatus6"), "Fail");
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].text, "File Create Error");
  EXPECT_EQ(run.boxes[0].context,
            "kavro: run.ini: command 6 of 7 (MGET in/*.csv out): out/a.csv is a symbolic link, which MGET neither "
            "follows nor replaces");
  EXPECT_EQ(Only(AfterLogin(run), {"RETR"}), std::vector<std::string>{}) << "nothing fetched for it";
  EXPECT_EQ(dir.read("elsewhere.csv"), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() + "/out/a.csv"));
}

// Quoted patterns hold spaces; a backslash makes a bracket a bracket, and without one "[...]"
// is a set of characters, as fnmatch has it.
TEST_F(ScenarioManyFiles, QuotedPatternsWithSpacesAndBrackets) {
  struct Case {
    std::string line;
    std::vector<std::string> fetched;
  };
  const std::vector<Case> cases = {
      {"MGET \"in/report \\[1\\] *.csv\" .", {"report [1] jan.csv"}},
      {"MGET \"in/report [1] *.csv\" .", {"report 1 jan.csv"}},
      {"MGET \"in/report*\" .", {"report 1 jan.csv", "report [1] jan.csv"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir here;
    ServerScript script;
    script.mlsd = true;
    script.files["in/report [1] jan.csv"] = "bracketed";
    script.files["in/report 1 jan.csv"] = "plain";
    FtpServer server(script);
    Scenario scenario;
    scenario.script = Script(Session({"PASV", c.line}));
    ScenarioRun run = RunScenario(here, scenario, &server);
    ExpectCleanEnd(run);
    EXPECT_EQ(run.Status("ExitCode"), "Success");
    std::vector<std::string> fetched;
    for (const auto& [name, bytes] : run.files) {
      if (name.rfind("report", 0) == 0) fetched.push_back(name);
    }
    EXPECT_EQ(fetched, c.fetched);
  }
}

// OnlyNewer=1: a local copy of the same size and not older than the server's is passed over;
// a file fetched gets the server's time. Passing over every file is a Success.
TEST_F(ScenarioManyFiles, OnlyNewerPassesOverCurrentCopies) {
  constexpr time_t JAN_1 = 1798761600;  // 2027-01-01 00:00:00 UTC, the scripted server's MDTM
  ServerScript script;
  script.mlsd = true;
  script.files["in/same.csv"] = "aaa";
  script.files["in/resized.csv"] = "bbbb";
  script.files["in/older.csv"] = "ccc";
  script.files["in/missing.csv"] = "ddd";
  script.modified["in/missing.csv"] = "20270105060708";
  WriteWithTime(dir, "same.csv", "AAA", JAN_1);
  WriteWithTime(dir, "resized.csv", "BBB", JAN_1 + 3600);
  WriteWithTime(dir, "older.csv", "CCC", JAN_1 - 1);
  FtpServer server(script);
  ScenarioRun run = Run(server, WithSettings(Session({"PASV", "MGET in/*.csv ."}), "[Settings]\r\nOnlyNewer=1\r\n", 1));
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Success");
  EXPECT_EQ(Only(AfterLogin(run), {"RETR"}),
            (std::vector<std::string>{"RETR in/missing.csv\r\n", "RETR in/older.csv\r\n", "RETR in/resized.csv\r\n"}));
  EXPECT_EQ(run.files["same.csv"], "AAA");
  EXPECT_EQ(run.files["resized.csv"], "bbbb");
  EXPECT_EQ(run.files["older.csv"], "ccc");
  EXPECT_EQ(ModifiedAt(dir, "older.csv"), JAN_1);
  EXPECT_EQ(ModifiedAt(dir, "missing.csv"), JAN_1 + 4 * 86400 + 6 * 3600 + 7 * 60 + 8);
  std::vector<std::string> traces = TraceLines(run.log);
  EXPECT_EQ(std::count(traces.begin(), traces.end(), "MGET File Skipped"), 1);

  // The same again: every file is current now.
  FtpServer again(script);
  ScenarioRun second = Run(again, WithSettings(Session({"PASV", "MGET in/*.csv ."}), "[Settings]\r\nOnlyNewer=1\r\n"));
  EXPECT_EQ(second.Status("ExitCode"), "Success");
  EXPECT_EQ(Only(AfterLogin(second), {"RETR"}), std::vector<std::string>{});
}

// RETR with OnlyNewer=1 asks MDTM first, and its file gets that time.
TEST_F(ScenarioManyFiles, RetrTakesTheServersTime) {
  ServerScript script;
  script.files["a.csv"] = "aaa";
  script.modified["a.csv"] = "20270105060708";
  FtpServer server(script);
  ScenarioRun run = Run(server, WithSettings(Session({"PORT", "RETR a.csv a.csv"}), "[Settings]\r\nOnlyNewer=1\r\n"));
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Success");
  EXPECT_EQ(Only(AfterLogin(run), {"MDTM", "RETR"}), (std::vector<std::string>{"MDTM a.csv\r\n", "RETR a.csv\r\n"}));
  EXPECT_EQ(ModifiedAt(dir, "a.csv"), 1798761600 + 4 * 86400 + 6 * 3600 + 7 * 60 + 8);
}

// DeleteAfterGet=1: each file is deleted once it has landed; a refused DELE fails the command
// with the file on both sides, and nothing after it is fetched.
TEST_F(ScenarioManyFiles, DeleteAfterGet) {
  struct Case {
    const char* name;
    std::vector<std::string> line;
    bool refuse;
    std::vector<std::string> deleted;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"MGET", {"PASV", "MGET in/*.csv ."}, false, {"in/a.csv", "in/b.csv"},
       {"RETR in/a.csv\r\n", "DELE in/a.csv\r\n", "RETR in/b.csv\r\n", "DELE in/b.csv\r\n"}},
      {"MGET refused", {"PASV", "MGET in/*.csv ."}, true, {}, {"RETR in/a.csv\r\n", "DELE in/a.csv\r\n"}},
      {"RETR", {"PORT", "RETR in/a.csv a.csv"}, false, {"in/a.csv"}, {"RETR in/a.csv\r\n", "DELE in/a.csv\r\n"}},
      {"RETR refused", {"PORT", "RETR in/a.csv a.csv"}, true, {}, {"RETR in/a.csv\r\n", "DELE in/a.csv\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir here;
    ServerScript script;
    script.mlsd = true;
    script.files["in/a.csv"] = "aaa";
    script.files["in/b.csv"] = "bbb";
    if (c.refuse) script.reply["DELE"] = {"550 Permission denied.\r\n"};
    FtpServer server(script);
    Scenario scenario;
    scenario.script = WithSettings(Session(c.line), "[Settings]\r\nDeleteAfterGet=1\r\n");
    ScenarioRun run = RunScenario(here, scenario, &server);
    ExpectCleanEnd(run);
    EXPECT_EQ(Only(AfterLogin(run), {"RETR", "DELE"}), c.sent);
    EXPECT_EQ(Deleted(server), c.deleted);
    EXPECT_EQ(run.files["a.csv"], "aaa");
    if (!c.refuse) {
      EXPECT_EQ(run.Status("ExitCode"), "Success");
      continue;
    }
    EXPECT_EQ(run.Status("CommandStatus6"), "Fail");
    EXPECT_EQ(run.files.count("b.csv"), 0u);
    ASSERT_EQ(run.boxes.size(), 1u) << ::testing::PrintToString(run.BoxLines());
    EXPECT_EQ(run.boxes[0].text, "550 Permission denied.\r\n");
    EXPECT_NE(run.boxes[0].context.find("in/a.csv"), std::string::npos) << run.boxes[0].context;
    EXPECT_NE(run.boxes[0].context.find("DeleteAfterGet=1"), std::string::npos) << run.boxes[0].context;
  }
}

// MPUT sends every local regular file that matches, in name order, each on its own data
// connection; with UploadTemp=1 each goes to its hidden name and is renamed over the target.
// A link is passed over and named, a directory silently.
TEST_F(ScenarioManyFiles, MputWithUploadTemp) {
  for (const std::string mode : {"PASV", "PORT"}) {
    SCOPED_TRACE(mode);
    TempDir here;
    here.write("b.csv", RandomBytes(3000, 2));
    here.write("a.csv", RandomBytes(70000, 1));
    here.write("c.txt", "not this one");
    here.write("elsewhere", "secret");
    std::filesystem::create_symlink(here.path() + "/elsewhere", here.path() + "/link.csv");
    std::filesystem::create_directory(here.path() + "/sub.csv");
    ServerScript script;
    script.visibleUploads = true;
    FtpServer server(script);
    Scenario scenario;
    scenario.script = WithSettings(Session({mode, "MPUT *.csv /in"}), "[Settings]\r\nUploadTemp=1\r\n");
    ScenarioRun run = RunScenario(here, scenario, &server);
    ExpectCleanEnd(run);
    EXPECT_EQ(run.Status("ExitCode"), "Success") << ::testing::PrintToString(run.BoxLines());
    std::map<std::string, std::string> uploads = server.Uploads();
    EXPECT_EQ(uploads.size(), 2u);
    EXPECT_TRUE(uploads["/in/a.csv"] == here.read("a.csv"));
    EXPECT_TRUE(uploads["/in/b.csv"] == here.read("b.csv"));
    EXPECT_EQ(Only(AfterLogin(run), {"STOR", "RNFR", "RNTO"}),
              (std::vector<std::string>{"STOR /in/.a.csv.kavro-part\r\n", "RNFR /in/.a.csv.kavro-part\r\n",
                                        "RNTO /in/a.csv\r\n", "STOR /in/.b.csv.kavro-part\r\n",
                                        "RNFR /in/.b.csv.kavro-part\r\n", "RNTO /in/b.csv\r\n"}));
    EXPECT_EQ(Only(AfterLogin(run), {mode == "PASV" ? "PASV" : "PORT"}).size(), 2u) << "one data connection a file";
    for (const auto& [name, size] : server.History()) {
      if (name == "/in/a.csv" || name == "/in/b.csv") {
        EXPECT_EQ(size, static_cast<int64_t>(uploads[name].size())) << "a target seen part-way";
      }
    }
    ASSERT_EQ(run.notices.size(), 1u) << ::testing::PrintToString(run.notices);
    EXPECT_NE(run.notices[0].find("MPUT passed over ./link.csv, a symbolic link"), std::string::npos) << run.notices[0];
  }
}

// MPUT's results: OnlyNewer=1 passes over a remote copy of the same size that is not older;
// nothing that matches fails unless EmptyOK=1; a refused STOR fails the command at its file.
TEST_F(ScenarioManyFiles, MputResults) {
  constexpr time_t JAN_1 = 1798761600;  // the scripted server's MDTM
  struct Case {
    const char* name;
    std::string line;
    std::string settings;
    bool refuse;
    std::string status;
    std::vector<std::string> stored;
  };
  const std::vector<Case> cases = {
      {"OnlyNewer", "MPUT *.csv in", "OnlyNewer=1", false, "Success", {"STOR in/b.csv\r\n", "STOR in/c.csv\r\n"}},
      {"nothing matched", "MPUT *.zip in", "", false, "Fail", {}},
      {"nothing matched, EmptyOK", "MPUT *.zip in", "EmptyOK=1", false, "Success", {}},
      {"refused", "MPUT *.csv in", "", true, "Fail", {"STOR in/a.csv\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir here;
    WriteWithTime(here, "a.csv", "aaa", JAN_1);          // as on the server: passed over
    WriteWithTime(here, "b.csv", "bbbb", JAN_1 - 3600);  // another size
    WriteWithTime(here, "c.csv", "ccc", JAN_1 + 1);      // newer
    ServerScript script;
    script.files["in/a.csv"] = "AAA";
    script.files["in/b.csv"] = "BBB";
    script.files["in/c.csv"] = "CCC";
    if (c.refuse) script.reply["STOR"] = {"553 Could not create file.\r\n"};
    FtpServer server(script);
    Scenario scenario;
    scenario.script = WithSettings(Session({"PASV", c.line}), "[Settings]\r\n" + c.settings + "\r\n");
    ScenarioRun run = RunScenario(here, scenario, &server);
    ExpectCleanEnd(run);
    EXPECT_EQ(run.Status("CommandStatus6"), c.status) << ::testing::PrintToString(run.BoxLines());
    EXPECT_EQ(Only(AfterLogin(run), {"STOR"}), c.stored);
    if (c.status == "Success") continue;
    ASSERT_EQ(run.boxes.size(), 1u) << ::testing::PrintToString(run.BoxLines());
    if (c.refuse) {
      EXPECT_EQ(run.boxes[0].text, "553 Could not create file.\r\n");
      EXPECT_NE(run.boxes[0].context.find("in/a.csv (file 1 of 3: a.csv)"), std::string::npos) << run.boxes[0].context;
    } else {
      EXPECT_EQ(run.boxes[0].text, "No Files Matched");
    }
  }
}

// On an IPv6 control connection each file's passive data connection is EPSV's (the scripted
// server takes no EPRT; an active one is the listener's own EPRT line, as for PORT).
TEST_F(ScenarioManyFiles, MgetOverIpv6) {
  for (const std::string mode : {"PASV"}) {
    SCOPED_TRACE(mode);
    TempDir here;
    ServerScript script;
    script.ipv6 = true;
    script.mlsd = true;
    script.files["in/a.csv"] = "aaa";
    script.files["in/b.csv"] = "bbb";
    FtpServer server(script);
    Scenario scenario;
    std::vector<std::string> commands = Session({mode, "MGET in/*.csv ."});
    commands[0] = "CONN [::1]:{port}";
    scenario.script = Script(commands);
    ScenarioRun run = RunScenario(here, scenario, &server);
    ExpectCleanEnd(run);
    EXPECT_EQ(run.Status("ExitCode"), "Success") << ::testing::PrintToString(run.BoxLines());
    EXPECT_EQ(run.files["a.csv"], "aaa");
    EXPECT_EQ(run.files["b.csv"], "bbb");
    EXPECT_EQ(Only(AfterLogin(run), {"EPSV"}).size(), 3u);
  }
}

// MGET and MPUT open their data connections as the line before them does: without a PORT or
// PASV line just before, they fail at once and send nothing.
TEST_F(ScenarioManyFiles, WithoutADataModeLineBeforeThem) {
  for (const std::string line : {"MGET in/*.csv .", "MPUT *.csv in"}) {
    SCOPED_TRACE(line);
    TempDir here;
    here.write("a.csv", "a");
    ServerScript script;
    script.files["in/a.csv"] = "a";
    FtpServer server(script);
    Scenario scenario;
    scenario.script = Script(Session({"PASV", "CWD /", line}));
    ScenarioRun run = RunScenario(here, scenario, &server);
    ExpectCleanEnd(run);
    EXPECT_EQ(run.Status("CommandStatus7"), "Fail");
    ASSERT_EQ(run.boxes.size(), 1u) << ::testing::PrintToString(run.BoxLines());
    std::string word = line.substr(0, 4);
    EXPECT_EQ(run.boxes[0].text, word == "MGET" ? "SendMget() Error" : "SendMput() Error");
    EXPECT_EQ(run.boxes[0].context, "kavro: run.ini: command 7 of 8 (" + line + "): " + word +
                                        " opens its data connections as the PORT or PASV line just before it does, "
                                        "and the line before it is neither");
    EXPECT_EQ(Only(AfterLogin(run), {"FEAT", "STOR", "RETR"}), std::vector<std::string>{});
  }
}

}  // namespace
