// EXEC's program may read the script it was started from: it finds every status of the run so
// far in the file, though the run writes its statuses behind within a turn of the loop.
#include <gtest/gtest.h>

#include <string>

#include "ftp/core/session.h"
#include "ftp/words/local.h"
#include "platform/plat.h"
#include "script/command.h"
#include "script/status.h"
#include "tests/tools/tempdir.h"

namespace {

TEST(ExecStatus, TheProgramStartsWithEveryStatusSoFarInTheScript) {
  TempDir dir;
  dir.write("run.ini", "[KAVRO]\r\nFTPCommand1=EXEC /bin/true\r\nFTPCommand2=EXEC /bin/true\r\n");
  plat::ResetForTests();
  ResetSession();
  lstrcpyn(info.scriptpath, dir.file("run.ini").c_str(), sizeof info.scriptpath);
  ASSERT_EQ(InitializeScript(info), 1);
  // The first command completed in this turn of the loop, and the second starts in it too (as
  // with StepTime=0): the first one's Success is held until the loop waits.
  WriteCommandStatus(1, info.scriptpath, STATUS_SUCCESS);
  ASSERT_EQ(dir.read("run.ini").find("CommandStatus1"), std::string::npos);
  info.commandnumber = 2;
  ASSERT_EQ(GetCommand(info), 0);
  StartExec(0);
  // Read from the file itself, before the loop has turned: what the program could read as it
  // started.
  std::string text = dir.read("run.ini");
  EXPECT_NE(text.find("CommandStatus1=Success\r\nCommandStatus2=Fail\r\n"), std::string::npos) << text;
  plat::ResetForTests();  // the run's end: what is still held goes in
  EXPECT_NE(dir.read("run.ini").find("CommandStatus2=Success\r\n"), std::string::npos) << dir.read("run.ini");
}

}  // namespace
