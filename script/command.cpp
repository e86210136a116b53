// The command reader: one script line at a time, classified by its first four characters.
#include "script/command.h"

#include <cstdio>
#include <cstring>

#include "ftp/session.h"

namespace {

constexpr char SCRIPT_SECTION[] = "KAVRO";
constexpr int COMMAND_READ_SIZE = 256;  // at most the line's first 255 characters

struct CommandWord {
  const char* word;
  CommandCode code;
};

// Tried in this order; the first that matches decides.
constexpr CommandWord COMMAND_WORDS[] = {
    {"CONN", CONN}, {"USER", USER}, {"PASS", PASS}, {"PORT", PORT}, {"TYPE", TYPE},
    {"RETR", RETR}, {"STOR", STOR}, {"QUIT", QUIT}, {"EXEC", EXEC},
};

static_assert(COMMAND_READ_SIZE <= COMMAND_CAPACITY - 2, "room for the CR LF a sender appends");

}  // namespace

int16_t GetCommand(SessionInfo& record) {
  char key[32];
  std::snprintf(key, sizeof key, "FTPCommand%d", record.commandnumber);
  int length = GetPrivateProfileString(SCRIPT_SECTION, key, "", record.command, COMMAND_READ_SIZE,
                                       record.scriptpath);
  if (length == 0) {
    record.ccommand = NONE;
    lstrcpyn(record.command, "NONE", sizeof record.command);
    return 0;
  }
  // Byte by byte and with case: 'conn host' is no command word. strncmp stops at the end of a
  // shorter line, which then matches nothing.
  for (const CommandWord& w : COMMAND_WORDS) {
    if (std::strncmp(record.command, w.word, 4) == 0) {
      record.ccommand = w.code;
      return 0;
    }
  }
  return -1;
}
