// The run's results in the script's [STATUS] section: the start-up reset, each command's
// status, and the exit code.
#include "script/status.h"

#include <cstdio>

#include "ftp/session.h"

namespace {

constexpr int STATUS_READ_SIZE = 47;

void StatusKey(char* key, size_t size, int number) {
  std::snprintf(key, size, COMMANDSTATUS_KEY_FORMAT, number);
}

}  // namespace

int16_t InitializeScript(SessionInfo& record) {
  WritePrivateProfileString(STATUS_SECTION, EXITCODE_KEY, "", record.scriptpath);
  // Statuses of an earlier run, up to the first missing or empty one, read "Fail" until this
  // run reaches their commands. No key is created here.
  for (int number = 1; number <= INT16_MAX; ++number) {
    char key[32];
    char value[STATUS_READ_SIZE];
    StatusKey(key, sizeof key, number);
    if (GetPrivateProfileString(STATUS_SECTION, key, "", value, sizeof value, record.scriptpath) == 0) {
      break;
    }
    WritePrivateProfileString(STATUS_SECTION, key, STATUS_FAIL, record.scriptpath);
  }
  return 1;
}

void WriteCommandStatus(int16_t number, const char* scriptpath, const char* value) {
  char key[32];
  StatusKey(key, sizeof key, number);
  WritePrivateProfileString(STATUS_SECTION_CMD, key, value, scriptpath);
}

void WriteExitCode(const SessionInfo& record) {
  const char* value = record.failed != 0 ? EXIT_FAILURE_TEXT : EXIT_SUCCESS_TEXT;
  WritePrivateProfileString(STATUS_SECTION, EXITCODE_KEY, value, record.scriptpath);
}
