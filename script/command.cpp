// The command reader: one script line at a time, classified by its first four characters
// against the command table.
#include "script/command.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "ftp/core/commands.h"
#include "ftp/core/session.h"

namespace {

constexpr char SCRIPT_SECTION[] = "KAVRO";
constexpr int COMMAND_READ_SIZE = 256;  // at most the line's first 255 characters

constexpr char KEY_PREFIX[] = "FTPCommand";
constexpr size_t KEY_PREFIX_LENGTH = sizeof KEY_PREFIX - 1;
// Scripts are a few hundred bytes; the key list of one with thousands of lines still fits.
constexpr int KEY_LIST_SIZE = 64 * 1024;

static_assert(COMMAND_READ_SIZE <= COMMAND_CAPACITY - 2, "room for the CR LF a sender appends");

void CommandKey(int number, char (&key)[32]) { std::snprintf(key, sizeof key, "%s%d", KEY_PREFIX, number); }

bool HasValue(const char* key, const char* script) {
  char value[8];
  return GetPrivateProfileString(SCRIPT_SECTION, key, "", value, sizeof value, script) > 0;
}

// The number of a key "FTPCommand<digits>" (any case, leading zeros allowed), or -1 for any
// other key. Numbers too large to be reached count as 32767.
long CommandKeyNumber(const char* key) {
  if (std::strlen(key) <= KEY_PREFIX_LENGTH || strncasecmp(key, KEY_PREFIX, KEY_PREFIX_LENGTH) != 0) {
    return -1;
  }
  long number = 0;
  for (const char* p = key + KEY_PREFIX_LENGTH; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
    number = number * 10 + (*p - '0');
    if (number > 0x7FFF) number = 0x7FFF;
  }
  return number;
}

// A command line with a value under some key FTPCommand<M>, M >= number, that the reader never
// reached (FTPCommand<number> itself was missing or empty, so any such key is spelled
// otherwise or lies behind the gap).
bool CommandsBehind(int number, const char* script) {
  std::vector<char> keys(KEY_LIST_SIZE);
  int length = GetPrivateProfileString(SCRIPT_SECTION, nullptr, "", keys.data(), KEY_LIST_SIZE, script);
  for (const char* key = keys.data(); key < keys.data() + length && *key != '\0';
       key += std::strlen(key) + 1) {
    if (CommandKeyNumber(key) >= number && HasValue(key, script)) return true;
  }
  return false;
}

}  // namespace

const char* ScriptStopsShort(const SessionInfo& record) {
  static char text[48];
  char key[32];
  CommandKey(record.commandnumber, key);
  if (HasValue(key, record.scriptpath)) return nullptr;
  if (record.commandnumber <= 1) return "No Commands";
  if (!CommandsBehind(record.commandnumber, record.scriptpath)) return nullptr;
  std::snprintf(text, sizeof text, "Missing FTPCommand%d", record.commandnumber);
  return text;
}

namespace {

bool linetoolong = false;  // the last line read was longer than a line may be

}  // namespace

bool CommandLineTooLong() { return linetoolong; }

int16_t GetCommand(SessionInfo& record) {
  char key[32];
  CommandKey(record.commandnumber, key);
  // One character more than a line may have, so a longer line is seen: cut, it would name
  // another file than the one it says, so it is refused (its first 255 characters are kept
  // for the words about it).
  char line[COMMAND_READ_SIZE + 1];
  int length = GetPrivateProfileString(SCRIPT_SECTION, key, "", line, sizeof line, record.scriptpath);
  linetoolong = length >= COMMAND_READ_SIZE;
  // Whole, so that no longer line before it (a PASS line) leaves its end behind the new one.
  explicit_bzero(record.command, sizeof record.command);
  lstrcpyn(record.command, line, COMMAND_READ_SIZE);
  explicit_bzero(line, sizeof line);
  if (linetoolong) return -1;
  if (length == 0) {
    record.ccommand = NONE;
    lstrcpyn(record.command, "NONE", sizeof record.command);
    return 0;
  }
  const CommandRow* row = FindCommandWord(record.command);
  if (row == nullptr) return -1;
  // A line that names more than its word takes would move or change the wrong file.
  if (!LineFitsItsWord(*row, record.command)) return -1;
  record.ccommand = row->code;
  return 0;
}
