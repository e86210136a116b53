// A password is kept nowhere it is not needed: no core is written of a run, and a password
// typed at the prompt leaves no copy in memory once it has been sent (but the one kept for the
// rest of the run), and none at all once the run has ended.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "app/frame.h"
#include "ftp/core/session.h"
#include "platform/plat.h"
#include "platform/present/presenter.h"
#include "resources/resources.h"
#include "tests/tools/ftp_server.h"
#include "tests/tools/kavro_binary.h"
#include "tests/tools/tempdir.h"

using namespace ftptest;

namespace {

// ---- No core ------------------------------------------------------------------------------

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// "Max core file size  0  unlimited  bytes" -> "0".
std::string CoreLimitOf(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (line.rfind("Max core file size", 0) != 0) continue;
    std::istringstream words(line.substr(std::strlen("Max core file size")));
    std::string soft;
    words >> soft;
    return soft;
  }
  return "(not found)";
}

// Killed as a crash would kill it, the run leaves no core, even where the limit it was started
// with allows one: it set its own limit to 0, and is not dumpable.
TEST(Secrets, ACrashedRunLeavesNoCore) {
  // A greeting that never ends: the run waits at its first command.
  ServerScript holding;
  holding.greeting = {"220-Hold on.\r\n", "220 Never sent.\r\n"};
  holding.clientRead = [](const std::string&) { return false; };
  FtpServer server(holding);
  TempDir dir;
  dir.write("run.ini", "[KAVRO]\nFTPCommand1=CONN 127.0.0.1:" + std::to_string(server.port()) +
                           "\nFTPCommand2=USER kavro\nFTPCommand3=PASS s3cret-in-the-script\n");
  // The run is started with a core limit that would let the kernel write one.
  rlimit saved{};
  getrlimit(RLIMIT_CORE, &saved);
  rlimit allowing = saved;
  allowing.rlim_cur = saved.rlim_max;
  setrlimit(RLIMIT_CORE, &allowing);
  std::string limitSeen;
  BinaryRun run = RunKavro(dir, {"run.ini"}, [&](pid_t pid) {
    // Once the greeting's first line is in the log the run is under way, past its start-up.
    bool running = WaitFor([&] { return dir.read("run.log").find("220-") != std::string::npos; },
                           std::chrono::seconds(30));
    limitSeen = CoreLimitOf(pid);
    // SIGABRT, as a failed check would end it: a signal whose default is a core (a sanitizer
    // build takes SIGSEGV for itself).
    if (running) kill(pid, SIGABRT);  // our own child
  });
  setrlimit(RLIMIT_CORE, &saved);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(limitSeen, "0");
  EXPECT_EQ(run.signalled, SIGABRT) << "exit status " << run.exitStatus << ": " << run.errors;
  EXPECT_FALSE(run.coreDumped);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind("core", 0), std::string::npos) << entry.path();
  }
}

// ---- No copy in memory --------------------------------------------------------------------

// The password, 24 characters made one at a time: this test keeps no copy of it anywhere, so
// whatever copy a scan finds is the program's.
constexpr int PASSWORD_LENGTH = 24;
char PasswordChar(int i) { return static_cast<char>(33 + (i * 37 + 11) % 90); }

// How many times the password's last 8 characters stand in this process's writable memory: a
// copy in memory that was freed has lost its beginning to the allocator's own records, but
// not its end. The pages are read where they are; nothing is copied that could hold it.
constexpr int TAIL = 8;
// Mappings larger than this are a sanitizer's shadow memory, reserved and hardly touched: the
// program's own data are far smaller.
constexpr unsigned long LARGEST_MAPPING = 1ul << 30;
// Not instrumented: freed memory is just what is looked at.
__attribute__((no_sanitize("address"))) int CopiesInMemory() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int copies = 0;
  while (std::getline(maps, line)) {
    unsigned long start = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3) continue;
    if (perms[0] != 'r' || perms[1] != 'w' || end - start > LARGEST_MAPPING) continue;
    const char* bytes = reinterpret_cast<const char*>(start);
    size_t size = end - start;
    const int first = PASSWORD_LENGTH - TAIL;
    for (size_t at = 0; at + TAIL <= size; ++at) {
      if (bytes[at] != PasswordChar(first)) continue;
      int i = 1;
      while (i < TAIL && bytes[at + i] == PasswordChar(first + i)) ++i;
      if (i == TAIL) ++copies;
    }
  }
  return copies;
}

