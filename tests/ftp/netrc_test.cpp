// The netrc grammar and the choice of an entry: the cases curl and the classic ftp document
// (quoted tokens, macdef, a default entry, an entry for another login), and files that break
// the grammar, which give nothing at all.
#include <gtest/gtest.h>

#include <string>

#include "ftp/words/netrc.h"

namespace {

struct Case {
  const char* what;
  std::string text;
  const char* login;
  NetrcOutcome outcome;
  std::string password;  // Found
  bool fromDefault = false;
  int line = 0;  // Malformed
};

const char* Name(NetrcOutcome outcome) {
  switch (outcome) {
    case NetrcOutcome::Found: return "Found";
    case NetrcOutcome::NoEntry: return "NoEntry";
    case NetrcOutcome::OtherLogin: return "OtherLogin";
    case NetrcOutcome::NoPassword: return "NoPassword";
    case NetrcOutcome::Malformed: return "Malformed";
  }
  return "?";
}

TEST(Netrc, FindsThePasswordOfTheEntryForTheHostAndTheLogin) {
  using O = NetrcOutcome;
  const Case cases[] = {
      {"one line", "machine ftp.example.com login kavro password qwerty\n", "kavro", O::Found, "qwerty"},
      {"one token a line, CR LF", "machine ftp.example.com\r\nlogin kavro\r\npassword qwerty\r\n", "kavro", O::Found,
       "qwerty"},
      {"the machine name without case, keywords too", "MACHINE FTP.Example.COM Login kavro PASSWORD qwerty", "kavro",
       O::Found, "qwerty"},
      {"the login with case", "machine ftp.example.com login Kavro password qwerty", "kavro", O::OtherLogin, ""},
      {"another login only", "machine ftp.example.com login alice password a\n", "kavro", O::OtherLogin, ""},
      {"the second entry for the host has the login",
       "machine ftp.example.com login alice password a\nmachine ftp.example.com login kavro password k\n", "kavro",
       O::Found, "k"},
      {"an entry without a login is for any login", "machine ftp.example.com password p\n", "kavro", O::Found, "p"},
      {"the first entry that matches decides",
       "machine ftp.example.com password first\nmachine ftp.example.com login kavro password second\n", "kavro",
       O::Found, "first"},
      {"no login known: only an entry that names none", "machine ftp.example.com login kavro password k\n", "",
       O::OtherLogin, ""},
      {"another host only", "machine other.example.com login kavro password o\n", "kavro", O::NoEntry, ""},
      {"empty", "", "kavro", O::NoEntry, ""},
      {"the default when no machine matches",
       "machine other.example.com login kavro password o\ndefault login kavro password d\n", "kavro", O::Found, "d",
       true},
      {"a machine before the default, wherever the default stands",
       "default login kavro password d\nmachine ftp.example.com login kavro password m\n", "kavro", O::Found, "m"},
      {"a default for another login", "default login anonymous password guest@\n", "kavro", O::OtherLogin, ""},
      {"no password", "machine ftp.example.com login kavro\n", "kavro", O::NoPassword, ""},
      {"an empty password", "machine ftp.example.com login kavro password \"\"\n", "kavro", O::NoPassword, ""},
      {"quoted, with a blank and escapes",
       "machine ftp.example.com login kavro password \"two words \\\"q\\\" \\\\ \\t\\x\"\n", "kavro", O::Found,
       "two words \"q\" \\ \tx"},
      {"a quoted login", "machine ftp.example.com login \"the user\" password p\n", "the user", O::Found, "p"},
      {"a quote inside a plain token is a character", "machine ftp.example.com login kavro password pa\"ss\n",
       "kavro", O::Found, "pa\"ss"},
      {"comments", "# machine ftp.example.com login kavro password c\nmachine ftp.example.com # the host\n"
                   "login kavro password p # the rest\n",
       "kavro", O::Found, "p"},
      {"a # inside a token", "machine ftp.example.com login kavro password pass#word\n", "kavro", O::Found,
       "pass#word"},
      {"a macro up to the empty line",
       "macdef init\ncd /pub\nmachine ftp.example.com login kavro password inside\n\n"
       "machine ftp.example.com login kavro password after\n",
       "kavro", O::Found, "after"},
      {"a macro inside an entry, CR LF",
       "machine ftp.example.com login kavro\r\nmacdef init\r\npassword inside\r\n\r\npassword after\r\n", "kavro",
       O::Found, "after"},
      {"a line of blanks does not end a macro",
       "macdef init\n  \nmachine ftp.example.com login kavro password inside\n", "kavro", O::NoEntry, ""},
      {"account takes its value", "machine ftp.example.com login kavro account password password p\n", "kavro",
       O::Found, "p"},
      {"unknown words are passed over", "machine ftp.example.com port 21 login kavro password p\n", "kavro", O::Found,
       "p"},
      {"a quoted token not closed", "machine ftp.example.com\nlogin kavro password \"open\n", "kavro", O::Malformed,
       "", false, 2},
      {"a quote not closed across lines", "machine a\nmachine ftp.example.com login kavro password \"a\nb\" x\n",
       "kavro", O::Malformed, "", false, 2},
      {"a backslash at the end", "machine ftp.example.com login kavro password \"a\\", "kavro", O::Malformed, "", false,
       1},
      {"a keyword without its value", "machine ftp.example.com login kavro password", "kavro", O::Malformed, "", false,
       1},
      {"a broken line after the entry: nothing is used",
       "machine ftp.example.com login kavro password p\n\nmachine x password \"open\n", "kavro", O::Malformed, "",
       false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = c.text;
    NetrcAnswer answer = FindNetrcPassword(text.data(), text.size(), "ftp.example.com", c.login);
    EXPECT_STREQ(Name(answer.outcome), Name(c.outcome)) << answer.problem;
    if (c.outcome == O::Found) {
      EXPECT_EQ(std::string(answer.password), c.password);
    }
    if (c.outcome == O::Found || c.outcome == O::NoPassword) {
      EXPECT_EQ(answer.fromDefault, c.fromDefault);
    }
    if (c.outcome == O::Malformed) {
      EXPECT_EQ(answer.line, c.line);
      EXPECT_STRNE(answer.problem, "");
    }
  }
}

}  // namespace
