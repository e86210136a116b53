// Passwords from outside the script: [Settings] PasswordFile and Netrc (see password_sources.h).
#include "ftp/words/password_sources.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "ftp/core/report.h"
#include "ftp/core/session.h"
#include "ftp/words/netrc.h"
#include "ftp/words/secret_file.h"

namespace {

// Looks for a stored password before the prompt is tried and, if it finds one, writes it into the
// session as a complete PASS line. TakeStoredPassword reads the two settings in turn and hands the
// first that is in use to FromPasswordFile or FromNetrc. Both read the file through ReadSecretFile
// and pass the password to Take, which checks it and copies it. A failure goes through Refused,
// which notes the reason at once, while a netrc without a fitting password leaves its reason in a
// shared string for StoredPasswordMissing.
constexpr char SETTINGS[] = "Settings";
// One less than the field's size, which leaves room for the zero that Take writes after the
// password.
constexpr size_t PASSWORD_LIMIT = PASSWORD_CAPACITY - 1;

std::string missing;  // NotFound: why the netrc gave no password

// A setting's path: absolute, or relative to the script's directory.
std::string BesideScript(const char* value) {
  // With the script at /jobs/a.ini, "pw.txt" becomes /jobs/pw.txt; with it at /a.ini the directory
  // part is empty and the result is /pw.txt.
  if (value[0] == '/') return value;
  const char* slash = std::strrchr(info.scriptpath, '/');
  std::string directory(info.scriptpath, slash != nullptr ? static_cast<size_t>(slash - info.scriptpath) : 0);
  return directory + "/" + value;
}

StoredPassword Refused(const std::string& words) {
  // Passed as an argument, not as the format, so a percent sign in a path is printed as it stands.
  NoteWhy("%s", words.c_str());
  return StoredPassword::Refused;
}

// The password into the record, as the prompt's OK puts a typed one there; the line and its
// length are checked first: a line break would end the PASS line early and send the rest to
// the server as a command of its own.
StoredPassword Take(SessionInfo& session, std::string_view password, const std::string& what) {
  // The length 3 is given because the set itself contains a zero byte, at which a plain C string
  // would end.
  if (password.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return Refused("the password of " + what + " holds a line break or a zero byte, which a PASS line cannot carry");
  }
  if (password.size() > PASSWORD_LIMIT) {
    return Refused("the password of " + what + " is longer than " + std::to_string(PASSWORD_LIMIT) +
                   " characters, the most a PASS line carries");
  }
  // The view has no ending zero and points into the caller's text, so the bytes are copied by
  // length and ended by hand.
  std::memcpy(session.password, password.data(), password.size());
  session.password[password.size()] = '\0';
  std::snprintf(session.command, sizeof session.command, "PASS %s", session.password);
  return StoredPassword::Found;
}

StoredPassword FromPasswordFile(SessionInfo& session, const char* value) {
  std::string path = BesideScript(value);
  std::string what = "[Settings] PasswordFile " + path;
  SecretText text;
  std::string why;
  if (!ReadSecretFile(path.c_str(), what, text, &why)) return Refused(why);
  // Its first line, without the line feed that ends it and a carriage return before that.
  std::string_view all(text.data(), text.size());
  // Without a line feed, find gives npos and substr takes the whole text. "abc\r\nnote" gives
  // "abc"; blanks are kept as part of the password.
  std::string_view line = all.substr(0, all.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return Refused("the first line of " + what + " is empty, so it gives no password");
  return Take(session, line, what);
}

std::string ForWhom(const SessionInfo& session) {
  if (session.host[0] == '\0') return "no host (no CONN or FTPS line came before)";
  std::string host = "host " + std::string(session.host);
  if (session.login[0] == '\0') return host + " without a login (no USER line came before)";
  return "login " + std::string(session.login) + " at " + host;
}

StoredPassword FromNetrc(SessionInfo& session, const char* value) {
  std::string path;
  std::string what;
  // Exactly "1" means the home directory's netrc; a file of that name beside the script has to be
  // written as "./1".
  if (std::strcmp(value, "1") == 0) {
    path = HomeNetrcPath();
    if (path.empty()) return Refused("~/.netrc cannot be found: " + UserWords(geteuid()) + " has no home directory");
    what = "~/.netrc (" + path + ")";
  } else {
    path = BesideScript(value);
    what = "[Settings] Netrc " + path;
  }
  SecretText text;
  std::string why;
  if (!ReadSecretFile(path.c_str(), what, text, &why)) return Refused(why);
  // The answer's password points into text, so it must be copied while text is still in scope, as
  // Take does.
  NetrcAnswer answer = FindNetrcPassword(text.data(), text.size(), session.host, session.login);
  switch (answer.outcome) {
    case NetrcOutcome::Found:
      return Take(session, answer.password, what);
    case NetrcOutcome::Malformed:
      return Refused(what + ", line " + std::to_string(answer.line) + ": " + answer.problem +
                     ", so none of it is used");
    case NetrcOutcome::NoEntry:
      missing = what + " has no entry for " + ForWhom(session) + " and no default entry, and the prompt gave no password";
      break;
    case NetrcOutcome::OtherLogin:
      missing = what + " has no entry for " + ForWhom(session) +
                " (its entries for that host are for other logins), and the prompt gave no password";
      break;
    case NetrcOutcome::NoPassword:
      missing = std::string(what) + (answer.fromDefault ? ": its default entry" : ": its entry") + " for " +
                ForWhom(session) + " gives no password, and the prompt gave none";
      break;
  }
  return StoredPassword::NotFound;
}

}  // namespace

std::string HomeNetrcPath() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // An unknown user gives a return of 0 with found left null, so both are tested. The entry's
  // strings lie in buffer and are copied before it goes.
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) return "";
  if (found->pw_dir == nullptr || found->pw_dir[0] == '\0') return "";
  std::string home = found->pw_dir;
  if (home.back() != '/') home += '/';
  return home + ".netrc";
}

StoredPassword TakeStoredPassword(SessionInfo& session) {
  // Drops the reason from an earlier attempt, so a retry does not report it again.
  missing.clear();
  char value[PATH_CAPACITY];
  GetPrivateProfileString(SETTINGS, "PasswordFile", "", value, sizeof value, session.scriptpath);
  // PasswordFile wins when both are set; if its file is refused, the netrc is not tried instead.
  if (value[0] != '\0') return FromPasswordFile(session, value);
  GetPrivateProfileString(SETTINGS, "Netrc", "", value, sizeof value, session.scriptpath);
  if (value[0] != '\0' && std::strcmp(value, "0") != 0) return FromNetrc(session, value);
  return StoredPassword::None;
}

const std::string& StoredPasswordMissing() { return missing; }
