// Whole downloads and the local file they write: a download counts only when it arrived whole;
// one that did not ends as Failure and leaves the old file exactly as it was, with nothing
// beside it. The target's kind decides how it is written: beside it and renamed, or in place.
#include <gtest/gtest.h>

#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/ftp_server.h"
#include "tests/tools/scenario.h"

using namespace ftptest;

namespace {

const std::string kOldFile = "yesterday's good file\n";

std::vector<std::string> Download(const std::string& local) {
  return {"CONN 127.0.0.1:{port}", "USER anonymous", "PASS guest@", "TYPE I", "PORT", "RETR f " + local, "QUIT"};
}

void ExpectDownloadFailed(const ScenarioRun& run) {
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Failure");
  EXPECT_EQ(run.Status("CommandStatus5"), "Success");
  EXPECT_EQ(run.Status("CommandStatus6"), "Fail") << "a download that did not arrive whole counted";
  EXPECT_EQ(run.Status("CommandStatus7"), "(missing)");
}

// Where a file system smaller than the download can be had: a 1 MiB tmpfs over a directory, in
// a mount namespace of the test's own thread, so the mount goes with the test process
// whatever happens. Where mounting is not allowed (not root), a file size limit of 1 MiB makes
// the write fail the same way (EFBIG in place of ENOSPC). Both are undone at the end.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& dir) : dir_(dir) {
    mkdir(dir.c_str(), 0755);
    if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount("kavro-test", dir.c_str(), "tmpfs", 0, "size=1m") == 0) {
      mounted_ = true;
      return;
    }
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit small = saved_;
    small.rlim_cur = 1024 * 1024;
    limited_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
    previousXfsz_ = signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    if (limited_) setrlimit(RLIMIT_FSIZE, &saved_);
    if (!mounted_) signal(SIGXFSZ, previousXfsz_);
  }
  bool ready() const { return mounted_ || limited_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  bool limited_ = false;
  rlimit saved_{};
  sighandler_t previousXfsz_ = SIG_DFL;
};

// Every way a download can fail to arrive whole: the old file is kept byte for byte, no new
// file is left beside it, the RETR keeps "Fail" and the run ends "Failure".
TEST(ScenarioDownload, ADownloadThatDoesNotArriveWholeEndsAsFailureAndKeepsTheOldFile) {
  struct Case {
    const char* name;
    std::string local;                               // the RETR line's local name
    size_t size;                                     // bytes the server has
    std::function<void(ServerScript&)> server;
    int64_t cancelAfterMs;
    std::vector<std::string> boxes;                  // exactly these, or any when empty and anyBox
    bool anyBox;
  };
  const std::vector<Case> cases = {
      // Writes are held back: a small download learns of the refusal only at its close, a
      // larger one at the write that finds the held-back bytes refused.
      {"a device that refuses writes", "/dev/full", 10240, [](ServerScript&) {}, -1,
       {"KAVRO Error: File Write Error"}, false},
      {"a device that refuses writes, more than is held back", "/dev/full", 300 * 1024, [](ServerScript&) {}, -1,
       {"KAVRO Error: File Write Error"}, false},
      {"a full file system", "small/local.bin", 3 * 1024 * 1024, [](ServerScript&) {}, -1,
       {"KAVRO Error: File Write Error"}, false},
      {"reset part-way, then 226", "local.bin", 10240,
       [](ServerScript& s) {
         s.resetDataAfter = 3000;
         s.resetReply = "226 Transfer complete.\r\n";
       },
       -1, {"KAVRO Error: Receive Error"}, false},
      {"reset at once, then 226", "local.bin", 10240,
       [](ServerScript& s) {
         s.resetDataAfter = 0;
         s.resetReply = "226 Transfer complete.\r\n";
       },
       -1, {"KAVRO Error: Receive Error"}, false},
      // The receive error and the server's own 426 race each other; either box is right.
      {"reset part-way, then 426", "local.bin", 64 * 1024, [](ServerScript& s) { s.resetDataAfter = 2048; }, -1,
       {}, true},
      // The RETR step starts at the sixth tick, 12 s in; every pause of the paced download
      // lets the pump skip ahead by up to a second, so this falls well inside the transfer.
      {"cancel part-way", "local.bin", 1024 * 1024,
       [](ServerScript& s) {
         s.sendChunk = 4096;
         s.sendPauseMs = 5;
       },
       40000, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::unique_ptr<SmallFileSystem> small;
    if (c.local.rfind("small/", 0) == 0) {
      small = std::make_unique<SmallFileSystem>(dir.file("small"));
      ASSERT_TRUE(small->ready()) << "neither a small file system nor a file size limit could be had";
    }
    bool device = c.local[0] == '/';
    if (!device) dir.write(c.local, kOldFile);
    ServerScript script;
    script.files["f"] = RandomBytes(c.size, 31);
    c.server(script);
    FtpServer server(script);
    Scenario scenario;
    scenario.script = Script(Download(c.local));
    scenario.cancelAfterMs = c.cancelAfterMs;

    ScenarioRun run = RunScenario(dir, scenario, &server);

    ExpectDownloadFailed(run);
    if (c.anyBox) {
      EXPECT_FALSE(run.boxes.empty());
    } else {
      EXPECT_EQ(run.BoxLines(), c.boxes);
    }
    if (device) continue;
    std::string now = dir.read(c.local);
    EXPECT_TRUE(now == kOldFile) << "the old file was not kept: " << now.size() << " bytes now";
    std::vector<std::string> names;
    std::string where = std::filesystem::path(dir.file(c.local)).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(where)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"local.bin"};
    if (!small) expected = {"local.bin", "run.ini", "run.log"};
    EXPECT_EQ(names, expected) << "something was left beside the old file";
  }
}

