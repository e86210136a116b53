// Locating the script: the command-line name behind the current directory, and the log name.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "ftp/session.h"
#include "script/locate.h"
#include "script/locate_in.h"
#include "tests/tools/tempdir.h"

namespace {

TEST(LocateScript, PathsFromTheCommandLine) {
  const struct {
    const char* directory;
    const char* line;
    const char* script;
    const char* log;
  } cases[] = {
      {"/srv/ftp", "RUN.INI", "/srv/ftp/RUN.INI", "/srv/ftp/RUN.log"},
      {"/srv/ftp", "my script.ini", "/srv/ftp/myscript.ini", "/srv/ftp/my scrip.log"},
      {"/srv/ftp", " lead and trail ", "/srv/ftp/leadandtrail", "/srv/ftp/ lead an.log"},
      {"/srv/ftp", "LONGNAME1.INI", "/srv/ftp/LONGNAME1.INI", "/srv/ftp/LONGNAME.log"},
      {"/srv/ftp", "ABCDEFGHIJ", "/srv/ftp/ABCDEFGHIJ", "/srv/ftp/ABCDEFGH.log"},
      {"/srv/ftp", "RUN", "/srv/ftp/RUN", "/srv/ftp/RUN.log"},
      {"/srv/ftp", ".ini", "/srv/ftp/.ini", "/srv/ftp/.log"},
      {"/srv/ftp", "a.b.c", "/srv/ftp/a.b.c", "/srv/ftp/a.log"},
      {"/", "RUN.INI", "/RUN.INI", "/RUN.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.directory) + " + '" + c.line + "'");
    ResetSession();
    lstrcpyn(info.scriptpath, c.line, sizeof info.scriptpath);
    ASSERT_EQ(LocateScriptIn(info, c.directory), 1);
    EXPECT_STREQ(info.scriptpath, c.script);
    EXPECT_STREQ(info.logpath, c.log);
  }
}

TEST(LocateScript, NotLocated) {
  ResetSession();
  EXPECT_EQ(LocateScriptIn(info, "/srv/ftp"), 0);  // empty command line
  EXPECT_EQ(LocateScript(info), 0);
  lstrcpyn(info.scriptpath, "   ", sizeof info.scriptpath);  // names nothing once spaces go
  EXPECT_EQ(LocateScriptIn(info, "/srv/ftp"), 0);
  EXPECT_STREQ(info.scriptpath, "   ");

  // A path that does not fit the fields: not located, and neither field is touched.
  std::string directory = "/" + std::string(PATH_CAPACITY - 8, 'd');
  lstrcpyn(info.scriptpath, "RUN.INI", sizeof info.scriptpath);
  lstrcpyn(info.logpath, "earlier", sizeof info.logpath);
  EXPECT_EQ(LocateScriptIn(info, directory.c_str()), 0);
  EXPECT_STREQ(info.scriptpath, "RUN.INI");
  EXPECT_STREQ(info.logpath, "earlier");
}

TEST(LocateScript, UsesTheCurrentDirectory) {
  TempDir dir;
  ChangeDir here(dir.path());
  char cwd[PATH_CAPACITY];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ResetSession();
  lstrcpyn(info.scriptpath, "my script.ini", sizeof info.scriptpath);
  ASSERT_EQ(LocateScript(info), 1);
  EXPECT_EQ(std::string(info.scriptpath), std::string(cwd) + "/myscript.ini");
  EXPECT_EQ(std::string(info.logpath), std::string(cwd) + "/my scrip.log");
}

}  // namespace
