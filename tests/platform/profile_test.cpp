// The profile services on script files: Windows-written files read and updated byte for byte,
// new files, sections and keys, and writes that never damage a script.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/plat.h"
#include "platform/win.h"
#include "tests/tools/tempdir.h"

namespace {

std::string Read(const TempDir& dir, const char* section, const char* key, const char* def = "?",
                 int size = 256) {
  char buffer[512];
  int n = GetPrivateProfileString(section, key, def, buffer, size, dir.file("s.ini").c_str());
  EXPECT_EQ(n, static_cast<int>(std::string(buffer).size()));
  return buffer;
}

std::set<std::string> Entries(const std::string& path) {
  std::set<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// As a Windows editor leaves it: BOM before the first section, CR LF, comments, mixed case,
// quotes, spaces around "=", a duplicate key, and lines the services do not know.
const std::string WINDOWS_SCRIPT =
    "\xEF\xBB\xBF[kavro]\r\n"
    "; written by hand\r\n"
    "FTPCommand1 = CONN ftp.example.com:2121\r\n"
    "  ftpcommand2=\"USER anonymous\"\r\n"
    "\tFTPCommand3 = 'PASS  secret '  \r\n"
    "\r\n"
    "[Settings]\r\n"
    "Debug = 1 \r\n"
    "a line the program does not know\r\n"
    "[Status]\r\n"
    "  CommandStatus1 = Success\r\n"
    "CommandStatus1=Shadowed\r\n"
    "\r\n"
    "; end of the results\r\n";

TEST(Profile, WindowsScriptReadAsWritten) {
  TempDir dir;
  dir.write("s.ini", WINDOWS_SCRIPT);
  EXPECT_EQ(Read(dir, "KAVRO", "FTPCommand1"), "CONN ftp.example.com:2121");  // BOM not in the way
  EXPECT_EQ(Read(dir, "Kavro", "FTPCOMMAND2"), "USER anonymous");
  EXPECT_EQ(Read(dir, "KAVRO", "FTPCommand3"), "PASS  secret ");  // inside the quotes stays
  EXPECT_EQ(Read(dir, "STATUS", "CommandStatus1"), "Success");     // the first of duplicates
  EXPECT_EQ(Read(dir, "KAVRO", "FTPCommand4", "dflt"), "dflt");
  EXPECT_EQ(Read(dir, "Nowhere", "FTPCommand1", ""), "");
  EXPECT_EQ(Read(dir, "KAVRO", "; written by hand", ""), "");
  EXPECT_EQ(GetPrivateProfileInt("SETTINGS", "debug", 0, dir.file("s.ini").c_str()), 1u);
}

TEST(Profile, WindowsScriptUpdatedByteForByte) {
  TempDir dir;
  dir.write("s.ini", WINDOWS_SCRIPT);
  std::string file = dir.file("s.ini");
  EXPECT_TRUE(WritePrivateProfileString("STATUS", "commandstatus1", "Fail", file.c_str()));
  EXPECT_TRUE(WritePrivateProfileString("STATUS", "ExitCode", "", file.c_str()));
  EXPECT_TRUE(WritePrivateProfileString("Results", "Count", "3", file.c_str()));
  EXPECT_EQ(dir.read("s.ini"),
            "\xEF\xBB\xBF[kavro]\r\n"
            "; written by hand\r\n"
            "FTPCommand1 = CONN ftp.example.com:2121\r\n"
            "  ftpcommand2=\"USER anonymous\"\r\n"
            "\tFTPCommand3 = 'PASS  secret '  \r\n"
            "\r\n"
            "[Settings]\r\n"
            "Debug = 1 \r\n"
            "a line the program does not know\r\n"
            "[Status]\r\n"
            "  CommandStatus1=Fail\r\n"
            "CommandStatus1=Shadowed\r\n"
            "ExitCode=\r\n"
            "\r\n"
            "; end of the results\r\n"
            "\r\n"
            "[Results]\r\n"
            "Count=3\r\n");
  EXPECT_EQ(Read(dir, "Status", "ExitCode", "missing"), "");
  EXPECT_EQ(Read(dir, "results", "count"), "3");
}

struct EditCase {
  const char* name;
  std::string before;
  const char* section;
  const char* key;    // nullptr: delete the section
  const char* value;  // nullptr: delete the key
  std::string after;
};

TEST(Profile, EditsTouchOnlyTheirLines) {
  const EditCase cases[] = {
      {"new key, no final newline", "[a]\nx=1", "a", "y", "2", "[a]\nx=1\ny=2"},
      {"new section, no final newline", "[a]\nx=1", "b", "z", "3", "[a]\nx=1\n\n[b]\nz=3"},
      {"new section after a blank line", "[a]\nx=1\n\n", "b", "z", "3", "[a]\nx=1\n\n[b]\nz=3\n"},
      {"key into an empty section", "[a]\r\n[b]\r\n", "A", "k", "v", "[a]\r\nk=v\r\n[b]\r\n"},
      {"mixed line ends kept", "[a]\r\nx=1\ny=2\r\n", "a", "x", "9", "[a]\r\nx=9\ny=2\r\n"},
      {"LF style from the first line", "[a]\nx=1\r\n", "a", "n", "1", "[a]\nx=1\r\nn=1\n"},
      {"key before any section is no key of it", "x=1\n[a]\n", "a", "x", "2", "x=1\n[a]\nx=2\n"},
      {"quoted value replaced", "[a]\nx = \"old\" \n", "a", "X", "new", "[a]\nx=new\n"},
      {"empty value", "[a]\nx=1\n", "a", "x", "", "[a]\nx=\n"},
      {"BOM kept", "\xEF\xBB\xBF[a]\nx=1\n", "a", "x", "2", "\xEF\xBB\xBF[a]\nx=2\n"},
      {"only a BOM", "\xEF\xBB\xBF", "a", "x", "1", "\xEF\xBB\xBF[a]\nx=1\n"},
      {"first of duplicate sections", "[a]\nx=1\n[b]\n[A]\ny=1\n", "a", "z", "3",
       "[a]\nx=1\nz=3\n[b]\n[A]\ny=1\n"},
      {"delete a key", "[a]\nx=1\ny=2\n", "a", "x", nullptr, "[a]\ny=2\n"},
      {"delete a section", "[a]\nx=1\n; c\n[b]\ny=2\n", "A", nullptr, nullptr, "[b]\ny=2\n"},
      {"delete what is not there", "[a]\nx=1\n", "a", "q", nullptr, "[a]\nx=1\n"},
      {"new key behind a lone CR at the end", "[s]\r\nc1=Success\r", "s", "c2", "Fail",
       "[s]\r\nc1=Success\r\nc2=Fail\r"},
      {"new section behind a lone CR at the end", "[a]\r\nx=1\r", "b", "z", "3",
       "[a]\r\nx=1\r\r\n[b]\r\nz=3\r\n"},
      {"a lone CR ends the line replaced", "[a]\rx=1\ry=2\r", "a", "y", "9", "[a]\rx=1\ry=9\r"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("s.ini", c.before);
    EXPECT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, dir.file("s.ini").c_str()));
    EXPECT_EQ(dir.read("s.ini"), c.after);
  }
}

// Whatever ends the lines, a key written is read back, the keys before it keep their values,
// and a reader that splits at LF alone also finds the new key at the start of a line.
TEST(Profile, ReadingAndWritingAgreeOnLineEnds) {
  const char* texts[] = {"[s]\r\nc1=Success\r", "[s]\rc1=Success\r", "[s]\rc1=Success\rc3=Fail",
                         "[s]\nc1=Success\r\r\n", "[s]\r\nc1=Success\r\r", "c1=x\r[s]\rc1=Success"};
  for (const char* text : texts) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    TempDir dir;
    dir.write("s.ini", text);
    EXPECT_EQ(Read(dir, "s", "c1"), "Success");
    ASSERT_TRUE(WritePrivateProfileString("s", "c2", "Fail", dir.file("s.ini").c_str()));
    EXPECT_EQ(Read(dir, "s", "c1"), "Success");
    EXPECT_EQ(Read(dir, "s", "c2"), "Fail");
    EXPECT_NE(("\n" + dir.read("s.ini")).find("\nc2=Fail"), std::string::npos) << dir.read("s.ini");
  }
}