std::vector<std::string> Names(const std::string& where) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(where)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t Umask() {
  mode_t mask = umask(022);
  umask(mask);
  return mask;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// What the target's kind makes of a download: a regular file (or a new name) is replaced whole,
// keeping its permission bits and, for a symbolic link, the link; a device is written in place;
// what cannot be written fails with "File Create Error" before the "226 " can count.
TEST(ScenarioDownload, TheTargetsKindDecidesHowItIsWritten) {
  const std::string content = RandomBytes(3000, 41);
  struct Case {
    const char* name;
    std::string local;
    std::function<void(const TempDir&)> before;
    bool succeeds;
    std::function<void(const TempDir&)> after;
    const char* reason = "";  // why a refused target is refused, in the words beside the box
  };
  const std::vector<Case> cases = {
      {"a new name", "fresh.bin", [](const TempDir&) {}, true,
       [&](const TempDir& d) {
         EXPECT_TRUE(d.read("fresh.bin") == content);
         EXPECT_EQ(ModeOf(d.file("fresh.bin")), 0666 & ~Umask());
       }},
      {"an old file keeps its permission bits", "old.bin",
       [](const TempDir& d) {
         d.write("old.bin", kOldFile);
         chmod(d.file("old.bin").c_str(), 0600);
       },
       true,
       [&](const TempDir& d) {
         EXPECT_TRUE(d.read("old.bin") == content);
         EXPECT_EQ(ModeOf(d.file("old.bin")), 0600u);
       }},
      {"a link to a regular file: the file is replaced, the link stays", "link.bin",
       [](const TempDir& d) {
         d.write("real.bin", kOldFile);
         symlink("real.bin", d.file("link.bin").c_str());
       },
       true,
       [&](const TempDir& d) {
         EXPECT_TRUE(std::filesystem::is_symlink(d.file("link.bin")));
         EXPECT_TRUE(d.read("real.bin") == content);
       }},
      {"a device is written in place", "/dev/null", [](const TempDir&) {}, true, [](const TempDir&) {}},
      {"a directory", "adir", [](const TempDir& d) { mkdir(d.file("adir").c_str(), 0755); }, false,
       [](const TempDir& d) { EXPECT_TRUE(std::filesystem::is_empty(d.file("adir"))); }, "adir: Is a directory"},
      {"a directory that does not exist", "nosuch/x.bin", [](const TempDir&) {}, false,
       [](const TempDir& d) { EXPECT_FALSE(d.exists("nosuch")); }, "nosuch/x.bin: No such file or directory"},
      {"a read-only file", "kept.bin",
       [](const TempDir& d) {
         d.write("kept.bin", kOldFile);
         chmod(d.file("kept.bin").c_str(), 0444);
       },
       false, [](const TempDir& d) { EXPECT_EQ(d.read("kept.bin"), kOldFile); }, "kept.bin: Permission denied"},
      {"a link that leads nowhere", "dangling.bin",
       [](const TempDir& d) { symlink("missing/target.bin", d.file("dangling.bin").c_str()); }, false,
       [](const TempDir& d) { EXPECT_FALSE(d.exists("missing")); }, "dangling.bin: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.before(dir);
    std::vector<std::string> namesBefore = Names(dir.path());
    ServerScript script;
    script.files["f"] = content;
    script.pauseMs = 0;  // the "226 " comes at once, while the box of a failure is still open
    FtpServer server(script);
    Scenario scenario;
    scenario.script = Script(Download(c.local));
    scenario.boxOpenRealMs = 300;

    ScenarioRun run = RunScenario(dir, scenario, &server);

    ExpectCleanEnd(run);
    if (c.succeeds) {
      EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
      EXPECT_EQ(run.Status("ExitCode"), "Success");
      EXPECT_EQ(run.Status("CommandStatus6"), "Success");
    } else {
      ExpectDownloadFailed(run);
      EXPECT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: File Create Error"});
      EXPECT_EQ(run.boxes.empty() ? "" : run.boxes[0].owner, "dialog");
      std::string context = run.boxes.empty() ? "" : run.boxes[0].context;
      EXPECT_TRUE(context.ends_with(std::string("local file cannot be created: ") + c.reason)) << context;
    }
    c.after(dir);
    // Nothing new beside the target but the script, its log and a new name's file.
    std::vector<std::string> expected = namesBefore;
    for (const std::string& name : {std::string("run.ini"), std::string("run.log"), c.local}) {
      if (name.find('/') == std::string::npos && std::find(expected.begin(), expected.end(), name) == expected.end() &&
          (c.succeeds || name != c.local))
        expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(dir.path()), expected);
  }
}

}  // namespace

namespace {

// An empty remote file is a whole download too: the target is left empty, not as it was,
// or a Success would stand beside yesterday's content.
TEST(ScenarioDownload, AnEmptyRemoteFileLeavesAnEmptyTarget) {
  for (bool targetExists : {true, false}) {
    SCOPED_TRACE(targetExists ? "over an old file" : "a new name");
    TempDir dir;
    if (targetExists) dir.write("kept.bin", kOldFile);
    ServerScript script;
    script.files["f"] = "";
    FtpServer server(script);
    Scenario scenario;
    scenario.script = Script(Download("kept.bin"), 1);

    ScenarioRun run = RunScenario(dir, scenario, &server);

    ExpectCleanEnd(run);
    EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
    EXPECT_EQ(run.Status("ExitCode"), "Success");
    EXPECT_EQ(run.Status("CommandStatus6"), "Success");
    ASSERT_TRUE(dir.exists("kept.bin"));
    EXPECT_EQ(dir.read("kept.bin"), "");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"kept.bin", "run.ini", "run.log"}));
  }
}

}  // namespace