// Types the password into the prompt key by key, as a person would, and counts the copies
// once the PASS command (command 3) has completed.
class TypingPresenter : public plat::Presenter {
 public:
  const char* Name() const override { return "typing"; }
  void OpenBox(plat::BoxRequest& box) override { box.Answer(IDOK); }
  bool OpenModal(HWND) override {
    typing = true;
    return true;
  }
  int64_t NextPaintMs() const override { return typing ? 0 : -1; }
  void Paint(int64_t) override {
    if (!typing) return;
    typing = false;
    for (int i = 0; i < PASSWORD_LENGTH; ++i) plat::PostChar(0, PasswordChar(i));
    plat::PostKey(0, VK_RETURN);
  }
  // The first change the step after PASS makes to the dialog: the PASS line went out before
  // its reply came.
  void WindowChanged(HWND) override {
    if (afterPass < 0 && info.commandnumber > 3) afterPass = CopiesInMemory();
  }

  bool typing = false;
  int afterPass = -1;
};

// The run, in-process, in a child of its own; it reports two counts and how far it came.
void RunAndCount(const TempDir& dir, int report) {
  HINSTANCE instance = plat::CreateInstance(KavroResources());
  plat::ResetForTests();
  ResetSession();
  plat::SetClock(plat::SkipClock());
  auto owned = std::make_unique<TypingPresenter>();
  TypingPresenter* presenter = owned.get();
  plat::SetPresenter(std::move(owned));
  ChangeDir here(dir.path());
  std::string commandLine = "run.ini";
  WinMain(instance, 0, commandLine.data(), SW_SHOWNORMAL);
  int afterRun = CopiesInMemory();
  char text[64];
  int length = std::snprintf(text, sizeof text, "%d %d %d", presenter->afterPass, afterRun,
                             static_cast<int>(info.commandnumber));
  if (write(report, text, static_cast<size_t>(length)) != length) _exit(3);
}

// The scripted server, in a child of its own: it reports its port, and once the client has
// gone, whether the PASS line carried the password typed.
void ServeAndCheck(int portReport, int verdictReport) {
  FtpServer server(ServerScript{});
  std::string port = std::to_string(server.port());
  if (write(portReport, port.data(), port.size()) != static_cast<ssize_t>(port.size())) _exit(3);
  close(portReport);
  WaitFor([&] { return server.Transcript().size() >= 4; }, std::chrono::seconds(60));  // USER PASS TYPE QUIT
  std::vector<std::string> sent = server.Transcript();
  bool got = sent.size() >= 2 && sent[1].size() == 5u + PASSWORD_LENGTH + 2;
  for (int i = 0; got && i < PASSWORD_LENGTH; ++i) got = sent[1][5 + i] == PasswordChar(i);
  if (write(verdictReport, got ? "1" : "0", 1) != 1) _exit(3);
  server.Stop();
}

// A child process running `work` with the write end of a pipe; _exit after it, so no
// destructor of the parent's objects runs in the child.
struct ChildProcess {
  pid_t pid = -1;
  int from = -1;  // the read end
};
ChildProcess Start(const std::function<void(int)>& work) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    work(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  return {pid, fds[0]};
}

