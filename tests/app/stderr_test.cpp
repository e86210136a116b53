// What a headless run of the real binary writes on standard error, line for line: the box, the
// line that says where and why (once, not again at the end), and the journal's priority on
// every line when standard error is the journal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/ftp_server.h"
#include "tests/tools/kavro_binary.h"
#include "tests/tools/tempdir.h"

using namespace ftptest;

namespace {

std::string Script(const std::vector<std::string>& commands, int port) {
  std::string text = "[KAVRO]\n";
  for (size_t i = 0; i < commands.size(); ++i) {
    std::string line = commands[i];
    size_t at = line.find("{port}");
    if (at != std::string::npos) line.replace(at, 6, std::to_string(port));
    text += "FTPCommand" + std::to_string(i + 1) + "=" + line + "\n";
  }
  return text;
}

std::string Filled(std::string text, int port) {
  for (size_t at = text.find("{port}"); at != std::string::npos; at = text.find("{port}")) {
    text.replace(at, 6, std::to_string(port));
  }
  return text;
}

struct FailingScript {
  const char* name;
  std::vector<std::string> commands;
  ServerScript server;
  std::string errors;  // all of standard error; {port} is the server's
  const char* exitCode;
};

// Each failure is said twice over: the box as the program shows it, then where and why, in the
// words the end of the run would use; the end adds nothing. A notice leaves a run that succeeds.
TEST(StandardError, AFailedRunSaysItInTwoLines) {
  ServerScript refusesLogin;
  refusesLogin.reply["PASS"] = {"530 Login incorrect.\r\n"};
  ServerScript closesAfterPass;
  closesAfterPass.closeAfter = "PASS";
  ServerScript greetsInThreeLines;
  greetsInThreeLines.greeting = {"220-Hello\r\n500 users online\r\n220 Ready\r\n"};
  std::vector<FailingScript> cases = {
      {"login refused",
       {"CONN 127.0.0.1:{port}", "USER kavro", "PASS s3cret", "QUIT"},
       refusesLogin,
       "KAVRO Error: 530 Login incorrect.\n"
       "kavro: run.ini: Failure at command 3 of 4 (PASS ****): the server refused the login: 530 Login incorrect.\n",
       "Failure"},
      {"refused before it is sent",
       {"CONN 127.0.0.1:{port}", "TYPE A", "QUIT"},
       {},
       "KAVRO Error: SendType() Error\n"
       "kavro: run.ini: Failure at command 2 of 3 (TYPE A): only TYPE I is supported\n",
       "Failure"},
      {"unknown first word",
       {"conn 127.0.0.1:{port}", "QUIT"},
       {},
       "KAVRO Error: Invalid Command\n"
       "kavro: run.ini: Failure at command 1 of 2 (conn 127.0.0.1:{port}): unknown command word: conn (command "
       "words are upper case: CONN)\n",
       "Failure"},
      {"a reply of three lines",
       {"CONN 127.0.0.1:{port}", "QUIT"},
       greetsInThreeLines,
       "KAVRO Error: 220-Hello\n"
       "             500 users online\n"
       "             220 Ready\n"
       "kavro: run.ini: Failure at command 1 of 2 (CONN 127.0.0.1:{port}): the server does not know the command: "
       "500 users online\n",
       "Failure"},
      {"closed between two commands",
       {"CONN 127.0.0.1:{port}", "USER kavro", "PASS pw", "TYPE I", "QUIT"},
       closesAfterPass,
       "KAVRO Error: Control Connection Closed\n"
       "kavro: run.ini: Failure after command 3 of 5 (PASS ****): the server closed the control connection\n",
       "Failure"},
      {"a program that cannot be started, and the script goes on",
       {"EXEC /nonexistent/kavro-no-such-program", "EXEC true"},
       {},
       "KAVRO Error: Exec() Error\n"
       "kavro: run.ini: Failure at command 1 of 2 (EXEC /nonexistent/kavro-no-such-program): the program cannot "
       "be started: /nonexistent/kavro-no-such-program: No such file or directory\n",
       "Failure"},
      {"a log that cannot be made is no failure",
       {"EXEC true"},
       {},
       "KAVRO Error: File Create Error\n"
       "kavro: run.ini: the log cannot be created: {dir}/run.log: Is a directory; the run goes on without it\n",
       "Success"},
  };
  std::vector<std::unique_ptr<FtpServer>> servers;
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<BinaryRun> runs(cases.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < cases.size(); ++i) {
    servers.push_back(std::make_unique<FtpServer>(cases[i].server));
    dirs.push_back(std::make_unique<TempDir>());
    dirs[i]->write("run.ini", Script(cases[i].commands, servers[i]->port()));
    // Readable by its owner alone, as a script that holds a password should be (others get a
    // warning line of its own, which these cases are not about).
    chmod(dirs[i]->file("run.ini").c_str(), 0600);
    if (cases[i].exitCode == std::string("Success")) mkdir(dirs[i]->file("run.log").c_str(), 0700);
    threads.emplace_back([&, i] { runs[i] = RunKavro(*dirs[i], {"run.ini"}); });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < cases.size(); ++i) {
    const FailingScript& c = cases[i];
    ASSERT_TRUE(runs[i].finished) << c.name;
    std::string expected = Filled(c.errors, servers[i]->port());
    size_t at = expected.find("{dir}");
    if (at != std::string::npos) expected.replace(at, 5, dirs[i]->path());
    EXPECT_EQ(runs[i].errors, expected) << c.name;
    EXPECT_NE(dirs[i]->read("run.ini").find("ExitCode=" + std::string(c.exitCode)), std::string::npos) << c.name;
  }
}

// A script that is not there: the box and why, nothing at the end.
TEST(StandardError, AMissingScriptIsSaidOnce) {
  TempDir dir;
  BinaryRun run = RunKavro(dir, {"--exit-status", "nope.ini"});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.errors.rfind("KAVRO Error: Error Opening Script File\nkavro: nope.ini: ", 0), 0u) << run.errors;
  EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 2) << run.errors;
}