TEST(Profile, LineBreaksInNamesOrValuesAreRefused) {
  TempDir dir;
  dir.write("s.ini", "[a]\nx=1\n");
  std::string file = dir.file("s.ini");
  EXPECT_FALSE(WritePrivateProfileString("a", "x", "1\n[KAVRO]\nFTPCommand1=EXEC rm", file.c_str()));
  EXPECT_FALSE(WritePrivateProfileString("a]\n[b", "x", "1", file.c_str()));
  EXPECT_FALSE(WritePrivateProfileString("a", "x=y", "1", file.c_str()));
  EXPECT_EQ(dir.read("s.ini"), "[a]\nx=1\n");
}

TEST(Profile, StringResultAndBounds) {
  TempDir dir;
  dir.write("s.ini", "[a]\nlong=abcdefgh\nempty=\n");
  char buffer[16] = "untouched";
  std::string file = dir.file("s.ini");
  EXPECT_EQ(GetPrivateProfileString("a", "long", "", buffer, 5, file.c_str()), 4);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(GetPrivateProfileString("a", "long", "", buffer, 1, file.c_str()), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(GetPrivateProfileString("a", "empty", "dflt", buffer, 16, file.c_str()), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(GetPrivateProfileString("a", "none", "dflt", buffer, 16, file.c_str()), 4);
  EXPECT_STREQ(buffer, "dflt");
  EXPECT_EQ(GetPrivateProfileString("a", "none", "a long default", buffer, 6, file.c_str()), 5);
  EXPECT_STREQ(buffer, "a lon");
  // A missing file, and a directory where the script should be, read as empty scripts.
  EXPECT_EQ(GetPrivateProfileString("a", "long", "d", buffer, 16, dir.file("none.ini").c_str()), 1);
  EXPECT_EQ(GetPrivateProfileString("a", "long", "d", buffer, 16, dir.path().c_str()), 1);
  EXPECT_STREQ(buffer, "d");
  ASSERT_EQ(mkfifo(dir.file("fifo.ini").c_str(), 0644), 0);  // must not wait for a writer
  EXPECT_EQ(GetPrivateProfileString("a", "long", "d", buffer, 16, dir.file("fifo.ini").c_str()), 1);
  EXPECT_FALSE(WritePrivateProfileString("a", "long", "x", dir.file("fifo.ini").c_str()));
}

TEST(Profile, IntegerIsTheLeadingNumber) {
  const struct {
    const char* line;
    UINT expected;
  } cases[] = {
      {"Debug=1", 1},    {"Debug = 12abc", 12}, {"Debug=-5", static_cast<UINT>(-5)},
      {"Debug=+7", 7},   {"Debug=abc", 0},      {"Debug=", 9},
      {"Other=1", 9},    {"Debug=\"2\"", 2},    {"Debug=99999999999", 2147483647u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    dir.write("s.ini", std::string("[Settings]\n") + c.line + "\n");
    EXPECT_EQ(GetPrivateProfileInt("Settings", "Debug", 9, dir.file("s.ini").c_str()), c.expected);
  }
}

TEST(Profile, MissingFileIsCreatedWithTheUsualMode) {
  TempDir dir;
  std::string file = dir.file("new.ini");
  EXPECT_TRUE(WritePrivateProfileString("STATUS", "ExitCode", "", file.c_str()));
  EXPECT_EQ(dir.read("new.ini"), "[STATUS]\nExitCode=\n");
  mode_t mask = umask(022);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  // A write into a directory that does not exist is lost, and creates nothing.
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", dir.file("no/such.ini").c_str()));
}

TEST(Profile, ReplacementKeepsModeAndSymlink) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
  dir.write("real/s.ini", "[a]\nx=1\n");
  ASSERT_EQ(chmod(dir.file("real/s.ini").c_str(), 0640), 0);
  ASSERT_EQ(symlink("real/s.ini", dir.file("link.ini").c_str()), 0);
  // Run by root, a user's script stays the user's.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(dir.file("real/s.ini").c_str(), 65534, 65534), 0);
  }
  struct stat before {};
  ASSERT_EQ(stat(dir.file("real/s.ini").c_str(), &before), 0);

  EXPECT_TRUE(WritePrivateProfileString("a", "x", "2", dir.file("link.ini").c_str()));
  struct stat st {};
  ASSERT_EQ(lstat(dir.file("link.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(dir.read("real/s.ini"), "[a]\nx=2\n");
  ASSERT_EQ(stat(dir.file("real/s.ini").c_str(), &st), 0);
  EXPECT_NE(st.st_ino, before.st_ino);  // a new file took the old one's place whole
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_uid, before.st_uid);
  EXPECT_EQ(st.st_gid, before.st_gid);
  EXPECT_EQ(Entries(dir.file("real")), (std::set<std::string>{".", "..", "s.ini"}));
}

// A script with a second name keeps one content under both: a replacement by rename would
// leave the other name with yesterday's results.
TEST(Profile, HardLinkedScriptIsWrittenInPlace) {
  TempDir dir;
  dir.write("s.ini", "[a]\r\nx=1\r\n");
  ASSERT_EQ(link(dir.file("s.ini").c_str(), dir.file("other.ini").c_str()), 0);
  struct stat before {};
  ASSERT_EQ(stat(dir.file("s.ini").c_str(), &before), 0);

  EXPECT_TRUE(WritePrivateProfileString("a", "x", "2", dir.file("s.ini").c_str()));
  EXPECT_EQ(dir.read("s.ini"), "[a]\r\nx=2\r\n");
  EXPECT_EQ(dir.read("other.ini"), "[a]\r\nx=2\r\n");
  struct stat after {};
  ASSERT_EQ(stat(dir.file("s.ini").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{".", "..", "s.ini", "other.ini"}));
}

// Runs `work` in a child that cannot write the directory: as user nobody when we are root
// (permission bits do not stop root), as ourselves otherwise. Returns the child's exit code.
int InChildWithoutDirectoryWrite(const std::function<int()>& work) {
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    _exit(work());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST(Profile, DirectoryWithoutRoomIsWrittenInPlace) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("ro").c_str(), 0755), 0);
  dir.write("ro/s.ini", "; keep\r\n[a]\r\nx=a longer value than the new one\r\n");
  std::string file = dir.file("ro/s.ini");
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir.file("ro").c_str(), 0555), 0);
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);

  int result = InChildWithoutDirectoryWrite(
      [&] { return WritePrivateProfileString("A", "x", "short", file.c_str()) ? 0 : 1; });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(dir.read("ro/s.ini"), "; keep\r\n[a]\r\nx=short\r\n");
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(Entries(dir.file("ro")), (std::set<std::string>{".", "..", "s.ini"}));
}