namespace {

// A named pipe is written in place for the reader that has it open; one that nobody reads is
// refused at once (it would take 64 KiB and then hold the run for ever), and a reader that
// goes away part-way fails the transfer.
TEST(ScenarioDownload, ANamedPipeIsWrittenOnlyForItsReader) {
  const std::string content = RandomBytes(300 * 1024, 43);  // more than a pipe holds
  struct Case {
    const char* name;
    size_t readerTakes;  // 0: no reader; otherwise the bytes the reader reads before it goes
    bool succeeds;
  };
  for (const Case& c : {Case{"no reader", 0, false}, Case{"a reader of everything", SIZE_MAX, true},
                        Case{"a reader that goes after 1000 bytes", 1000, false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string pipe = dir.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    std::string got;
    std::thread reader;
    if (c.readerTakes > 0) {
      reader = std::thread([&] {
        int fd = open(pipe.c_str(), O_RDONLY | O_CLOEXEC);  // waits for the download's writer
        char block[4096];
        ssize_t n = 0;
        while (got.size() < c.readerTakes && (n = read(fd, block, sizeof block)) > 0) got.append(block, n);
        close(fd);
      });
    }
    ServerScript script;
    script.files["f"] = content;
    FtpServer server(script);
    Scenario scenario;
    scenario.script = Script(Download("pipe"));

    ScenarioRun run = RunScenario(dir, scenario, &server);

    if (reader.joinable()) {
      // A reader still waiting for a writer (the download never opened the pipe) is let go.
      int unblock = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (unblock >= 0) close(unblock);
      reader.join();
    }
    ExpectCleanEnd(run);
    if (c.succeeds) {
      EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
      EXPECT_EQ(run.Status("CommandStatus6"), "Success");
      EXPECT_TRUE(got == content) << got.size() << " bytes read of " << content.size();
    } else {
      ExpectDownloadFailed(run);
      EXPECT_EQ(run.BoxLines(), std::vector<std::string>{c.readerTakes == 0 ? "KAVRO Error: File Create Error"
                                                                            : "KAVRO Error: File Write Error"});
    }
  }
}

}  // namespace