// Waits (bounded) for the child and returns what it wrote; a child past the limit is killed.
std::string Finish(ChildProcess& child) {
  int status = 0;
  bool ended = WaitFor([&] { return waitpid(child.pid, &status, WNOHANG) == child.pid; }, std::chrono::seconds(90));
  if (!ended) {
    kill(child.pid, SIGKILL);  // our own child
    waitpid(child.pid, &status, 0);
  }
  std::string text;
  char buffer[64];
  ssize_t got = 0;
  while ((got = read(child.from, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  close(child.from);
  return ended ? text : "(killed)";
}

// What a run in a child counted, and whether the server got the password.
struct Counted {
  int afterPass = -1;
  int afterRun = -1;
  int reached = 0;
  char got = '?';
  std::string counts;
};

// The server and the run are each a child of this process, which itself never holds the
// password: a copy that a scan finds is the run's own, not one inherited from here. `script`
// writes the run's script (and whatever else it needs) for the server's port.
Counted RunAndScan(const TempDir& dir, const std::function<void(const std::string& port)>& script) {
  Counted counted;
  int verdict[2];
  if (pipe2(verdict, O_CLOEXEC) != 0) return counted;
  ChildProcess server = Start([&](int portReport) {
    close(verdict[0]);
    ServeAndCheck(portReport, verdict[1]);
  });
  close(verdict[1]);
  if (server.pid <= 0) return counted;
  char portText[16] = {};
  if (read(server.from, portText, sizeof portText - 1) <= 0) return counted;
  script(portText);
  ChildProcess run = Start([&](int report) { RunAndCount(dir, report); });
  if (run.pid <= 0) return counted;
  counted.counts = Finish(run);
  if (read(verdict[0], &counted.got, 1) != 1) counted.got = '?';
  close(verdict[0]);
  Finish(server);
  std::sscanf(counted.counts.c_str(), "%d %d %d", &counted.afterPass, &counted.afterRun, &counted.reached);
  return counted;
}

TEST(Secrets, APasswordTypedAtThePromptIsKeptOnceUntilTheRunEndsThenNowhere) {
  TempDir dir;
  Counted counted = RunAndScan(dir, [&](const std::string& port) {
    // No limit on waits: the server is another process, which the test clock cannot see at work.
    dir.write("run.ini", "[Settings]\r\nTimeout=0\r\n[KAVRO]\r\nFTPCommand1=CONN 127.0.0.1:" + port +
                             "\r\nFTPCommand2=USER kavro\r\nFTPCommand3=PASS\r\nFTPCommand4=TYPE I\r\nFTPCommand5=QUIT\r\n");
  });
  EXPECT_EQ(counted.reached, 6) << "the script did not run to its end: " << counted.counts;
  // Once the PASS line has gone: the copy kept for a later PASS without one, and no other (the
  // line itself, the prompt's field, the socket layer's buffer).
  EXPECT_EQ(counted.afterPass, 1);
  EXPECT_EQ(counted.afterRun, 0);
  EXPECT_EQ(counted.got, '1') << "the server did not get the password typed";
}

// A password read from a netrc is kept as a typed one is: the file's bytes are wiped once it is
// taken from them, and the one copy kept goes when the run ends.
TEST(Secrets, APasswordFromANetrcIsKeptOnceUntilTheRunEndsThenNowhere) {
  TempDir dir;
  Counted counted = RunAndScan(dir, [&](const std::string& port) {
    dir.write("run.ini", "[Settings]\r\nTimeout=0\r\nNetrc=pw.netrc\r\n[KAVRO]\r\nFTPCommand1=CONN 127.0.0.1:" +
                             port + "\r\nFTPCommand2=USER kavro\r\nFTPCommand3=PASS\r\nFTPCommand4=TYPE I\r\n"
                             "FTPCommand5=QUIT\r\n");
    // Written a byte at a time, so that no buffer of this process ever holds the password.
    int fd = open(dir.file("pw.netrc").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string head = "machine 127.0.0.1 login kavro password ";
    bool written = fd >= 0 && write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
    for (int i = 0; written && i < PASSWORD_LENGTH; ++i) {
      char c = PasswordChar(i);
      written = write(fd, &c, 1) == 1;
    }
    written = written && write(fd, "\n", 1) == 1;
    if (fd >= 0) close(fd);
    EXPECT_TRUE(written);
  });
  EXPECT_EQ(counted.reached, 6) << "the script did not run to its end: " << counted.counts;
  EXPECT_EQ(counted.afterPass, 1);
  EXPECT_EQ(counted.afterRun, 0);
  EXPECT_EQ(counted.got, '1') << "the server did not get the netrc's password";
}

}  // namespace
