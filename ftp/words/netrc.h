// The netrc file's grammar, as curl and the classic ftp read it, and the look-up of the
// password for one host and login in it. The text is read whole before anything of it is
// used: a file that breaks the grammar anywhere gives nothing at all.
//
//   machine ftp.example.com login kavro password "two words"   # a comment to the line's end
//   default login anonymous password guest@example.com
//   macdef init                          (its lines, skipped up to the next empty line)
//
// Tokens are separated by blanks and line ends. A token that begins with '"' runs to the next
// '"' on its line; inside it \n, \r and \t stand for line feed, carriage return and tab, and a
// backslash before any other character stands for that character (\" and \\). A '#' where a
// token would begin makes the rest of the line a comment. Keywords are matched without case:
// `machine NAME` and `default` begin an entry; inside it `login NAME`, `password TEXT` and
// `account TEXT` (read, and not used); `macdef NAME` skips its line and the lines after it up
// to the first empty one, wherever it stands. Other words are passed over.
#pragma once

#include <cstddef>
#include <string_view>

enum class NetrcOutcome {
  Found,       // the entry's password is in `password`
  NoEntry,     // no entry for the host, and no default entry
  OtherLogin,  // entries for the host (or a default one), but none for the login
  NoPassword,  // the entry for the host and the login gives no password (or an empty one)
  Malformed,   // the text breaks the grammar (see `line` and `problem`): none of it is used
};

struct NetrcAnswer {
  NetrcOutcome outcome = NetrcOutcome::NoEntry;
  bool fromDefault = false;   // Found, NoPassword: the default entry decided
  std::string_view password;  // Found: inside the text that was looked through
  int line = 0;               // Malformed: the line (from 1) where the grammar broke
  const char* problem = "";   // Malformed: how, in words
};

// The password for `host` and `login` in the netrc `text` (`length` bytes; a zero byte is
// an ordinary character). An entry matches when its machine name is the host, compared
// without case (a `default` entry matches any host), and it names the login exactly or names
// none; the first machine entry that matches decides, and the default entry only when none
// does. An empty login (none known) matches only entries that name none. The quoted tokens
// are undone in place, so `text` is changed, and the password points into it.
NetrcAnswer FindNetrcPassword(char* text, size_t length, std::string_view host, std::string_view login);
