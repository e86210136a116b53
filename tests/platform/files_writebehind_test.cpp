// Write-behind of handles opened for writing: held-back bytes reach the file before the pump
// waits and at every end of the process but SIGKILL, and a write that fails when the buffer
// goes to the file fails the handle at every later call, its close included.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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

}  // namespace
}  // namespace pumptest
