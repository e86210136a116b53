// One run of a script at a time, as cron meets it: runs of the real binary started together
// against the scripted server, a script held by another process under each of its names, a
// wait for it ([Settings] Wait=1) that ends by Timeout or a signal, lock files that are not
// plain files, and a directory that takes no new file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win.h"
#include "tests/tools/ftp_server.h"
#include "tests/tools/kavro_binary.h"
#include "tests/tools/server_process.h"
#include "tests/tools/tempdir.h"

using namespace ftptest;

namespace {

constexpr char LOCK[] = ".run.ini.kavro-lock";

std::string Status(const TempDir& dir, const std::string& key) {
  char value[64];
  GetPrivateProfileString("STATUS", key.c_str(), "(missing)", value, sizeof value, dir.file("run.ini").c_str());
  return value;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The process holding a record lock on the file, 0 when none does.
pid_t Holder(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return 0;
  struct flock seen {};
  seen.l_type = F_WRLCK;
  seen.l_whence = SEEK_SET;
  pid_t holder = fcntl(fd, F_GETLK, &seen) == 0 && seen.l_type != F_UNLCK ? seen.l_pid : 0;
  close(fd);
  return holder;
}

// Whether the process has this file open.
bool HasOpen(pid_t pid, const std::string& path) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (std::filesystem::read_symlink(entry.path(), ec) == path) return true;
  }
  return false;
}

// A script that logs in and ends; its CONN waits until the test lets the greeting end. It is
// written readable by its owner alone, as a script that holds a password should be (others
// get a warning line on standard error).
std::string LoginScript(int port, const std::string& settings = "") {
  return "[Settings]\n" + settings + "[KAVRO]\nFTPCommand1=CONN 127.0.0.1:" + std::to_string(port) +
         "\nFTPCommand2=USER kavro\nFTPCommand3=PASS secret\nFTPCommand4=QUIT\n";
}

struct HeldServer {
  std::atomic<bool> released{false};
  ServerScript script;
  HeldServer() {
    script.greeting = {"220-Wait.\r\n", "220 Ready.\r\n"};
    script.clientRead = [this](const std::string&) { return released.load(); };
    script.deadlineMs = 120000;
  }
};

struct Started {
  std::atomic<pid_t> pid{0};
  BinaryRun run;
  std::atomic<bool> ended{false};
};

void ExpectRunSucceeded(const TempDir& dir) {
  EXPECT_EQ(Status(dir, "ExitCode"), "Success");
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(Status(dir, "CommandStatus" + std::to_string(n)), "Success") << n;
}

// Tonight's run starts while last night's still waits on its server: the second does nothing
// (no status, no log) and says who runs the script.
TEST(ScriptLock, OfTwoRunsStartedTogetherOneRunsAndOneRefuses) {
  HeldServer held;
  FtpServer server(held.script);
  TempDir dir;
  WriteTextFile(dir.file("run.ini"), LoginScript(server.port()), 0600);
  Started runs[2];
  std::vector<std::thread> threads;
  for (Started& s : runs) {
    threads.emplace_back([&dir, &s] {
      s.run = RunKavro(dir, {"--exit-status", "run.ini"}, [&s](pid_t pid) { s.pid = pid; });
      s.ended = true;
    });
  }
  // The one that found the script taken ends while the other is held at its greeting.
  bool oneEnded = WaitFor([&] { return runs[0].ended || runs[1].ended; });
  held.released = true;
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(oneEnded);
  const Started& refused = runs[0].run.exitStatus == 2 ? runs[0] : runs[1];
  const Started& ran = &refused == &runs[0] ? runs[1] : runs[0];
  ASSERT_TRUE(refused.run.finished && ran.run.finished);
  EXPECT_EQ(refused.run.exitStatus, 2);
  EXPECT_EQ(refused.run.errors, "kavro: run.ini is being run by process " + std::to_string(ran.pid) +
                                    "; nothing was done\n");
  EXPECT_EQ(ran.run.exitStatus, 0) << ran.run.errors;
  EXPECT_EQ(ran.run.errors, "");
  ExpectRunSucceeded(dir);
  // One session's replies, whole: the refused run never touched the log.
  EXPECT_EQ(dir.read("run.log"),
            "220-Wait.\r\n220 Ready.\r\n331 Password required for kavro.\r\n230 User logged in.\r\n221 Goodbye.\r\n");
}

