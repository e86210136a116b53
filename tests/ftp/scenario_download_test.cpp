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
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/shared_dir.h"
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
    for (const auto& entry : std::filesystem::directory_iterator(where)) {
      if (!IsScriptLock(entry.path().filename())) names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"local.bin"};
    if (!small) expected = {"local.bin", "run.ini", "run.log"};
    EXPECT_EQ(names, expected) << "something was left beside the old file";
  }
}

std::vector<std::string> Names(const std::string& where) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(where)) {
    if (!IsScriptLock(entry.path().filename())) names.push_back(entry.path().filename());
  }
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

// The size the opening reply announced is the least a download must bring: a clean end short
// of it is a file cut short, which leaves the old file as it was; more is a file that grew
// meanwhile. Only "(N bytes)" announces, not any number in parentheses that a name holds.
TEST(ScenarioDownload, ADownloadMustBringAtLeastTheSizeItsOpeningReplyAnnounced) {
  struct Case {
    const char* name;
    std::string remote;
    size_t size;
    int64_t announced;  // -1: the file's own size
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {"half of what was announced", "f", 131072, 262144, false},
      {"more than announced: a file that grew", "f", 5000, 3000, true},
      {"a number in parentheses in the name", "v(99999).bin", 5000, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("local.bin", kOldFile);
    const std::string content = RandomBytes(c.size, 33);
    ServerScript script;
    script.files[c.remote] = content;
    script.announcedSize = c.announced;
    FtpServer server(script);
    Scenario scenario;
    scenario.script = Script({"CONN 127.0.0.1:{port}", "USER anonymous", "PASS guest@", "TYPE I", "PORT",
                              "RETR " + c.remote + " local.bin", "QUIT"});
    ScenarioRun run = RunScenario(dir, scenario, &server);
    if (c.succeeds) {
      ExpectCleanEnd(run);
      EXPECT_EQ(run.Status("ExitCode"), "Success");
      EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
      EXPECT_TRUE(dir.read("local.bin") == content);
      continue;
    }
    ExpectDownloadFailed(run);
    ASSERT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: Receive Error"});
    EXPECT_TRUE(run.boxes[0].context.ends_with(
        "the server announced 262144 bytes and sent 131072, so the file is not whole; local.bin is left as it was"))
        << run.boxes[0].context;
    EXPECT_TRUE(dir.read("local.bin") == kOldFile) << "the old file was not kept";
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"local.bin", "run.ini", "run.log"}))
        << "something was left beside it";
  }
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