// A script that another user owns, in a directory anyone may write (a shared job directory):
// a replacement made by rename would be the writer's file, and could even replace a script the
// writer may not write at all. So it is written in place when it may be written, keeping its
// owner, and left alone when it may not.
TEST(Profile, AnotherUsersScriptKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to write as another user";
  for (mode_t mode : {0666, 0644}) {
    SCOPED_TRACE(mode == 0666 ? "writable by all" : "writable by its owner only");
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    dir.write("s.ini", "[a]\nx=1\n");
    std::string file = dir.file("s.ini");
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    pid_t pid = fork();
    if (pid == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
      _exit(WritePrivateProfileString("a", "x", "2", file.c_str()) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), mode == 0666 ? 0 : 1);
    EXPECT_EQ(dir.read("s.ini"), mode == 0666 ? "[a]\nx=2\n" : "[a]\nx=1\n");
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{".", "..", "s.ini"}));
  }
}

TEST(Profile, ReadOnlyScriptIsNotWritten) {
  TempDir dir;
  dir.write("s.ini", "[a]\nx=1\n");
  std::string file = dir.file("s.ini");
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  EXPECT_FALSE(WritePrivateProfileString("a", "x", "2", file.c_str()));
  EXPECT_FALSE(WritePrivateProfileString("STATUS", "ExitCode", "", file.c_str()));
  EXPECT_EQ(dir.read("s.ini"), "[a]\nx=1\n");
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{".", "..", "s.ini"}));
  // A directory in the script's place is not replaced either.
  ASSERT_EQ(mkdir(dir.file("d.ini").c_str(), 0755), 0);
  EXPECT_FALSE(WritePrivateProfileString("a", "x", "2", dir.file("d.ini").c_str()));
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{".", "..", "s.ini", "d.ini"}));
}