// With Wait=1 the second run waits for the first instead, and then runs itself.
TEST(ScriptLock, WithWaitTheSecondRunWaitsAndThenRuns) {
  HeldServer held;
  FtpServer server(held.script);
  TempDir dir;
  WriteTextFile(dir.file("run.ini"), LoginScript(server.port(), "Wait=1\n"), 0600);
  Started runs[2];
  std::vector<std::thread> threads;
  for (Started& s : runs) {
    threads.emplace_back([&dir, &s] {
      s.run = RunKavro(dir, {"--exit-status", "run.ini"}, [&s](pid_t pid) { s.pid = pid; });
      s.ended = true;
    });
  }
  // One holds the lock (and waits at its greeting), the other has the lock file open, waiting.
  std::string lock = dir.file(LOCK);
  bool overlapping = WaitFor([&] {
    pid_t holder = Holder(lock);
    if (holder == 0 || runs[0].pid == 0 || runs[1].pid == 0) return false;
    pid_t other = holder == runs[0].pid ? runs[1].pid : runs[0].pid;
    return HasOpen(other, lock);
  });
  held.released = true;
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(overlapping) << "the two runs never met";
  for (const Started& s : runs) {
    ASSERT_TRUE(s.run.finished);
    EXPECT_EQ(s.run.exitStatus, 0) << s.run.errors;
    EXPECT_EQ(s.run.errors, "");
  }
  ExpectRunSucceeded(dir);
  // One session after the other, never interleaved.
  EXPECT_EQ(server.Transcript(), (std::vector<std::string>{"USER kavro\r\n", "PASS secret\r\n", "QUIT\r\n",
                                                           "USER kavro\r\n", "PASS secret\r\n", "QUIT\r\n"}));
}

// This test holds the lock itself, as a run would.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    locked_ = fd_ >= 0 && fcntl(fd_, F_SETLK, &whole) == 0;
  }
  ~HeldLock() {
    if (fd_ >= 0) close(fd_);
  }
  bool locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

// The same script by any of its names is the same script: the lock is beside the file the
// status writes rewrite (a symbolic link's target).
TEST(ScriptLock, AScriptBeingRunIsRefusedUnderEachOfItsNames) {
  TempDir dir;
  const std::string script = "[KAVRO]\nFTPCommand1=EXEC true\n";
  dir.write("run.ini", script);
  std::filesystem::create_directory(dir.file("sub"));
  std::filesystem::create_symlink("run.ini", dir.file("link.ini"));
  std::filesystem::create_symlink("../run.ini", dir.file("sub/link.ini"));
  HeldLock lock(dir.file(LOCK));
  ASSERT_TRUE(lock.locked());
  for (const std::string& name : {std::string("run.ini"), std::string("./run.ini"), dir.file("run.ini"),
                                  std::string("sub/../run.ini"), std::string("link.ini"), std::string("sub/link.ini")}) {
    SCOPED_TRACE(name);
    BinaryRun run = RunKavro(dir, {"--exit-status", name});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.errors, "kavro: " + name + " is being run by process " + std::to_string(getpid()) +
                              "; nothing was done\n");
    EXPECT_EQ(dir.read("run.ini"), script) << "no status may be written";
    EXPECT_FALSE(dir.exists("run.log"));
    EXPECT_FALSE(dir.exists("link.log"));
  }
}

// A wait for the lock ends with Timeout, and at once with SIGTERM; either way nothing was done.
TEST(ScriptLock, AWaitForTheLockEndsWithTimeoutOrASignal) {
  struct Case {
    const char* name;
    std::string settings;
    bool signal;
    std::string line;
  };
  const std::string holder = "process " + std::to_string(getpid());
  const Case cases[] = {
      {"Timeout", "Wait=1\nTimeout=1\n", false,
       "kavro: run.ini was still being run by " + holder + " after a wait of 1 s ([Settings] Timeout); nothing was done\n"},
      {"SIGTERM", "Wait=1\nTimeout=0\n", true,
       "kavro: run.ini: cancelled (SIGTERM) while waiting for " + holder + " to end its run of it; nothing was done\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string script = "[Settings]\n" + c.settings + "[KAVRO]\nFTPCommand1=EXEC true\n";
    dir.write("run.ini", script);
    HeldLock lock(dir.file(LOCK));
    ASSERT_TRUE(lock.locked());
    bool waiting = true;
    BinaryRun run = RunKavro(dir, {"--exit-status", "run.ini"}, [&](pid_t pid) {
      if (!c.signal) return;
      waiting = WaitFor([&] { return HasOpen(pid, dir.file(LOCK)); });
      kill(pid, SIGTERM);  // our own child
    }, 30000);
    EXPECT_TRUE(waiting);
    ASSERT_TRUE(run.finished) << "the wait did not end";
    EXPECT_EQ(run.signalled, 0);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.errors, c.line);
    EXPECT_EQ(dir.read("run.ini"), script);
    EXPECT_FALSE(dir.exists("run.log"));
  }
}