namespace {

// A user's file in a directory of root's, below `dir`: the user may write the file, but the
// directory takes no new file beside it.
struct UsersFile {
  std::string local;  // the RETR line's name for it
  std::string name;   // its name in the directory
  std::string old;    // its content before the run
};

// What the run and the files told, one line each, as the child saw them: the run's and the
// RETR's status, each box with its words ("box: "), the target's content and attributes, and
// what is in its directory and in the temporary directory.
std::vector<std::string> Told(const ScenarioRun& run, const UsersFile& file, const struct stat& before,
                              const std::string& content, const std::string& tmpdir) {
  std::vector<std::string> told = {"ExitCode=" + run.Status("ExitCode"),
                                   "CommandStatus6=" + run.Status("CommandStatus6")};
  for (const Box& box : run.boxes) told.push_back("box: " + box.Line() + " | " + box.context);
  if (run.timedOut || run.windowsLeft != 0 || !run.leakedDescriptors.empty()) told.push_back("not a clean end");
  std::ifstream in(file.local, std::ios::binary);
  std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  struct stat after {};
  stat(file.local.c_str(), &after);
  char attributes[128];
  std::snprintf(attributes, sizeof attributes, "mode %04o, owner %s, inode %s", after.st_mode & 07777,
                after.st_uid == before.st_uid ? "kept" : "changed", after.st_ino == before.st_ino ? "kept" : "changed");
  const char* which = now == file.old ? "the old file" : now == content ? "the new file" : "damaged";
  told.push_back(std::string("target: ") + which + ", " + attributes);
  std::string beside;
  for (const std::string& name : Names(std::filesystem::path(file.local).parent_path())) beside += " " + name;
  told.push_back("in its directory:" + beside);
  std::string temporary;
  for (const std::string& name : Names(tmpdir)) temporary += " " + name;
  for (const std::string& name : Names("/tmp")) {
    if (name.starts_with("." + file.name)) temporary += " /tmp/" + name;
  }
  told.push_back("in the temporary directory:" + temporary);
  return told;
}

// What the child says when no file system of its own can be mounted (a container without the
// right to mount).
constexpr const char* kNoSmallDisk = "no small file system\n";

// Sets the file layer's step hook for one run and takes it away at the end.
class StepHook {
 public:
  explicit StepHook(std::function<void(plat::NewFileStep, int, const std::string&)> hook) {
    plat::SetNewFileStepHookForTests(std::move(hook));
  }
  ~StepHook() { plat::SetNewFileStepHookForTests(nullptr); }
};

// Makes the user's file, in a child that then may not add a file to its directory (as user
// nobody when we are root: permission bits do not stop root; as ourselves otherwise), and runs
// the download there. With `smallDisk` the directory is a 1 MiB file system of the child's own
// (root only). With `swapFor` (root only), root, who owns the directory, puts a link to that
// file in the place of the user's file once the download's copy in the temporary directory is
// made. Returns what the child saw, one line each.
std::vector<std::string> DownloadAsUser(const TempDir& dir, const ServerScript& script, const UsersFile& file,
                                        const std::string& tmpdir, bool smallDisk, const std::string& swapFor = "") {
  int told[2];
  if (pipe(told) != 0) return {"no pipe"};
  pid_t pid = fork();
  if (pid == 0) {
    close(told[0]);
    ChangeDir here(dir.path());
    std::string jobs = std::filesystem::path(file.local).parent_path();
    if (smallDisk && (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                      mount("kavro-test", jobs.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0)) {
      (void)!write(told[1], kNoSmallDisk, std::strlen(kNoSmallDisk));
      _exit(0);
    }
    dir.write(file.local, file.old);
    if (chmod(file.local.c_str(), 0640) != 0) _exit(103);
    std::unique_ptr<StepHook> swap;
    if (geteuid() == 0) {
      // The user's file; its directory stays root's. Root stays within reach (the saved uid)
      // only for the swap.
      uid_t saved = swapFor.empty() ? 65534 : 0;
      if (chown(file.local.c_str(), 65534, 65534) != 0 || setgroups(0, nullptr) != 0 ||
          setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, saved) != 0)
        _exit(100);
    } else if (chmod(jobs.c_str(), 0555) != 0) {
      _exit(104);
    }
    if (!swapFor.empty()) {
      swap = std::make_unique<StepHook>([&](plat::NewFileStep step, int, const std::string& hidden) {
        if (step != plat::NewFileStep::Created || hidden.rfind("." + file.name + ".kavro-", 0) != 0) return;
        if (seteuid(0) != 0 || rename(file.local.c_str(), (jobs + "/stolen").c_str()) != 0 ||
            symlink(swapFor.c_str(), file.local.c_str()) != 0 || seteuid(65534) != 0)
          _exit(105);
      });
    }
    struct stat before {};
    stat(file.local.c_str(), &before);
    setenv("TMPDIR", tmpdir.c_str(), 1);
    FtpServer server(script);
    Scenario scenario;
    scenario.script = Script(Download(file.local));
    ScenarioRun run = RunScenario(dir, scenario, &server);
    std::string out;
    for (const std::string& line : Told(run, file, before, script.files.at("f"), dir.file("tmp"))) out += line + "\n";
    for (size_t done = 0; done < out.size();) {
      ssize_t n = write(told[1], out.data() + done, out.size() - done);
      if (n <= 0) _exit(101);
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(told[1]);
  std::string in;
  char block[4096];
  for (ssize_t n; (n = read(told[0], block, sizeof block)) > 0;) in.append(block, static_cast<size_t>(n));
  close(told[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = in.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(in.substr(at, end - at));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) lines.push_back("the child ended with " + std::to_string(status));
  return lines;
}

// A user's file in a directory of root's: the download goes into the temporary directory and
// is copied over the file once complete, so the file keeps its mode, owner and inode (its
// links); a download that fails, or finds no room for the copy, leaves it as it was. Nothing
// stays behind in either directory.
TEST(ScenarioDownload, AFileInADirectoryThatTakesNoNewFileIsCopiedOver) {
  struct Case {
    const char* name;
    size_t size;             // bytes the server has
    bool reset;              // the server resets the data connection part-way, then answers 226
    bool ownTmpdir;          // TMPDIR is a directory of the test's own; else one that does not exist
    bool smallDisk;          // the file is on a file system too small for the new content
    const char* box;         // the one box of a failure, and a part of its words
    const char* words;
  };
  const std::vector<Case> cases = {
      {"a whole download", 10240, false, true, false, nullptr, nullptr},
      {"reset part-way, then 226", 10240, true, true, false, "KAVRO Error: Receive Error", " is left as it was"},
      {"a TMPDIR that does not exist: /tmp serves", 10240, false, false, false, nullptr, nullptr},
      {"no room for the new content beside the old", 3 * 1024 * 1024, false, true, true,
       "KAVRO Error: File Write Error", ": No space left on device; it is left as it was"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.smallDisk && geteuid() != 0) GTEST_SKIP() << "a file system of the test's own needs root";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // the child writes its script and log here
    ASSERT_EQ(mkdir(dir.file("jobs").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.file("tmp").c_str(), 01777), 0);
    // A name of this test's own, so that what is left in /tmp is known to be ours.
    UsersFile file;
    file.name = "nightly-" + std::filesystem::path(dir.path()).filename().string() + ".csv";
    file.local = "jobs/" + file.name;
    file.old = kOldFile;
    ServerScript script;
    script.files["f"] = RandomBytes(c.size, 47);
    if (c.reset) {
      script.resetDataAfter = 3000;
      script.resetReply = "226 Transfer complete.\r\n";
    }

    std::vector<std::string> told =
        DownloadAsUser(dir, script, file, c.ownTmpdir ? dir.file("tmp") : dir.file("nosuch"), c.smallDisk);

    if (c.smallDisk && told == std::vector<std::string>{"no small file system"}) {
      GTEST_SKIP() << "no file system of the test's own could be mounted";
    }
    std::vector<std::string> boxes;
    for (auto line = told.begin(); line != told.end();) {
      if (line->starts_with("box: ")) {
        boxes.push_back(line->substr(5));
        line = told.erase(line);
      } else {
        ++line;
      }
    }
    const std::string attributes = ", mode 0640, owner kept, inode kept";
    if (c.box == nullptr) {
      EXPECT_EQ(told, (std::vector<std::string>{"ExitCode=Success", "CommandStatus6=Success",
                                                "target: the new file" + attributes, "in its directory: " + file.name,
                                                "in the temporary directory:"}));
      EXPECT_TRUE(boxes.empty()) << ::testing::PrintToString(boxes);
    } else {
      EXPECT_EQ(told, (std::vector<std::string>{"ExitCode=Failure", "CommandStatus6=Fail",
                                                "target: the old file" + attributes, "in its directory: " + file.name,
                                                "in the temporary directory:"}));
      ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(boxes);
      EXPECT_TRUE(boxes[0].starts_with(std::string(c.box) + " | ")) << boxes[0];
      EXPECT_NE(boxes[0].find(file.local + c.words), std::string::npos) << boxes[0];
    }
  }
}

// The same, when the directory's owner puts a link in the place of the user's file during the
// download, to another file of the user's: the copy is not written through it, the run fails
// with words that say why, the other file keeps its bytes, and the copy in the temporary
// directory goes.
TEST(ScenarioDownload, AFileReplacedBeforeTheCopyOverIsNotWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to be the directory's owner beside the user";
  TempDir dir;
  TempDir elsewhere;
  ASSERT_EQ(chmod(elsewhere.path().c_str(), 0755), 0);
  elsewhere.write("secret", "the user's own\n");
  ASSERT_EQ(chmod(elsewhere.file("secret").c_str(), 0600), 0);
  ASSERT_EQ(chown(elsewhere.file("secret").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(mkdir(dir.file("jobs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.file("tmp").c_str(), 01777), 0);
  UsersFile file;
  file.name = "nightly-" + std::filesystem::path(dir.path()).filename().string() + ".csv";
  file.local = "jobs/" + file.name;
  file.old = kOldFile;
  ServerScript script;
  script.files["f"] = RandomBytes(10240, 61);

  std::vector<std::string> told = DownloadAsUser(dir, script, file, dir.file("tmp"), false, elsewhere.file("secret"));

  ASSERT_GE(told.size(), 3u) << ::testing::PrintToString(told);
  EXPECT_EQ(told[0], "ExitCode=Failure");
  EXPECT_EQ(told[1], "CommandStatus6=Fail");
  EXPECT_TRUE(told[2].starts_with("box: KAVRO Error: File Write Error | ")) << told[2];
  EXPECT_TRUE(told[2].ends_with(file.local + " was replaced by another file while the download was written (someone "
                                             "else writes its directory); the download is not copied over it"))
      << told[2];
  EXPECT_EQ(told.back(), "in the temporary directory:");
  EXPECT_TRUE(elsewhere.read("secret") == "the user's own\n") << "the download was written through the link";
  EXPECT_EQ(dir.read("jobs/stolen"), kOldFile);
}

}  // namespace

namespace {

// Whether this file system can exchange two names in one step; where it cannot (NFS), a swap
// made just before the rename is found only after it.
bool ExchangesNames(const TempDir& dir) {
  dir.write("probe-a", "a");
  dir.write("probe-b", "b");
  bool exchanged = renameat2(AT_FDCWD, dir.file("probe-a").c_str(), AT_FDCWD, dir.file("probe-b").c_str(),
                             RENAME_EXCHANGE) == 0;
  unlink(dir.file("probe-a").c_str());
  unlink(dir.file("probe-b").c_str());
  return exchanged;
}

// Another user who may write the directory swaps the new file's hidden name at each step of
// putting it in place: they take the file away under a name of their own and put a link to a
// file elsewhere (root's, 0600) under the hidden name. The download fails with words that say
// so, the old file keeps its place and bytes, and the file elsewhere keeps its bytes, mode and
// owner.
TEST(ScenarioDownload, ANewFileWhoseNameIsSwappedIsNotPutInPlace) {
  const std::string content = RandomBytes(3000, 53);
  for (plat::NewFileStep step : {plat::NewFileStep::Created, plat::NewFileStep::ModeSet, plat::NewFileStep::Checked}) {
    SCOPED_TRACE("swapped after step " + std::to_string(static_cast<int>(step)));
    TempDir dir;
    TempDir elsewhere;
    elsewhere.write("secret", "root's own\n");
    std::string victim = elsewhere.file("secret");
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    struct stat before {};
    ASSERT_EQ(stat(victim.c_str(), &before), 0);
    dir.write("local.bin", kOldFile);
    ASSERT_EQ(chmod(dir.file("local.bin").c_str(), 0644), 0);
    bool exchanges = ExchangesNames(dir);
    int swaps = 0;
    StepHook hook([&](plat::NewFileStep now, int d, const std::string& hidden) {
      if (now != step || hidden.rfind(".local.bin.kavro-", 0) != 0) return;
      ++swaps;
      if (renameat(d, hidden.c_str(), d, "stolen") != 0 || symlinkat(victim.c_str(), d, hidden.c_str()) != 0) {
        ADD_FAILURE() << "the name could not be swapped: " << std::strerror(errno);
      }
    });
    ServerScript script;
    script.files["f"] = content;
    FtpServer server(script);
    Scenario scenario;
    scenario.script = Script(Download("local.bin"));

    ScenarioRun run = RunScenario(dir, scenario, &server);

    EXPECT_EQ(swaps, 1);
    ExpectDownloadFailed(run);
    ASSERT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: File Write Error"});
    bool lost = step == plat::NewFileStep::Checked && !exchanges;
    EXPECT_TRUE(run.boxes[0].context.ends_with(
        lost ? "was replaced by another file as it took its place (someone else writes that directory); local.bin is "
               "now that file, not the download"
             : "was replaced by another file before it could take its place (someone else writes that directory); "
               "local.bin is left as it was"))
        << run.boxes[0].context;
    if (!lost) {
      struct stat target {};
      ASSERT_EQ(lstat(dir.file("local.bin").c_str(), &target), 0);
      EXPECT_TRUE(S_ISREG(target.st_mode));
      EXPECT_EQ(dir.read("local.bin"), kOldFile);
    }
    EXPECT_TRUE(dir.read("stolen") == content) << "the download went elsewhere";
    struct stat after {};
    ASSERT_EQ(stat(victim.c_str(), &after), 0);
    EXPECT_EQ(elsewhere.read("secret"), "root's own\n");
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(Names(elsewhere.path()), std::vector<std::string>{"secret"});
  }
}

// Another user's link or file in a sticky directory that others may write (a drop directory,
// /tmp) is refused, for the download's target, for a link on its way, and for the log,
// whatever the kernel's protected_symlinks and protected_regular say: the box is "File Create
// Error" and its words name the owner. The file such a link leads to is left alone.
TEST(ScenarioDownload, AnotherUsersLinkOrFileInAStickyDirectoryIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make files of another user";
  constexpr uid_t STRANGER = 12345;
  const std::string followed = "in a sticky directory that others may write; kavro follows such a link only when it "
                               "belongs to the directory's owner or to the user kavro runs as";
  const std::string written = "in a sticky directory that others may write; kavro writes such a file only when it "
                              "belongs to the directory's owner or to the user kavro runs as";
  struct Case {
    const char* name;
    std::string local;                             // the RETR line's name
    std::function<void(const TempDir&, const std::string& victim)> plant;
    bool logRefused;                               // else the download is
    std::string words;                             // the end of the box's words
  };
  auto strangers = [](const std::string& path) { ASSERT_EQ(lchown(path.c_str(), STRANGER, STRANGER), 0); };
  int reader = -1;  // the stranger's end of their pipe, open all through the run
  const std::vector<Case> cases = {
      {"a pipe as the target, with a reader", "drop/out.csv",
       [&](const TempDir& d, const std::string&) {
         ASSERT_EQ(mkfifo(d.file("drop/out.csv").c_str(), 0666), 0);
         strangers(d.file("drop/out.csv"));
         reader = open(d.file("drop/out.csv").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         ASSERT_GE(reader, 0);
       },
       false, "drop/out.csv: it is a file of uid 12345 " + written},
      {"a link as the target", "drop/out.csv",
       [&](const TempDir& d, const std::string& victim) {
         ASSERT_EQ(symlink(victim.c_str(), d.file("drop/out.csv").c_str()), 0);
         strangers(d.file("drop/out.csv"));
       },
       false, "drop/out.csv: it is a symbolic link of uid 12345 " + followed},
      {"a file as the target", "drop/out.csv",
       [&](const TempDir& d, const std::string&) {
         d.write("drop/out.csv", kOldFile);
         strangers(d.file("drop/out.csv"));
       },
       false, "drop/out.csv: it is a file of uid 12345 " + written},
      {"a link on the way", "drop/sub/out.csv",
       [&](const TempDir& d, const std::string& victim) {
         std::string dir = std::filesystem::path(victim).parent_path();
         ASSERT_EQ(symlink(dir.c_str(), d.file("drop/sub").c_str()), 0);
         strangers(d.file("drop/sub"));
       },
       false, "drop/sub/out.csv: drop/sub is a symbolic link of uid 12345 " + followed},
      {"a file as the log", "out.csv",
       [&](const TempDir& d, const std::string&) {
         ASSERT_EQ(chmod(d.path().c_str(), 01777), 0);
         d.write("run.log", kOldFile);
         strangers(d.file("run.log"));
       },
       true, ": it is a file of uid 12345 " + written + "; the run goes on without it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir elsewhere;  // 0700, root's: what a link of the stranger's may not reach
    elsewhere.write("out.csv", "root's own\n");
    ASSERT_EQ(mkdir(dir.file("drop").c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.file("drop").c_str(), 01777), 0);
    c.plant(dir, elsewhere.file("out.csv"));
    ServerScript script;
    script.files["f"] = RandomBytes(3000, 59);
    script.pauseMs = 0;
    FtpServer server(script);
    Scenario scenario;
    scenario.script = Script(Download(c.local));
    scenario.boxOpenRealMs = 300;

    ScenarioRun run = RunScenario(dir, scenario, &server);
    if (reader >= 0) close(reader);
    reader = -1;

    ExpectCleanEnd(run);
    ASSERT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: File Create Error"});
    const std::string& context = run.boxes[0].context;
    EXPECT_TRUE(context.ends_with(c.words)) << context;
    EXPECT_EQ(elsewhere.read("out.csv"), "root's own\n");
    if (c.logRefused) {
      EXPECT_EQ(run.boxes[0].owner, "none");
      EXPECT_EQ(run.Status("ExitCode"), "Success");
      EXPECT_EQ(dir.read("run.log"), kOldFile);
    } else {
      EXPECT_TRUE(context.starts_with("kavro: run.ini: command 6 of 7 (RETR f " + c.local +
                                      "): local file cannot be created: "))
          << context;
      ExpectDownloadFailed(run);
    }
  }
}

}  // namespace
