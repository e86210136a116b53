// End-to-end runs of the real kavro binary in real time against pyftpdlib, side by side in
// threads: a download, a refused login, and a run ended by SIGTERM, with what each says.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win.h"
#include "tests/tools/kavro_binary.h"
#include "tests/tools/pyftpd.h"
#include "tests/tools/scenario.h"
#include "tests/tools/tempdir.h"

using namespace ftptest;

namespace {

// Gives "(missing)" when the key is absent, so a status that was never written can be told from
// "Fail" or an empty value. It rereads run.ini on each call, which lets a thread poll it while the
// binary is still running.
std::string Status(const TempDir& dir, const std::string& key) {
  char value[64];
  GetPrivateProfileString("STATUS", key.c_str(), "(missing)", value, sizeof value, dir.file("run.ini").c_str());
  return value;
}

BinaryRun RunBinary(const TempDir& dir, const std::function<void(pid_t)>& during = {}) {
  return RunKavro(dir, {"run.ini"}, during);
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
  chmod(refused.file("run.ini").c_str(), 0644);  // as most editors leave it, whatever the umask
  interrupted.write("run.ini", Script(server.port(), {"CONN 127.0.0.1:{port}", "USER anonymous", "PASS guest@",
                                                      "TYPE I", "TYPE I", "TYPE I", "QUIT"}));

  BinaryRun downloaded, refusal, stopped;
  std::thread first([&] { downloaded = RunBinary(download); });
  std::thread second([&] { refusal = RunBinary(refused); });
  std::thread third([&] {
    stopped = RunBinary(interrupted, [&interrupted](pid_t pid) {
      // Once the first command has completed the run is among its steps, and the last one is
      // still five ticks away. (The status is put to Fail at start-up.)
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (Status(interrupted, "CommandStatus1") != "Success" && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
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
  // The password in a script others may read, the box, then where it came, what it means and
  // that the run failed there, said once.
  EXPECT_EQ(refusal.errors,
            "kavro: run.ini: warning: command 3 holds a password, and its group and others can read run.ini (mode "
            "0644); make it readable by its owner alone (chmod 600), or keep the password out of it ([Settings] "
            "Netrc=1 and ~/.netrc, or PasswordFile)\n"
            "KAVRO Error: 530 Authentication failed.\n"
            "kavro: run.ini: Failure at command 3 of 4 (PASS ****): the server refused the login: 530 "
            "Authentication failed.\n");

  EXPECT_TRUE(stopped.finished);
  EXPECT_EQ(stopped.signalled, 0) << "SIGTERM must end the run through its own shut-down";
  EXPECT_EQ(stopped.exitStatus, 0);
  EXPECT_EQ(Status(interrupted, "ExitCode"), "Failure");
  EXPECT_EQ(Status(interrupted, "CommandStatus7"), "(missing)");
  EXPECT_TRUE(std::regex_match(stopped.errors, std::regex(R"(kavro: run\.ini: cancelled \(SIGTERM\) (during|after) command [1-6] of 7\n)")))
      << stopped.errors;
}

}  // namespace
