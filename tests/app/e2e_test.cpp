// End-to-end runs of the real kavro binary in real time against pyftpdlib, side by side in
// threads: a download, a refused login, and a run ended by SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win.h"
#include "tests/tools/pyftpd.h"
#include "tests/tools/scenario.h"
#include "tests/tools/tempdir.h"

using namespace ftptest;

namespace {

constexpr int RUN_LIMIT_MS = 90000;

struct Outcome {
  bool started = false;
  bool finished = false;  // ended within the limit
  int exitStatus = -1;    // when it exited normally
  int signalled = 0;      // the signal that ended it, if any
  std::string errors;     // what it wrote to standard error
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string Status(const TempDir& dir, const std::string& key) {
  char value[64];
  GetPrivateProfileString("STATUS", key.c_str(), "(missing)", value, sizeof value, dir.file("run.ini").c_str());
  return value;
}

// Runs `kavro run.ini` in dir with KAVRO_UI=headless and no standard input; `during` is called
// with the child's pid once it runs.
Outcome RunBinary(const TempDir& dir, const std::function<void(pid_t)>& during = {}) {
  Outcome outcome;
  std::string errorsPath = dir.file("stderr.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  std::string binary = KAVRO_BINARY;
  std::vector<char*> argv{binary.data(), const_cast<char*>("run.ini"), nullptr};
  std::vector<std::string> environment{"KAVRO_UI=headless", "PATH=/usr/bin:/bin", "HOME=/tmp"};
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  outcome.started = posix_spawn(&pid, binary.c_str(), &actions, &attributes, argv.data(), envp.data()) == 0;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (!outcome.started) return outcome;
  if (during) during(pid);

  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(RUN_LIMIT_MS);
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      outcome.finished = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!outcome.finished) {
    kill(pid, SIGKILL);  // our own child only
    waitpid(pid, &status, 0);
  }
  if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signalled = WTERMSIG(status);
  outcome.errors = ReadFile(errorsPath);
  return outcome;
}

std::string Script(int port, const std::vector<std::string>& commands) {
  std::string text = "[KAVRO]\n";
  for (size_t i = 0; i < commands.size(); ++i) {
    text += "FTPCommand" + std::to_string(i + 1) + "=" + commands[i] + "\n";
  }
  std::string mark = "{port}";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
    text.replace(at, mark.size(), std::to_string(port));
  }
  return text;
}

TEST(EndToEnd, RealBinaryRunsScriptsInParallel) {
  std::string unavailable = PyFtpd::Unavailable();
  if (!unavailable.empty()) GTEST_SKIP() << "pyftpdlib cannot run here: " << unavailable;
  TempDir root;
  const std::string content = RandomBytes(256 * 1024 + 17, 21);
  root.write("sample.bin", content);
  PyFtpd server(root.path());
  ASSERT_NE(server.port(), 0) << server.error();

  TempDir download, refused, interrupted;
  download.write("run.ini", Script(server.port(), {"CONN 127.0.0.1:{port}", "USER anonymous", "PASS guest@",
                                                   "TYPE I", "PORT", "RETR sample.bin sample.bin", "QUIT"}));
  refused.write("run.ini", Script(server.port(), {"CONN 127.0.0.1:{port}", "USER kavro", "PASS wrong", "QUIT"}));
  interrupted.write("run.ini", Script(server.port(), {"CONN 127.0.0.1:{port}", "USER anonymous", "PASS guest@",
                                                      "TYPE I", "TYPE I", "TYPE I", "QUIT"}));

  Outcome downloaded, refusal, stopped;
  std::thread first([&] { downloaded = RunBinary(download); });
  std::thread second([&] { refusal = RunBinary(refused); });
  std::thread third([&] {
    stopped = RunBinary(interrupted, [](pid_t pid) {
      std::this_thread::sleep_for(std::chrono::milliseconds(4500));  // inside the third step
      kill(pid, SIGTERM);
    });
  });
  first.join();
  second.join();
  third.join();

  ASSERT_TRUE(downloaded.started && refusal.started && stopped.started);

  EXPECT_TRUE(downloaded.finished);
  EXPECT_EQ(downloaded.exitStatus, 0);
  EXPECT_EQ(downloaded.errors, "");
  EXPECT_EQ(Status(download, "ExitCode"), "Success");
  for (int n = 1; n <= 7; ++n) EXPECT_EQ(Status(download, "CommandStatus" + std::to_string(n)), "Success") << n;
  EXPECT_TRUE(download.read("sample.bin") == content);
  std::string log = download.read("run.log");
  EXPECT_EQ(log.rfind("220 KAVRO interop server ready.\r\n", 0), 0u) << log;
  EXPECT_NE(log.find("\r\n226 "), std::string::npos) << log;

  EXPECT_TRUE(refusal.finished);
  EXPECT_EQ(refusal.exitStatus, 0) << "the outcome is reported in [STATUS], never by the exit status";
  EXPECT_EQ(Status(refused, "ExitCode"), "Failure");
  EXPECT_EQ(Status(refused, "CommandStatus3"), "Fail");
  EXPECT_NE(refusal.errors.find("KAVRO Error: 530 "), std::string::npos) << refusal.errors;

  EXPECT_TRUE(stopped.finished);
  EXPECT_EQ(stopped.signalled, 0) << "SIGTERM must end the run through its own shut-down";
  EXPECT_EQ(stopped.exitStatus, 0);
  EXPECT_EQ(Status(interrupted, "ExitCode"), "Failure");
  EXPECT_EQ(Status(interrupted, "CommandStatus7"), "(missing)");
}

}  // namespace