// Standard error as systemd hands it to a service: JOURNAL_STREAM names its device and inode,
// and every line carries its priority (3 an error, 4 a warning). A JOURNAL_STREAM that names
// another file, as a program started from a service with its standard error sent elsewhere
// inherits it, changes nothing.
TEST(StandardError, TheJournalGetsAPriorityOnEveryLine) {
  TempDir dir;
  dir.write("run.ini", "[KAVRO]\nFTPCommand1=EXEC /nonexistent/kavro-no-such-program\nFTPCommand2=EXEC true\n");
  dir.write("other", "");
  mkdir(dir.file("run.log").c_str(), 0700);  // a warning first: the log cannot be made
  struct stat other {};
  ASSERT_EQ(stat(dir.file("other").c_str(), &other), 0);
  // The shell sets JOURNAL_STREAM to what its standard error is, or to another file, and starts kavro.
  const std::string asJournal = "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$0\" \"$@\"";
  const std::string elsewhere = "JOURNAL_STREAM=" + std::to_string(other.st_dev) + ":" + std::to_string(other.st_ino) +
                                " exec \"$0\" \"$@\"";
  BinaryRun journal = RunKavroUnder({"/bin/sh", "-c", asJournal}, dir, {"run.ini"});
  const std::string words =
      "kavro: run.ini: Failure at command 1 of 2 (EXEC /nonexistent/kavro-no-such-program): the program cannot be "
      "started: /nonexistent/kavro-no-such-program: No such file or directory\n";
  const std::string notice = "kavro: run.ini: the log cannot be created: " + dir.file("run.log") +
                             ": Is a directory; the run goes on without it\n";
  ASSERT_TRUE(journal.finished);
  EXPECT_EQ(journal.errors, "<4>KAVRO Error: File Create Error\n<4>" + notice + "<3>KAVRO Error: Exec() Error\n<3>" + words);
  BinaryRun plain = RunKavroUnder({"/bin/sh", "-c", elsewhere}, dir, {"run.ini"});
  ASSERT_TRUE(plain.finished);
  EXPECT_EQ(plain.errors, "KAVRO Error: File Create Error\n" + notice + "KAVRO Error: Exec() Error\n" + words);
  // A usage error too, each line of it.
  BinaryRun misuse = RunKavroUnder({"/bin/sh", "-c", asJournal}, dir, {"-q"});
  EXPECT_EQ(misuse.errors, "<3>kavro: unknown option '-q'; try 'kavro --help'\n");
  BinaryRun alone = RunKavroUnder({"/bin/sh", "-c", asJournal}, dir, {});
  EXPECT_EQ(alone.errors.rfind("<3>Usage: kavro [--exit-status] [--report FILE] [--] SCRIPT\n<3>       kavro -h", 0), 0u) << alone.errors;
  EXPECT_EQ(alone.errors.find("\n\n"), std::string::npos) << "an empty line without its priority";
  // A warning that stops nothing is a warning, not an error.
  dir.write("warned.ini", "[KAVRO]\nFTPCommand1=USER kavro\nFTPCommand2=PASS secret\n");
  chmod(dir.file("warned.ini").c_str(), 0644);
  BinaryRun warned = RunKavroUnder({"/bin/sh", "-c", asJournal}, dir, {"warned.ini"});
  ASSERT_TRUE(warned.finished);
  EXPECT_EQ(warned.errors.rfind("<4>kavro: warned.ini: warning: command 2 holds a password", 0), 0u) << warned.errors;
}

}  // namespace