// Something other than a plain file in the lock file's place (made by another user of a shared
// directory) refuses the run: it is not followed, not opened as a FIFO, never written.
TEST(ScriptLock, ALockFileThatIsNoPlainFileRefusesTheRun) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> plant;
    std::string why;
  };
  const Case cases[] = {
      {"a symbolic link",
       [](const TempDir& dir) {
         dir.write("elsewhere", "not to be touched\n");
         std::filesystem::create_symlink(dir.file("elsewhere"), dir.file(LOCK));
       },
       "is a symbolic link"},
      {"a FIFO", [](const TempDir& dir) { mkfifo(dir.file(LOCK).c_str(), 0666); }, "cannot be used: it is a FIFO"},
      {"a second name of another file",
       [](const TempDir& dir) {
         dir.write("elsewhere", "not to be touched\n");
         link(dir.file("elsewhere").c_str(), dir.file(LOCK).c_str());
       },
       "cannot be used: it has other names (hard links)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string script = "[KAVRO]\nFTPCommand1=EXEC true\n";
    dir.write("run.ini", script);
    c.plant(dir);
    BinaryRun run = RunKavro(dir, {"--exit-status", "run.ini"}, {}, 30000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.errors, "kavro: run.ini: its lock file " + dir.file(LOCK) + " " + c.why + "; nothing was done\n");
    EXPECT_EQ(dir.read("run.ini"), script);
    EXPECT_FALSE(dir.exists("run.log"));
    if (dir.exists("elsewhere")) {
      EXPECT_EQ(dir.read("elsewhere"), "not to be touched\n");
    }
  }
}

// A directory that takes no new file (root's, the script a user's): no lock file can be made,
// and the script itself is locked; its results are written in place, so that lock holds.
TEST(ScriptLock, WhereNoLockFileCanBeMadeTheScriptItselfIsLocked) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv here";
  const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string script = "[KAVRO]\nFTPCommand1=EXEC true\n";
  dir.write("run.ini", script);
  dir.write("run.log", "");
  ASSERT_EQ(chown(dir.file("run.ini").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(dir.file("run.log").c_str(), 65534, 65534), 0);
  struct stat before {};
  ASSERT_EQ(stat(dir.file("run.ini").c_str(), &before), 0);

  // Held by another process: as a run holds it, by its open file description.
  int held = open(dir.file("run.ini").c_str(), O_RDWR | O_CLOEXEC);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(held, F_OFD_SETLK, &whole), 0);
  BinaryRun refused = RunKavroUnder(asNobody, dir, {"--exit-status", "run.ini"}, {}, 30000);
  close(held);
  ASSERT_TRUE(refused.finished);
  EXPECT_EQ(refused.exitStatus, 2) << refused.errors;
  EXPECT_EQ(refused.errors, "kavro: run.ini is being run by another process; nothing was done\n");
  EXPECT_EQ(dir.read("run.ini"), script);

  BinaryRun ran = RunKavroUnder(asNobody, dir, {"--exit-status", "run.ini"}, {}, 30000);
  ASSERT_TRUE(ran.finished);
  EXPECT_EQ(ran.exitStatus, 0) << ran.errors;
  EXPECT_EQ(Status(dir, "ExitCode"), "Success");
  struct stat after {};
  ASSERT_EQ(stat(dir.file("run.ini").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
  EXPECT_FALSE(dir.exists(LOCK));

  // A lock file there that this user may not even read (another's): runs that hold it may be
  // under way, so this one does nothing.
  dir.write(LOCK, "");
  ASSERT_EQ(chmod(dir.file(LOCK).c_str(), 0600), 0);
  std::string results = dir.read("run.ini");
  BinaryRun kept = RunKavroUnder(asNobody, dir, {"--exit-status", "run.ini"}, {}, 30000);
  ASSERT_TRUE(kept.finished);
  EXPECT_EQ(kept.exitStatus, 2);
  EXPECT_EQ(kept.errors, "kavro: run.ini: its lock file " + dir.file(LOCK) + " cannot be opened: " +
                             std::strerror(EACCES) + "; nothing was done\n");
  EXPECT_EQ(dir.read("run.ini"), results);
}

}  // namespace
