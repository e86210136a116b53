// Passwords from outside the script, for a PASS line that gives none: [Settings] PasswordFile
// (the first line of that file) and Netrc (the entry of a netrc for the host of CONN or FTPS
// and the name of the USER line), looked at in that order before anyone is asked. A password
// found goes where one typed at the prompt goes (info.password, and the PASS line as
// "PASS <password>"), so from there on it is sent, kept and wiped exactly as a typed one: it
// is never logged or traced, and a PASS step run again (a retry) finds it again.
#pragma once

#include <string>

struct SessionInfo;

enum class StoredPassword {
  None,      // neither setting asks for one: the prompt asks, as it always did
  Found,     // info.password and info.command hold it
  NotFound,  // the netrc holds none for the host and the login: the prompt asks
  Refused,   // the file a setting names was refused or gives nothing usable: the run fails
             // at PASS, with words already noted that say why
};

StoredPassword TakeStoredPassword(SessionInfo& info);

// After NotFound, when the prompt gave no password either: why the netrc did not, in words.
const std::string& StoredPasswordMissing();

// ~/.netrc of the user kavro runs as: the home directory the system's user database gives
// for the effective user, not $HOME (under sudo that may still be the invoking user's, whose
// netrc the owner rule would refuse). "" when the user has no home directory there.
std::string HomeNetrcPath();