// Several keys in one rewrite: the bytes of one write per key, one new file for all of them,
// and none of them written when the file cannot take them.
TEST(Profile, SeveralKeysGoInOneRewrite) {
  TempDir dir;
  const std::string script = "[KAVRO]\r\nFTPCommand1=EXEC true\r\n[STATUS]\r\nExitCode=\r\nCommandStatus1=Fail\r\n";
  dir.write("s.ini", script);
  dir.write("one-by-one.ini", script);
  const std::vector<plat::ProfileKey> keys = {{"Status", "CommandStatus1", "Success"},
                                              {"Status", "CommandStatus2", "Fail"},
                                              {"Status", "CommandStatus2", "Success"},
                                              {"Extra", "Note", "new section"},
                                              {"STATUS", "ExitCode", "Success"}};
  for (const plat::ProfileKey& key : keys) {
    ASSERT_TRUE(WritePrivateProfileString(key.section, key.key, key.value, dir.file("one-by-one.ini").c_str()));
  }
  int made = 0;
  plat::SetNewFileStepHookForTests([&](plat::NewFileStep step, int, const std::string&) {
    if (step == plat::NewFileStep::Created) ++made;
  });
  EXPECT_TRUE(plat::WriteProfileKeys(keys.data(), keys.size(), dir.file("s.ini").c_str()));
  plat::SetNewFileStepHookForTests({});
  EXPECT_EQ(made, 1);
  EXPECT_EQ(dir.read("s.ini"), dir.read("one-by-one.ini"));
  EXPECT_EQ(Read(dir, "status", "commandstatus2"), "Success");

  dir.write("s.ini", script);
  ASSERT_EQ(chmod(dir.file("s.ini").c_str(), 0444), 0);
  errno = 0;
  EXPECT_FALSE(plat::WriteProfileKeys(keys.data(), keys.size(), dir.file("s.ini").c_str()));
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(dir.read("s.ini"), script);
}

