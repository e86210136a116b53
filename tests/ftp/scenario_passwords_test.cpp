// Whole runs whose PASS line gives no password while [Settings] PasswordFile or Netrc names a
// file: the password found goes out as a typed one would, and nowhere else (not into the log,
// its trace lines, the words or [STATUS]); a file that others may read, that another user
// owns, that is missing or that breaks its grammar is refused as a whole, and the run fails
// at PASS with words that say why, before any password is sent.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ftp/words/password_sources.h"
#include "tests/tools/ftp_server.h"
#include "tests/tools/scenario.h"
#include "tests/tools/server_process.h"

using namespace ftptest;

namespace {

constexpr char PASSWORD[] = "pw-from-a-file";

struct SecretFile {
  std::string name;
  std::string text;
  mode_t mode = 0600;
};

struct Case {
  const char* what;
  std::vector<std::string> settings;
  std::vector<SecretFile> files;
  std::string sent;   // the PASS line the server gets; "" when none goes out
  std::string words;  // "": the run succeeds; else what the words beside the box hold
};

std::string RunScript(const std::vector<std::string>& settings, const std::string& user = "kavro") {
  std::string text = "[Settings]\r\nDebug=1\r\n";
  for (const std::string& line : settings) text += line + "\r\n";
  return text + "[KAVRO]\r\nFTPCommand1=CONN 127.0.0.1:{port}\r\nFTPCommand2=USER " + user +
         "\r\nFTPCommand3=PASS\r\nFTPCommand4=QUIT\r\n";
}

class ScenarioPasswords : public ::testing::Test {
 protected:
  ScenarioRun Run(const Case& c) {
    for (const SecretFile& f : c.files) WriteTextFile(dir.file(f.name), f.text, f.mode);
    FtpServer server(ServerScript{});
    Scenario scenario;
    scenario.script = RunScript(c.settings);
    return RunScenario(dir, scenario, &server);
  }
  TempDir dir;
};

void ExpectNowhereButOnTheWire(const ScenarioRun& run, const std::string& password) {
  EXPECT_EQ(run.log.find(password), std::string::npos) << "the log holds the password";
  for (const Box& box : run.boxes) {
    EXPECT_EQ(box.text.find(password), std::string::npos);
    EXPECT_EQ(box.context.find(password), std::string::npos);
  }
  EXPECT_EQ(run.endLine.find(password), std::string::npos);
  for (const auto& [key, value] : run.status) EXPECT_EQ(value.find(password), std::string::npos) << key;
}

TEST_F(ScenarioPasswords, APasswordFromAFileIsSentAsATypedOneAndAFileOthersMayReadIsRefused) {
  const std::string netrc = "machine 127.0.0.1 login kavro password " + std::string(PASSWORD) + "\n";
  const Case cases[] = {
      {"the first line of the password file", {"PasswordFile=pw"}, {{"pw", std::string(PASSWORD) + "\r\nsecond\n"}},
       "PASS " + std::string(PASSWORD) + "\r\n", ""},
      {"a file of one line without its line end", {"PasswordFile=pw"}, {{"pw", "x y"}}, "PASS x y\r\n", ""},
      {"an absolute path", {"PasswordFile=" + dir.file("pw")}, {{"pw", "abs\n"}}, "PASS abs\r\n", ""},
      {"the netrc entry for the host and the login", {"Netrc=my.netrc"}, {{"my.netrc", netrc}},
       "PASS " + std::string(PASSWORD) + "\r\n", ""},
      {"the netrc's default entry", {"Netrc=my.netrc"},
       {{"my.netrc", "machine other login kavro password o\ndefault password \"d e f\"\n"}}, "PASS d e f\r\n", ""},
      {"the password file comes first", {"Netrc=my.netrc", "PasswordFile=pw"},
       {{"pw", "first\n"}, {"my.netrc", netrc}}, "PASS first\r\n", ""},
      {"Netrc=0 asks as before", {"Netrc=0"}, {}, "", "no password was entered"},
      {"group may read it", {"PasswordFile=pw"}, {{"pw", "x\n", 0640}}, "",
       "[Settings] PasswordFile " + dir.file("pw") + " can be read by its group (mode 0640); make it readable by its "
       "owner alone (chmod 600 " + dir.file("pw") + "), so it is not used"},
      {"others may read the netrc", {"Netrc=my.netrc"}, {{"my.netrc", netrc, 0604}}, "",
       "[Settings] Netrc " + dir.file("my.netrc") + " can be read by others (mode 0604)"},
      {"a missing file", {"Netrc=none.netrc"}, {}, "",
       "[Settings] Netrc " + dir.file("none.netrc") + " cannot be opened: No such file or directory"},
      {"a directory", {"PasswordFile=."}, {}, "", "[Settings] PasswordFile " + dir.file(".") + " is not a regular file"},
      {"an empty first line", {"PasswordFile=pw"}, {{"pw", "\r\nsecond\n"}}, "",
       "the first line of [Settings] PasswordFile " + dir.file("pw") + " is empty, so it gives no password"},
      {"a line break inside", {"PasswordFile=pw"}, {{"pw", "ab\rQUIT\n"}}, "",
       "holds a line break or a zero byte, which a PASS line cannot carry"},
      {"longer than a PASS line carries", {"PasswordFile=pw"}, {{"pw", std::string(251, 'p')}}, "",
       "is longer than 250 characters"},
      {"an entry for another login", {"Netrc=my.netrc"},
       {{"my.netrc", "machine 127.0.0.1 login alice password a\n"}}, "",
       "[Settings] Netrc " + dir.file("my.netrc") + " has no entry for login kavro at host 127.0.0.1 (its entries for "
       "that host are for other logins), and the prompt gave no password"},
      {"no entry for the host", {"Netrc=my.netrc"}, {{"my.netrc", "machine ftp.example.com password e\n"}}, "",
       "has no entry for login kavro at host 127.0.0.1 and no default entry"},
      {"an entry without a password", {"Netrc=my.netrc"}, {{"my.netrc", "machine 127.0.0.1 login kavro\n"}}, "",
       "its entry for login kavro at host 127.0.0.1 gives no password"},
      {"a netrc that breaks the grammar after its entry", {"Netrc=my.netrc"},
       {{"my.netrc", netrc + "machine x password \"open\n"}}, "",
       "[Settings] Netrc " + dir.file("my.netrc") + ", line 2: a quoted token is not closed on its line, so none of "
       "it is used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScenarioRun run = Run(c);
    ExpectCleanEnd(run);
    ASSERT_GE(run.transcript.size(), 1u);
    EXPECT_EQ(run.transcript[0], "USER kavro\r\n");
    ExpectNowhereButOnTheWire(run, PASSWORD);
    if (c.words.empty()) {
      EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
      EXPECT_EQ(run.transcript, (std::vector<std::string>{"USER kavro\r\n", c.sent, "QUIT\r\n"}));
      EXPECT_EQ(run.Status("ExitCode"), "Success");
      ExpectNowhereButOnTheWire(run, c.sent.substr(5, c.sent.size() - 7));
      continue;
    }
    EXPECT_EQ(run.transcript, std::vector<std::string>{"USER kavro\r\n"}) << "nothing after USER went out";
    EXPECT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: GetPassword() Error"});
    if (!run.boxes.empty()) {
      EXPECT_NE(run.boxes[0].context.find(c.words), std::string::npos) << run.boxes[0].context;
      EXPECT_EQ(run.boxes[0].context.rfind("kavro: run.ini: command 3 of 4 (PASS): ", 0), 0u) << run.boxes[0].context;
    }
    EXPECT_EQ(run.Status("CommandStatus3"), "Fail");
    EXPECT_EQ(run.Status("ExitCode"), "Failure");
  }
}

// A file of another user is refused even when its mode is right: whoever may write it chose
// what the server is sent.
TEST_F(ScenarioPasswords, AFileAnotherUserOwnsIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  WriteTextFile(dir.file("pw"), "x\n", 0600);
  ASSERT_EQ(chown(dir.file("pw").c_str(), 65534, 65534), 0);
  ScenarioRun run = Run(Case{"", {"PasswordFile=pw"}, {}, "", ""});
  ExpectCleanEnd(run);
  EXPECT_EQ(run.transcript, std::vector<std::string>{"USER kavro\r\n"});
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_NE(run.boxes[0].context.find(" belongs to "), std::string::npos) << run.boxes[0].context;
  EXPECT_NE(run.boxes[0].context.find("(uid 65534), not to user root (uid 0), whom kavro runs as"), std::string::npos)
      << run.boxes[0].context;
}

// A named pipe in the file's place is refused at once: nobody writes it, and the run must not
// wait for its writer.
TEST_F(ScenarioPasswords, ANamedPipeIsRefusedWithoutAWait) {
  ASSERT_EQ(mkfifo(dir.file("pw").c_str(), 0600), 0);
  ScenarioRun run = Run(Case{"", {"PasswordFile=pw"}, {}, "", ""});
  ExpectCleanEnd(run);
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_NE(run.boxes[0].context.find(" is not a regular file"), std::string::npos) << run.boxes[0].context;
}

// Every PASS step that gives no password looks again: the second login of a run (as a retry
// replays one) gets the entry of its own USER.
TEST_F(ScenarioPasswords, EveryPassStepLooksForItsOwnLogin) {
  WriteTextFile(dir.file("my.netrc"),
                "machine 127.0.0.1 login first password one\nmachine 127.0.0.1 login second password two\n", 0600);
  FtpServer server(ServerScript{});
  Scenario scenario;
  scenario.script = "[Settings]\r\nNetrc=my.netrc\r\n[KAVRO]\r\nFTPCommand1=CONN 127.0.0.1:{port}\r\n"
                    "FTPCommand2=USER first\r\nFTPCommand3=PASS\r\nFTPCommand4=USER second\r\nFTPCommand5=PASS\r\n"
                    "FTPCommand6=QUIT\r\n";
  ScenarioRun run = RunScenario(dir, scenario, &server);
  ExpectCleanEnd(run);
  EXPECT_EQ(run.transcript, (std::vector<std::string>{"USER first\r\n", "PASS one\r\n", "USER second\r\n",
                                                      "PASS two\r\n", "QUIT\r\n"}));
  EXPECT_EQ(run.Status("ExitCode"), "Success");
}

// Netrc=1 is the netrc in the home directory the user database gives the user kavro runs as,
// whatever $HOME says (sudo may leave the invoking user's there).
TEST(HomeNetrc, IsInTheEffectiveUsersHomeNotInHome) {
  const char* saved = std::getenv("HOME");
  std::string before = saved != nullptr ? saved : "";
  setenv("HOME", "/nonexistent/elsewhere", 1);
  std::string path = HomeNetrcPath();
  if (saved != nullptr) {
    setenv("HOME", before.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.find("/nonexistent/elsewhere"), std::string::npos) << path;
  EXPECT_EQ(path.size() > 7 ? path.substr(path.size() - 7) : path, "/.netrc");
}

}  // namespace

namespace {

// A script that holds a password while its group or others can read it still runs, and says
// once what to do instead; one that nobody else reads, that logs in anonymously, or whose
// password comes from elsewhere says nothing.
TEST(ScriptPasswordWarning, IsOneLineForAScriptOthersMayRead) {
  struct Case {
    const char* what;
    mode_t umask;  // the script is made under it
    std::vector<std::string> lines;
    std::vector<std::string> settings;
    std::string notice;  // "" for none
  };
  const std::string advice =
      "; make it readable by its owner alone (chmod 600), or keep the password out of it ([Settings] Netrc=1 and "
      "~/.netrc, or PasswordFile)";
  const Case cases[] = {
      {"everyone may read it", 022, {"USER kavro", "PASS secret", "USER other", "PASS again"}, {},
       "kavro: run.ini: warning: command 3 holds a password, and its group and others can read run.ini (mode 0644)" +
           advice},
      {"its group may read it", 027, {"USER kavro", "PASS secret"}, {},
       "kavro: run.ini: warning: command 3 holds a password, and its group can read run.ini (mode 0640)" + advice},
      {"nobody else may read it", 077, {"USER kavro", "PASS secret"}, {}, ""},
      {"an anonymous login", 022, {"USER anonymous", "PASS guest@example.org"}, {}, ""},
      {"the password from a file", 022, {"USER kavro", "PASS"}, {"PasswordFile=pw"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteTextFile(dir.file("pw"), "secret\n", 0600);
    FtpServer server(ServerScript{});
    Scenario scenario;
    std::vector<std::string> commands = {"CONN 127.0.0.1:{port}"};
    commands.insert(commands.end(), c.lines.begin(), c.lines.end());
    commands.push_back("QUIT");
    std::string script = Script(commands);
    std::string settings;
    for (const std::string& line : c.settings) settings += line + "\r\n";
    scenario.script = script.insert(script.find("[KAVRO]"), settings);
    scenario.scriptMode = std::nullopt;
    mode_t saved = umask(c.umask);
    ScenarioRun run = RunScenario(dir, scenario, &server);
    umask(saved);
    ExpectCleanEnd(run);
    EXPECT_EQ(run.Status("ExitCode"), "Success") << "the warning stops nothing";
    EXPECT_EQ(run.notices, c.notice.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.notice});
  }
}

}  // namespace
