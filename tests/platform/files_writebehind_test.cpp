// Write-behind of handles opened for writing: held-back bytes reach the file before the pump
// waits and at every end of the process but SIGKILL, and a write that fails when the buffer
// goes to the file fails the handle at every later call, its close included.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/platform/pump_fixture.h"
#include "tests/tools/tempdir.h"

namespace pumptest {
namespace {

using WriteBehind = PumpTest;

int64_t SizeOnDisk(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Pump turns until the file holds `size` bytes; a few turns are plenty.
bool PumpUntilSize(const std::string& path, int64_t size) {
  int turns = 0;
  plat::RunNestedLoop([&] { return SizeOnDisk(path) == size || ++turns > 5; });
  return SizeOnDisk(path) == size;
}

TEST_F(WriteBehind, HeldBackBytesReachTheFileBeforeThePumpWaits) {
  TempDir dir;
  std::string path = dir.file("log");
  HFILE h = _lcreat(path.c_str(), 0);
  ASSERT_NE(h, HFILE_ERROR);
  ASSERT_EQ(_lwrite(h, "220 ready\r\n", 11), 11);
  EXPECT_TRUE(PumpUntilSize(path, 11));
  ASSERT_EQ(_lwrite(h, "331 user\r\n", 10), 10);
  EXPECT_TRUE(PumpUntilSize(path, 21));

  // Writes larger than the buffer, and a seek and read back over bytes still held.
  std::string big(200 * 1024, 'b');
  ASSERT_EQ(_lwrite(h, big.data(), static_cast<UINT>(big.size())), static_cast<int>(big.size()));
  ASSERT_EQ(_lwrite(h, "tail", 4), 4);
  EXPECT_EQ(_llseek(h, -4, 1), static_cast<int64_t>(21 + big.size()));
  char buf[4];
  ASSERT_EQ(_lread(h, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "tail");
  EXPECT_EQ(_lclose(h), 0);
  EXPECT_EQ(dir.read("log"), "220 ready\r\n331 user\r\n" + big + "tail");
}

// /dev/full takes the open and refuses every write with "no space left", as a full disk does.
TEST_F(WriteBehind, AFailedFlushFailsEveryLaterCallAndTheClose) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full here";
  struct Case {
    const char* name;
    std::function<bool(HFILE)> firstReport;  // true when this call reported the failure
  };
  char buf[16];
  const Case cases[] = {
      {"close", [](HFILE h) { return _lclose(h) == HFILE_ERROR; }},
      {"seek", [](HFILE h) { return _llseek(h, 0, 1) == -1; }},
      {"read", [&](HFILE h) { return _lread(h, buf, sizeof buf) == -1; }},
      {"a write that fills the buffer",
       [](HFILE h) {
         std::string block(512, 'x');
         for (int i = 0; i < 4096; ++i) {  // 2 MiB: more than any buffer holds
           if (_lwrite(h, block.data(), 512) == -1) return true;
         }
         return false;
       }},
      {"the pump's flush, then a write",
       [](HFILE h) {
         int turns = 0;
         plat::RunNestedLoop([&] { return ++turns > 2; });
         return _lwrite(h, "y", 1) == -1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HFILE h = _lcreat("/dev/full", 0);
    ASSERT_NE(h, HFILE_ERROR);
    ASSERT_EQ(_lwrite(h, "held back", 9), 9);  // the failure is still to come
    EXPECT_TRUE(c.firstReport(h));
    if (std::string(c.name) == "close") continue;
    // Never reported once and then forgotten: the file lacks bytes for good.
    EXPECT_EQ(_lwrite(h, "z", 1), -1);
    EXPECT_EQ(_llseek(h, 0, 0), -1);
    EXPECT_EQ(_lclose(h), HFILE_ERROR);
  }
}

// A child writes without closing and then ends in one of the ways a run can end by itself.
TEST_F(WriteBehind, HeldBackBytesSurviveExitCrashesAndSignals) {
  TempDir dir;
  struct Case {
    const char* name;
    void (*end)();
  };
  const Case cases[] = {
      {"exit", [] { std::exit(3); }},
      {"abort", [] { std::abort(); }},
      {"segfault", [] { raise(SIGSEGV); }},
      {"SIGQUIT", [] { raise(SIGQUIT); }},
      {"SIGUSR1", [] { raise(SIGUSR1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file(std::string("out-") + c.name);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      HFILE h = _lcreat(path.c_str(), 0);
      if (h == HFILE_ERROR || _lwrite(h, "last words\r\n", 12) != 12) _exit(99);
      c.end();
      _exit(98);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_NE(WIFEXITED(status) ? WEXITSTATUS(status) : 0, 99);
    EXPECT_NE(WIFEXITED(status) ? WEXITSTATUS(status) : 0, 98);
    EXPECT_EQ(dir.read(std::string("out-") + c.name), "last words\r\n");
  }
}

// Writes 512-byte blocks into a handle until one fails (true) or 4 MiB went in (false).
bool WriteUntilRefused(HFILE h) {
  char block[512] = {};
  for (int i = 0; i < 8192; ++i) {
    if (_lwrite(h, block, sizeof block) != static_cast<int>(sizeof block)) return true;
  }
  return false;
}

// A named pipe whose reader has stopped reading would hold the one thread in write(2) for ever,
// past every timeout and signal. Its writes wait for room only until the limit or a signal; a
// pipe that nobody has open for reading is refused at the open, which would otherwise wait too.
TEST_F(WriteBehind, ANamedPipeThatTakesNothingFailsTheWriteInsteadOfHoldingIt) {
  TempDir dir;
  std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  SCOPED_TRACE("nobody reads");
  errno = 0;
  EXPECT_EQ(_lopen(fifo.c_str(), OF_WRITE), HFILE_ERROR);
  EXPECT_EQ(errno, ENXIO);

  // The test holds the reading end and never reads.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  {
    SCOPED_TRACE("a reader that stopped, with a limit");
    plat::LimitPipeWaits(100);
    HFILE h = _lopen(fifo.c_str(), OF_WRITE);
    ASSERT_NE(h, HFILE_ERROR);
    errno = 0;
    EXPECT_TRUE(WriteUntilRefused(h));
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(_lclose(h), HFILE_ERROR);  // the bytes held back never reached the reader
  }
  char drain[4096];
  while (read(reader, drain, sizeof drain) > 0) {
  }
  {
    SCOPED_TRACE("a reader that stopped, no limit, a signal");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      plat::InstallSignals();  // SIGTERM comes through the signalfd, as in the program
      plat::LimitPipeWaits(0);
      HFILE h = _lopen(fifo.c_str(), OF_WRITE);
      if (h == HFILE_ERROR) _exit(90);
      errno = 0;
      bool refused = WriteUntilRefused(h);
      _exit(!refused ? 91 : errno == EINTR ? 0 : 92);
    }
    // The child waits once the pipe is full; then SIGTERM must end the wait.
    int capacity = fcntl(reader, F_GETPIPE_SZ);
    int queued = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((ioctl(reader, FIONREAD, &queued) != 0 || queued < capacity) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(queued, capacity);
    kill(child, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ended == 0) {
      kill(child, SIGKILL);  // ours, still held in the write
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the signal did not end the wait";
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
  }
  close(reader);
}

}  // namespace
}  // namespace pumptest
