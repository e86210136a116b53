// Whole runs through the engine's guarded paths: transfer lines without both names, a local
// source that cannot be read, and many transfers in one session.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/tools/ftp_server.h"
#include "tests/tools/scenario.h"

using namespace ftptest;

namespace {

const std::vector<std::string> kLogin = {"CONN 127.0.0.1:{port}", "USER kavro", "PASS secret", "TYPE I", "PORT"};

std::vector<std::string> Then(std::vector<std::string> first, const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

bool Sent(const ScenarioRun& run, const std::string& word) {
  for (const std::string& line : run.transcript)
    if (line.rfind(word, 0) == 0) return true;
  return false;
}

// A RETR or STOR line that lacks a name is refused before anything goes out: the step's box,
// the run cancelled, no local file touched.
TEST(EngineFaults, TransferLinesWithoutBothNamesAreRefused) {
  struct Case {
    const char* line;
    const char* box;
  };
  const std::vector<Case> cases = {
      {"RETR only-remote", "KAVRO Error: SendRetr() Error"},
      {"RETR", "KAVRO Error: SendRetr() Error"},
      {"STOR only-remote", "KAVRO Error: SendStor() Error"},
      {"STOR remote ", "KAVRO Error: SendStor() Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    ServerScript script;
    script.files["only-remote"] = "remote bytes";
    FtpServer server(script);
    Scenario scenario;
    scenario.script = Script(Then(kLogin, {c.line, "QUIT"}));
    scenario.localFiles["only-remote"] = "local bytes, kept";
    ScenarioRun run = RunScenario(dir, scenario, &server);
    ExpectCleanEnd(run);
    EXPECT_EQ(run.BoxLines(), std::vector<std::string>{c.box});
    EXPECT_EQ(run.Status("ExitCode"), "Failure");
    EXPECT_EQ(run.Status("CommandStatus6"), "Fail");
    EXPECT_FALSE(Sent(run, "RETR") || Sent(run, "STOR") || Sent(run, "QUIT"));
    EXPECT_EQ(run.files["only-remote"], "local bytes, kept");
    EXPECT_TRUE(server.Uploads().empty());
  }
}

// A source that opens but cannot be read sends nothing: the upload ends as failed, the data
// connection is reset rather than closed, so the server cannot take the nothing it got for the
// whole file: its 426 fails the command. /proc/self/mem opens read-only, but reading its first
// page fails with EIO.
TEST(EngineFaults, UnreadableUploadSourceSendsNothingAndFailsTheCommand) {
  TempDir dir;
  FtpServer server(ServerScript{});
  Scenario scenario;
  scenario.script = Script(Then(kLogin, {"STOR up.bin /proc/self/mem", "QUIT"}));
  ScenarioRun run = RunScenario(dir, scenario, &server);
  ExpectCleanEnd(run);
  ASSERT_EQ(run.boxes.size(), 1u) << ::testing::PrintToString(run.BoxLines());
  EXPECT_NE(run.boxes[0].text.find("426 "), std::string::npos) << run.boxes[0].text;
  EXPECT_EQ(run.Status("ExitCode"), "Failure");
  EXPECT_EQ(run.Status("CommandStatus6"), "Fail") << "a cut-short upload must not read as done";
  EXPECT_EQ(run.Status("CommandStatus7"), "(missing)");
  auto uploads = server.Uploads();
  ASSERT_EQ(uploads.count("up.bin"), 1u);
  EXPECT_EQ(uploads["up.bin"], "") << "bytes of a failed read went out as data";
}

// The STOR line makes the server create or empty its file, so a local source that cannot be
// read as an upload is found out before the line goes out: a missing file, a directory, and a
// named pipe (its open would wait for a writer for ever, and an upload must be able to go
// back in its file after a short send). The server's file stays as it was.
TEST(EngineFaults, AnUploadSourceThatCannotBeOpenedSendsNoStor) {
  struct Case {
    const char* name;
    const char* local;
    const char* why;  // the end of the words beside the box
  };
  const std::vector<Case> cases = {
      {"missing", "nosuch.bin", "nosuch.bin: No such file or directory"},
      {"a directory", "adir", "adir: Is a directory"},
      {"a named pipe", "apipe", "apipe is a named pipe; an upload reads regular files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("adir").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.file("apipe").c_str(), 0644), 0);
    ServerScript script;
    FtpServer server(script);
    Scenario scenario;
    scenario.script = Script(Then(kLogin, {std::string("STOR kept.bin ") + c.local, "QUIT"}));
    ScenarioRun run = RunScenario(dir, scenario, &server);
    ExpectCleanEnd(run);
    ASSERT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: File Open Error"});
    EXPECT_EQ(run.boxes[0].owner, "none");
    EXPECT_TRUE(run.boxes[0].context.ends_with(c.why)) << run.boxes[0].context;
    EXPECT_EQ(run.Status("CommandStatus6"), "Fail");
    EXPECT_EQ(run.Status("ExitCode"), "Failure");
    EXPECT_FALSE(Sent(run, "STOR")) << "the server was told to make a file that nothing fills";
    EXPECT_TRUE(server.Uploads().empty());
  }
}

// Several transfers in one session, both ways, each over its own data connection: every one
// arrives whole, and a download's socket is closed with it rather than at the end of the run.
TEST(EngineFaults, ManyTransfersInOneSession) {
  TempDir dir;
  ServerScript script;
  std::vector<std::string> commands = {"CONN 127.0.0.1:{port}", "USER kavro", "PASS secret", "TYPE I"};
  for (int i = 0; i < 6; ++i) {
    std::string name = "f" + std::to_string(i);
    script.files[name] = RandomBytes(3000 + 512 * static_cast<size_t>(i), static_cast<unsigned>(i));
    commands.push_back("PORT");
    commands.push_back("RETR " + name + " " + name + ".local");
    commands.push_back("PORT");
    commands.push_back("STOR " + name + ".up " + name + ".local");
  }
  commands.push_back("QUIT");
  script.order = ReplyOrder::ReplyAfterClientClose;
  FtpServer server(script);
  Scenario scenario;
  scenario.script = Script(commands);
  ScenarioRun run = RunScenario(dir, scenario, &server);
  ExpectCleanEnd(run);
  EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
  EXPECT_EQ(run.Status("ExitCode"), "Success");
  auto uploads = server.Uploads();
  for (int i = 0; i < 6; ++i) {
    std::string name = "f" + std::to_string(i);
    EXPECT_TRUE(run.files[name + ".local"] == script.files[name]) << name;
    EXPECT_TRUE(uploads[name + ".up"] == script.files[name]) << name;
  }
}

}  // namespace
