// The report's file: written whole into place, or refused with words and the old file left as
// it was - a link followed (and kept), a link to nowhere, a directory, a pipe, a read-only
// file, the script itself, another user's file or link in a sticky directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/report_file.h"
#include "tests/tools/tempdir.h"

namespace {

// Runs one table of situations through WriteWholeFile. Each row's setUp builds its scene in a
// fresh temporary directory and returns the path to write, or an empty string when the scene could
// not be made. The shared loop makes that directory current, attempts the same small write and
// judges it by the row's refusal words, before the row's own check looks closer. Rows that could
// not be set up are collected and reported as a skip after the rest have been judged.
constexpr uid_t SOMEONE_ELSE = 65534;  // nobody

// Everything below the directory, by its path there.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    names.push_back(std::filesystem::relative(entry.path(), dir));
  }
  // Directory iteration has no fixed order; sorted, two listings of the same entries compare
  // equal.
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  // stat follows links, so this is the mode of the file a link names. The mask drops the file type
  // and keeps the permission, set-id and sticky bits; a path that cannot be examined gives 0.
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct Case {
  const char* name;
  // Makes what is at (or on the way to) the name; returns the path to write.
  std::function<std::string(const TempDir&)> setUp;
  const char* refused;  // in the words of a refusal; nullptr: it is written
  // May be empty, where the loop's general checks say enough.
  std::function<void(const TempDir&)> check;
};

TEST(ReportFile, WrittenWholeIntoPlaceOrRefusedAsItStands) {
  // The umask can only be read by setting it, so it is put back at once. With 022 the new file is
  // expected at 0640, with 077 at 0600.
  const mode_t mask = umask(022);
  umask(mask);
  const std::vector<Case> cases = {
      {"a new file gets the bits it may have, less the umask",
       [](const TempDir&) { return std::string("report.json"); }, nullptr,
       [mask](const TempDir& dir) { EXPECT_EQ(ModeOf(dir.file("report.json")), 0640 & ~mask); }},
      {"an old file is replaced, and keeps its bits within those it may have",
       [](const TempDir& dir) {
         dir.write("report.json", "old");
         // 0664 within the allowed 0640 leaves 0640: the group loses write, others lose read.
         chmod(dir.file("report.json").c_str(), 0664);
         return std::string("report.json");
       },
       nullptr, [](const TempDir& dir) { EXPECT_EQ(ModeOf(dir.file("report.json")), 0640); }},
      {"a symbolic link stays a link, the file it names is replaced",
       [](const TempDir& dir) {
         dir.write("target.json", "old");
         symlink("target.json", dir.file("report.json").c_str());
         return std::string("report.json");
       },
       nullptr,
       [](const TempDir& dir) {
         EXPECT_TRUE(std::filesystem::is_symlink(dir.file("report.json")));
         // Read by the target's own name, to show that the write went through the link.
         EXPECT_EQ(dir.read("target.json"), "{}\n");
       }},
      {"a link that leads nowhere", [](const TempDir& dir) {
         symlink("nowhere.json", dir.file("report.json").c_str());
         return std::string("report.json");
       },
       "leads nowhere", [](const TempDir& dir) { EXPECT_FALSE(dir.exists("nowhere.json")); }},
      {"a directory", [](const TempDir& dir) {
         std::filesystem::create_directory(dir.file("report.json"));
         return std::string("report.json");
       },
       "it is a directory", nullptr},
      {"a named pipe, which nobody reads", [](const TempDir& dir) {
         // Opening a pipe for writing normally blocks until a reader comes, so a writer that
         // simply opened it would hang here.
         mkfifo(dir.file("report.json").c_str(), 0600);
         return std::string("report.json");
       },
       "no regular file", nullptr},
      {"a read-only file", [](const TempDir& dir) {
         dir.write("report.json", "old");
         chmod(dir.file("report.json").c_str(), 0444);
         return std::string("report.json");
       },
       "read-only", [](const TempDir& dir) { EXPECT_EQ(dir.read("report.json"), "old"); }},
      {"the script, by another name", [](const TempDir& dir) {
         dir.write("run.ini", "old");
         // The path written differs from the one in notOver; only the file behind both is the
         // same.
         symlink("run.ini", dir.file("report.json").c_str());
         return std::string("report.json");
       },
       "it is the script", [](const TempDir& dir) { EXPECT_EQ(dir.read("run.ini"), "old"); }},
      {"a directory that is not there", [](const TempDir&) { return std::string("missing/report.json"); },
       "No such file or directory", nullptr},
      {"another user's file in a sticky directory", [](const TempDir& dir) {
         std::filesystem::create_directory(dir.file("drop"));
         chmod(dir.file("drop").c_str(), 01777);
         dir.write("drop/report.json", "theirs");
         // Giving a file away takes privilege; without it the empty path marks the row as not
         // tried.
         if (chown(dir.file("drop/report.json").c_str(), SOMEONE_ELSE, SOMEONE_ELSE) != 0) return std::string();
         return std::string("drop/report.json");
       },
       "in a sticky directory", [](const TempDir& dir) { EXPECT_EQ(dir.read("drop/report.json"), "theirs"); }},
      {"another user's link in a sticky directory", [](const TempDir& dir) {
         std::filesystem::create_directory(dir.file("drop"));
         chmod(dir.file("drop").c_str(), 01777);
         dir.write("mine.json", "mine");
         symlink(dir.file("mine.json").c_str(), dir.file("drop/report.json").c_str());
         // lchown changes the link itself. chown would follow it and give away mine.json, and the
         // link's owner is what this row is about.
         if (lchown(dir.file("drop/report.json").c_str(), SOMEONE_ELSE, SOMEONE_ELSE) != 0) return std::string();
         return std::string("drop/report.json");
       },
       "a symbolic link of uid 65534", [](const TempDir& dir) { EXPECT_EQ(dir.read("mine.json"), "mine"); }},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ChangeDir here(dir.path());
    std::string path = c.setUp(dir);
    if (path.empty()) {
      skipped += std::string(skipped.empty() ? "" : "; ") + c.name;
      continue;
    }
    // Taken after setUp, so the scene's own entries count as present and a leftover temporary file
    // would show as a difference.
    std::vector<std::string> before = Names(dir.path());
    WholeFile file;
    file.path = path;
    file.allowed = 0640;
    // Set for every row, so a protected path that does not exist must not get in the way of a
    // write.
    file.notOver = {{dir.file("run.ini"), "the script"}};
    std::string why;
    bool written = WriteWholeFile(file, "{}\n", &why);
    if (c.refused == nullptr) {
      EXPECT_TRUE(written) << why;
      EXPECT_EQ(dir.read(path), "{}\n");
    } else {
      EXPECT_FALSE(written);
      EXPECT_NE(why.find(c.refused), std::string::npos) << why;
      EXPECT_EQ(Names(dir.path()), before) << "nothing was made beside it";
    }
    if (c.check) c.check(dir);
  }
  // Placed last because GTEST_SKIP returns from the test.
  if (!skipped.empty()) GTEST_SKIP() << "only root can give a file to another user: not tried: " << skipped;
}

}  // namespace
