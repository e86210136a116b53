// Locating the script: the command-line name behind the current directory, and the log's name
// from its first characters.
#include "script/locate.h"

#include <unistd.h>

#include <cstring>

#include "ftp/session.h"
#include "script/locate_in.h"

namespace {

constexpr size_t LOG_BASE_LIMIT = 8;  // the log keeps at most the name's first 8 characters
constexpr char LOG_SUFFIX[] = ".log";

// Appends text to a field; false when it would not fit (the field is then not to be used).
bool Append(char* field, size_t capacity, size_t& used, const char* text, size_t length) {
  if (length >= capacity - used) return false;
  std::memcpy(field + used, text, length);
  used += length;
  field[used] = '\0';
  return true;
}

// The directory, and one "/" unless it already ends in one (the root).
bool StartWithDirectory(char* field, size_t& used, const char* directory) {
  used = 0;
  field[0] = '\0';
  size_t length = std::strlen(directory);
  if (!Append(field, PATH_CAPACITY, used, directory, length)) return false;
  if (length > 0 && directory[length - 1] == '/') return true;
  return Append(field, PATH_CAPACITY, used, "/", 1);
}

bool BuildLogPath(char* field, const char* directory, const char* name) {
  size_t used = 0;
  if (!StartWithDirectory(field, used, directory)) return false;
  size_t base = std::strcspn(name, ".");
  if (base > LOG_BASE_LIMIT) base = LOG_BASE_LIMIT;  // spaces count like any character
  return Append(field, PATH_CAPACITY, used, name, base) &&
         Append(field, PATH_CAPACITY, used, LOG_SUFFIX, sizeof LOG_SUFFIX - 1);
}

// 'my script.ini' names 'myscript.ini': every space goes, wherever it stands.
bool BuildScriptPath(char* field, const char* directory, const char* name) {
  size_t used = 0;
  if (!StartWithDirectory(field, used, directory)) return false;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p != ' ' && !Append(field, PATH_CAPACITY, used, p, 1)) return false;
  }
  return true;
}

}  // namespace

int16_t LocateScriptIn(SessionInfo& record, const char* directory) {
  if (record.scriptpath[0] == '\0' || directory == nullptr || directory[0] == '\0') return 0;
  char name[PATH_CAPACITY];
  lstrcpyn(name, record.scriptpath, sizeof name);
  // Nothing but spaces names no file: the script path would be the directory itself.
  if (name[std::strspn(name, " ")] == '\0') return 0;
  // Both paths are built aside, so a path that does not fit changes neither field.
  static char script[PATH_CAPACITY];
  static char log[PATH_CAPACITY];
  if (!BuildLogPath(log, directory, name) || !BuildScriptPath(script, directory, name)) return 0;
  lstrcpyn(record.logpath, log, sizeof record.logpath);
  lstrcpyn(record.scriptpath, script, sizeof record.scriptpath);
  return 1;
}

int16_t LocateScript(SessionInfo& record) {
  if (record.scriptpath[0] == '\0') return 0;
  char directory[PATH_CAPACITY];
  if (getcwd(directory, sizeof directory) == nullptr) return 0;
  return LocateScriptIn(record, directory);
}
