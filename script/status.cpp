// The run's results in the script's [STATUS] section: the start-up reset, each command's
// status, and the exit code.
//
// The statuses of a run are written behind (plat::HoldProfileWrites): what one turn of the
// message loop records - one command's "Success" and the next one's "Fail", say - goes into
// the script in one rewrite before the loop next waits, and the exit code takes whatever is
// still held with it. So a run killed while it waits - even by SIGKILL, which nothing can
// catch - has every status so far in its script, as if each had been written at once; a crash
// in the middle of a turn loses that turn's, which then read "Fail" (or are not there) as the
// statuses of a run that did not end. The program's own reads see every status at once.
#include "script/status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ftp/core/report.h"
#include "ftp/core/session.h"
#include "platform/plat.h"

namespace {

constexpr int STATUS_READ_SIZE = 47;

int reseterror = 0;  // errno of a start-up reset that could not be written

void StatusKey(char* key, size_t size, int number) {
  std::snprintf(key, size, COMMANDSTATUS_KEY_FORMAT, number);
}

// Every result that does not reach the file (a full disk) leaves [STATUS] telling less than
// the truth, and the person must hear of it.
void Lost(const plat::ProfileKey& key, int error) {
  NoteResultNotWritten(key.key, key.value != nullptr ? key.value : "", error);
}

void WriteStatus(const char* section, const char* key, const char* value, const char* scriptpath) {
  if (WritePrivateProfileString(section, key, value, scriptpath)) return;
  NoteResultNotWritten(key, value, errno);
}

}  // namespace

int16_t InitializeScript(SessionInfo& record) {
  plat::HoldProfileWrites(nullptr, {});  // nothing of an earlier run is held
  // Statuses of an earlier run, up to the first missing or empty one, read "Fail" until this
  // run reaches their commands. No key is created here. All of it, with the empty ExitCode,
  // in one rewrite.
  std::vector<std::string> keys;
  for (int number = 1; number <= INT16_MAX; ++number) {
    char key[32];
    char value[STATUS_READ_SIZE];
    StatusKey(key, sizeof key, number);
    if (GetPrivateProfileString(STATUS_SECTION, key, "", value, sizeof value, record.scriptpath) == 0) {
      break;
    }
    keys.emplace_back(key);
  }
  std::vector<plat::ProfileKey> edits;
  edits.reserve(keys.size() + 1);
  edits.push_back(plat::ProfileKey{STATUS_SECTION, EXITCODE_KEY, ""});
  for (const std::string& key : keys) edits.push_back(plat::ProfileKey{STATUS_SECTION, key.c_str(), STATUS_FAIL});
  // A script that cannot take this write cannot take the run's results either: yesterday's
  // ExitCode would stand beside whatever happens today.
  if (!plat::WriteProfileKeys(edits.data(), edits.size(), record.scriptpath)) {
    reseterror = errno;
    return 0;
  }
  plat::HoldProfileWrites(record.scriptpath, Lost);
  return 1;
}

void WriteCommandStatus(int16_t number, const char* scriptpath, const char* value) {
  char key[32];
  StatusKey(key, sizeof key, number);
  WriteStatus(STATUS_SECTION_CMD, key, value, scriptpath);
}

void WriteStatusesNow() { plat::FlushProfileWrites(); }

void WriteExitCode(const SessionInfo& record) {
  const char* value = record.failed != 0 ? EXIT_FAILURE_TEXT : EXIT_SUCCESS_TEXT;
  WriteStatus(STATUS_SECTION, EXITCODE_KEY, value, record.scriptpath);
  // The last result: everything held goes into the script now, and nothing is held after it
  // (the lock is given up next, and another run may write the script then).
  plat::HoldProfileWrites(nullptr, {});
}

const char* StatusWriteProblem(const SessionInfo& record) {
  struct stat st {};
  if (stat(record.scriptpath, &st) == 0 && (st.st_mode & 0222) == 0) return "it is read-only";
  if (access(record.scriptpath, W_OK) != 0) return std::strerror(errno);
  return reseterror != 0 ? std::strerror(reseterror) : "it cannot be rewritten";
}