// The file last read is kept parsed, but a read always sees the file as it is now: put in
// place by another writer (a new file, of the same size), grown where it is, or gone.
TEST(Profile, AReadSeesTheFileAsItIsNow) {
  TempDir dir;
  dir.write("s.ini", "[a]\nx=1\n");
  EXPECT_EQ(Read(dir, "a", "x"), "1");
  dir.write("new.ini", "[a]\nx=2\n");
  ASSERT_EQ(rename(dir.file("new.ini").c_str(), dir.file("s.ini").c_str()), 0);
  EXPECT_EQ(Read(dir, "a", "x"), "2");
  ASSERT_TRUE(WritePrivateProfileString("a", "y", "3", dir.file("s.ini").c_str()));
  EXPECT_EQ(Read(dir, "a", "y"), "3");
  {
    int fd = open(dir.file("s.ini").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "z=4\n", 4), 4);
    close(fd);
  }
  EXPECT_EQ(Read(dir, "a", "z"), "4");
  EXPECT_EQ(Read(dir, "a", "x"), "2");
  ASSERT_EQ(unlink(dir.file("s.ini").c_str()), 0);
  EXPECT_EQ(Read(dir, "a", "x"), "?");
}

// What a failed write leaves in errno, got in a child process with its own limits and mounts.
int ErrnoOfWriteInChild(const std::string& file, const std::function<bool()>& prepare) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!prepare()) _exit(200);
    errno = 0;
    if (WritePrivateProfileString("STATUS", "CommandStatus2", "Success", file.c_str())) _exit(0);
    _exit(errno > 0 && errno < 200 ? errno : 201);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 202;
}

// A write that fails says why, as the C library would: the words for a person come from it.
TEST(Profile, AFailedWriteSaysWhyInErrno) {
  TempDir dir;
  const std::string script = "[KAVRO]\r\nFTPCommand1=EXEC true\r\n[STATUS]\r\nExitCode=\r\n";
  dir.write("s.ini", script);
  std::string file = dir.file("s.ini");

  EXPECT_EQ(ErrnoOfWriteInChild(file, [] { return true; }), 0);
  dir.write("s.ini", script);
  // A file that may grow no further: the new file cannot be written whole.
  EXPECT_EQ(ErrnoOfWriteInChild(file, [&] {
              signal(SIGXFSZ, SIG_IGN);
              rlimit limit{static_cast<rlim_t>(script.size()), RLIM_INFINITY};
              return setrlimit(RLIMIT_FSIZE, &limit) == 0;
            }),
            EFBIG);
  EXPECT_EQ(dir.read("s.ini"), script);
  // A full file system: the child's own small tmpfs, filled to the last byte.
  int full = ErrnoOfWriteInChild(dir.file("small/s.ini"), [&] {
    mkdir(dir.file("small").c_str(), 0755);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("kavro-test", dir.file("small").c_str(), "tmpfs", 0, "size=64k") != 0) {
      return false;
    }
    int script = open(dir.file("small/s.ini").c_str(), O_WRONLY | O_CREAT, 0644);
    int filler = open(dir.file("small/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    bool written = write(script, "[a]\nx=1\n", 8) == 8;
    close(script);
    char block[4096] = {};
    while (write(filler, block, sizeof block) > 0) {
    }
    close(filler);
    return written;
  });
  if (full != 200) {
    EXPECT_EQ(full, ENOSPC);
  }
  // Refused, not failed: a line break would change the file's structure.
  errno = 0;
  EXPECT_FALSE(WritePrivateProfileString("a", "x", "two\nlines", file.c_str()));
  EXPECT_EQ(errno, EINVAL);
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  errno = 0;
  EXPECT_FALSE(WritePrivateProfileString("a", "x", "2", file.c_str()));
  EXPECT_EQ(errno, EACCES);
  if (full == 200) GTEST_SKIP() << "no private tmpfs here: the full file system was not tried";
}

}  // namespace
