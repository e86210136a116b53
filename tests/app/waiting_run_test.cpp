// The real program caught while it waits on a silent server: statuses are written behind, but
// never past a wait, so SIGKILL (which nothing can catch) finds every status of the commands
// so far in the script; and a headless run has loaded neither presenter's libraries.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win.h"
#include "tests/tools/ftp_server.h"
#include "tests/tools/kavro_binary.h"
#include "tests/tools/tempdir.h"

using namespace ftptest;

namespace {

// The process sleeps in epoll_wait: the program's one waiting point.
bool WaitsInItsLoop(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  if (!(in >> number)) return false;  // "running", or gone
  bool epoll = false;
#ifdef SYS_epoll_wait
  epoll = epoll || number == SYS_epoll_wait;
#endif
#ifdef SYS_epoll_pwait
  epoll = epoll || number == SYS_epoll_pwait;
#endif
#ifdef SYS_epoll_pwait2
  epoll = epoll || number == SYS_epoll_pwait2;
#endif
  return epoll;
}

std::string Status(const TempDir& dir, const char* key) {
  char value[64];
  GetPrivateProfileString("STATUS", key, "(missing)", value, sizeof value, dir.file("run.ini").c_str());
  return value;
}

// Calls `then` with the pid of a headless run of `commands` (StepTime=0) once it waits for the
// reply to the TYPE line, which the server never answers; false when it never got there.
bool WhenWaitingOnType(const TempDir& dir, FtpServer& server, const std::function<void(pid_t)>& then,
                       BinaryRun* run) {
  bool reached = false;
  *run = RunKavro(dir, {"run.ini"}, [&](pid_t pid) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      std::vector<std::string> lines = server.Transcript();
      if (!lines.empty() && lines.back() == "TYPE I\r\n" && WaitsInItsLoop(pid)) {
        reached = true;
        then(pid);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  return reached;
}

TEST(WaitingRun, AKillWhileTheRunWaitsFindsEveryStatusSoFarInTheScript) {
  ServerScript script;
  script.silent.insert("TYPE");
  FtpServer server(script);
  TempDir dir;
  std::string port = std::to_string(server.port());
  // StepTime=0: the statuses of one command's reply and the next command's start come in one
  // turn of the loop, and are written behind together.
  dir.write("run.ini", "[Settings]\r\nStepTime=0\r\n[KAVRO]\r\nFTPCommand1=CONN 127.0.0.1:" + port +
                           "\r\nFTPCommand2=USER kavro\r\nFTPCommand3=PASS secret\r\nFTPCommand4=TYPE I\r\n"
                           "FTPCommand5=QUIT\r\n[STATUS]\r\nExitCode=Success\r\nCommandStatus1=Success\r\n"
                           "CommandStatus2=Success\r\nCommandStatus3=Success\r\nCommandStatus4=Success\r\n"
                           "CommandStatus5=Success\r\n");
  BinaryRun run;
  bool killed = WhenWaitingOnType(dir, server, [](pid_t pid) { kill(pid, SIGKILL); }, &run);  // our own child
  ASSERT_TRUE(killed) << "the run never waited on its TYPE: " << run.errors;
  EXPECT_EQ(run.signalled, SIGKILL);
  EXPECT_EQ(Status(dir, "CommandStatus1"), "Success");
  EXPECT_EQ(Status(dir, "CommandStatus2"), "Success");
  EXPECT_EQ(Status(dir, "CommandStatus3"), "Success");
  EXPECT_EQ(Status(dir, "CommandStatus4"), "Fail");
  EXPECT_EQ(Status(dir, "CommandStatus5"), "Fail") << "reset at start-up, never started";
  EXPECT_EQ(Status(dir, "ExitCode"), "");
}

// Headless, the presenters' libraries (FLTK and Xlib, ncurses) are never loaded: they are
// modules of their own, loaded only for a run that shows itself.
TEST(WaitingRun, AHeadlessRunLoadsNoPresentersLibraries) {
  ServerScript script;
  script.silent.insert("TYPE");
  FtpServer server(script);
  TempDir dir;
  dir.write("run.ini", "[Settings]\r\nStepTime=0\r\n[KAVRO]\r\nFTPCommand1=CONN 127.0.0.1:" +
                           std::to_string(server.port()) + "\r\nFTPCommand2=USER kavro\r\nFTPCommand3=PASS secret\r\n"
                           "FTPCommand4=TYPE I\r\n");
  std::string maps;
  BinaryRun run;
  bool reached = WhenWaitingOnType(dir, server, [&](pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::stringstream text;
    text << in.rdbuf();
    maps = text.str();
    kill(pid, SIGTERM);  // our own child: the run ends as a cancel
  }, &run);
  ASSERT_TRUE(reached) << run.errors;
  ASSERT_NE(maps.find("libc.so"), std::string::npos) << maps;
  for (const char* library : {"libfltk", "libX11", "libncurses", "libtinfo", "kavro-x11", "kavro-terminal"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is loaded";
  }
}

}  // namespace
