// The warning for a script that others may read while it holds a password (see script_warning.h).
#include "app/script_warning.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/explain.h"
#include "ftp/core/session.h"
#include "ftp/words/args.h"
#include "platform/plat.h"

namespace {

constexpr int MAX_COMMAND_NUMBER = 0x7FFF;

bool Anonymous(const std::string& user) {
  return strcasecmp(user.c_str(), "anonymous") == 0 || strcasecmp(user.c_str(), "ftp") == 0;
}

// The number of the first command that holds a password, as the reader numbers them (up to
// the first missing or empty one); 0 for none.
int CommandWithPassword(const char* scriptpath) {
  std::string user;
  char key[32];
  char line[COMMAND_CAPACITY];
  for (int number = 1; number <= MAX_COMMAND_NUMBER; ++number) {
    std::snprintf(key, sizeof key, "FTPCommand%d", number);
    if (GetPrivateProfileString("KAVRO", key, "", line, sizeof line, scriptpath) == 0) break;
    if (std::strncmp(line, "CONN", 4) == 0 || std::strncmp(line, "FTPS", 4) == 0) user.clear();
    if (std::strncmp(line, "USER", 4) == 0) {
      const char* name = ReadFreeText(line);
      user = name != nullptr ? name : "";
    }
    bool password = std::strncmp(line, "PASS", 4) == 0 && HasPassword(line);
    explicit_bzero(line, sizeof line);
    if (password && !Anonymous(user)) return number;
  }
  return 0;
}

std::string Readers(mode_t mode) {
  bool group = (mode & S_IRGRP) != 0;
  bool others = (mode & S_IROTH) != 0;
  return group && others ? "its group and others" : group ? "its group" : "others";
}

}  // namespace

void WarnOfPasswordInScript(const SessionInfo& session) {
  struct stat st {};
  if (stat(session.scriptpath, &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) == 0) return;
  int number = CommandWithPassword(session.scriptpath);
  if (number == 0) return;
  const std::string& name = ScriptNameShown();
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  plat::Notice("kavro: " + name + ": warning: command " + std::to_string(number) + " holds a password, and " +
               Readers(st.st_mode) + " can read " + name + " (mode " + mode +
               "); make it readable by its owner alone (chmod 600), or keep the password out of it ([Settings] "
               "Netrc=1 and ~/.netrc, or PasswordFile)",
               plat::Priority::Warning);
}
