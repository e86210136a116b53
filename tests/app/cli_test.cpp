// The command line as a shell user meets it: the usage, the version, options and "--", and
// the exit status asked for with --exit-status. Runs the real binary, headless.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win.h"
#include "tests/tools/kavro_binary.h"
#include "tests/tools/tempdir.h"

using namespace ftptest;

namespace {

std::vector<std::string> Files(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  return names;
}

std::string Status(const TempDir& dir, const std::string& script, const std::string& key) {
  char value[64];
  GetPrivateProfileString("STATUS", key.c_str(), "(missing)", value, sizeof value, dir.file(script).c_str());
  return value;
}

struct AskCase {
  std::vector<std::string> args;
  int exitStatus;
  std::string outputBegins;  // what standard output begins with
  std::string errors;        // standard error, whole; with a trailing '*', what it begins with
};

// Asking for help, or giving no script, runs nothing and creates nothing. The help goes to
// standard output; a misuse says in one line what is wrong and where help is.
TEST(CommandLine, UsageAndMisuseCreateNothing) {
  const AskCase cases[] = {
      {{}, 2, "", "Usage: kavro [--exit-status] [--report FILE] [--] SCRIPT\n*"},
      {{"-h"}, 0, "Usage: kavro [--exit-status] [--report FILE] [--] SCRIPT\n", ""},
      {{"--help"}, 0, "Usage: kavro", ""},
      {{"--help", "run.ini"}, 0, "Usage: kavro", ""},
      {{"-x", "run.ini"}, 2, "", "kavro: unknown option '-x'; try 'kavro --help'\n"},
      {{"--exit-status", "--verbose"}, 2, "", "kavro: unknown option '--verbose'; try 'kavro --help'\n"},
      {{"-\x1b[2J"}, 2, "", "kavro: unknown option '-\\x1B[2J'; try 'kavro --help'\n"},
      {{"--exit-status"}, 2, "", "kavro: no script named; try 'kavro --help'\n"},
  };
  for (const AskCase& c : cases) {
    TempDir dir;
    BinaryRun run = RunKavro(dir, c.args);
    std::string name = ::testing::PrintToString(c.args);
    ASSERT_TRUE(run.finished) << name;
    EXPECT_EQ(run.exitStatus, c.exitStatus) << name;
    EXPECT_EQ(run.output.rfind(c.outputBegins, 0), 0u) << name << "\n" << run.output;
    if (c.outputBegins.empty()) {
      EXPECT_EQ(run.output, "") << name;
    }
    if (c.errors.ends_with('*')) {
      EXPECT_EQ(run.errors.rfind(c.errors.substr(0, c.errors.size() - 1), 0), 0u) << name << "\n" << run.errors;
    } else {
      EXPECT_EQ(run.errors, c.errors) << name;
    }
    EXPECT_TRUE(Files(dir).empty()) << name << ": " << ::testing::PrintToString(Files(dir));
  }
}

TEST(CommandLine, UsageNamesWhatAScriptIsAndWhereResultsGo) {
  TempDir dir;
  std::string usage = RunKavro(dir, {"--help"}).output;
  for (const char* part : {"[KAVRO]", "FTPCommand1", "[Settings]", "Debug", "MinRate", "[STATUS]", "ExitCode", ".log",
                           "KAVRO_UI", "--exit-status", "kavro(1)"}) {
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  }
  // kavro alone says the same, on standard error.
  EXPECT_EQ(RunKavro(dir, {}).errors, usage);
}

TEST(CommandLine, VersionGoesToStandardOutput) {
  TempDir dir;
  BinaryRun run = RunKavro(dir, {"--version"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_TRUE(std::regex_match(run.output, std::regex(R"(kavro \d+\.\d+\.\d+\n)"))) << run.output;
  EXPECT_EQ(run.errors, "");
  EXPECT_TRUE(Files(dir).empty());
}

struct StatusCase {
  const char* name;
  std::vector<std::string> args;
  int exitStatus;
};

// 0 for Success, 1 for Failure, 2 when no script could be used; without the option, always 0.
// "--" lets a script whose name begins with '-' be run.
TEST(CommandLine, ExitStatusFollowsTheRunOnlyWhenAskedFor) {
  TempDir dir;
  dir.write("ok.ini", "[KAVRO]\nFTPCommand1=EXEC true\n");
  dir.write("bad.ini", "[KAVRO]\nFTPCommand1=TYPE A\n");
  dir.write("other.ini", "[KAVRO]\nFTPCommand1=TYPE A\n");
  dir.write("-dash.ini", "[KAVRO]\nFTPCommand1=EXEC true\n");
  const std::string tooLong(5000, 'n');  // no path field holds it, so no script is used
  const std::vector<StatusCase> cases = {
      {"success", {"--exit-status", "ok.ini"}, 0},
      {"failure", {"bad.ini", "--exit-status"}, 1},
      {"no script", {"--exit-status", tooLong}, 2},
      {"failure, not asked", {"other.ini"}, 0},
      {"no script, not asked", {tooLong}, 0},
      {"dash name after --", {"--exit-status", "--", "-dash.ini"}, 0},
  };
  std::vector<BinaryRun> runs(cases.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < cases.size(); ++i) {
    threads.emplace_back([&, i] { runs[i] = RunKavro(dir, cases[i].args); });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(runs[i].finished) << cases[i].name;
    EXPECT_EQ(runs[i].exitStatus, cases[i].exitStatus) << cases[i].name << "\n" << runs[i].errors;
  }
  EXPECT_EQ(Status(dir, "-dash.ini", "ExitCode"), "Success");
  EXPECT_EQ(Status(dir, "ok.ini", "ExitCode"), "Success");
  EXPECT_EQ(Status(dir, "bad.ini", "ExitCode"), "Failure");
}

// A file system of its own for this test process and the runs it starts: a small tmpfs in a
// private mount namespace, over a directory; it goes again with this.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& where) : where_(where) {
    mounted_ = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("kavro-test", where.c_str(), "tmpfs", 0, "size=256k") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  void Fill() const {
    int fd = open((where_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    char block[4096] = {};
    while (write(fd, block, sizeof block) > 0) {
    }
    close(fd);
  }

 private:
  std::string where_;
  bool mounted_ = false;
};

// The disk fills while the script runs: every result after that is lost, which the run says at
// once and at its end, and --exit-status says with 2 (there is no outcome in [STATUS] to follow).
TEST(CommandLine, ResultsThatCannotBeWrittenExitWith2) {
  TempDir dir;
  SmallFileSystem small(dir.path());
  // Without one, the script may grow no more: a file-size limit on the run, which the kernel
  // enforces with SIGXFSZ unless it is ignored (as it stays across exec).
  sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
  // A comment makes the script larger than what the run writes to standard error, which the
  // file-size limit holds to as well.
  dir.write("run.ini", "; " + std::string(1000, '-') +
                           "\n[KAVRO]\nFTPCommand1=EXEC true\nFTPCommand2=EXEC true\nFTPCommand3=EXEC true\n");
  BinaryRun run = RunKavro(dir, {"--exit-status", "run.ini"}, [&](pid_t pid) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Status(dir, "run.ini", "CommandStatus1") != "Success" && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (small.mounted()) {
      small.Fill();
    } else {
      rlimit limit{static_cast<rlim_t>(dir.read("run.ini").size()), RLIM_INFINITY};
      prlimit(pid, RLIMIT_FSIZE, &limit, nullptr);
    }
  });
  signal(SIGXFSZ, previous);
  std::string why = std::strerror(small.mounted() ? ENOSPC : EFBIG);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.errors, "kavro: run.ini: CommandStatus2=Fail could not be written to run.ini: " + why + "\n" +
                            "kavro: run.ini: the results could not be written to run.ini: " + why + "\n");
  EXPECT_EQ(Status(dir, "run.ini", "CommandStatus1"), "Success");
  EXPECT_EQ(Status(dir, "run.ini", "ExitCode"), "");
}

}  // namespace
