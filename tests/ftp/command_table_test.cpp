// The command table and the argument readers: what each word is to a retry and to the data
// side, which codes complete it, and how the readers split the lines the senders read.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ftp/core/commands.h"
#include "ftp/core/session.h"
#include "ftp/words/args.h"

namespace {

std::set<std::string> WordsWhere(bool (*has)(const CommandRow&)) {
  std::set<std::string> words;
  for (const CommandRow& row : CommandWords()) {
    if (has(row)) words.insert(row.word);
  }
  return words;
}

TEST(CommandTable, SaysWhatARetryReplaysAndWhatMovesData) {
  EXPECT_EQ(WordsWhere([](const CommandRow& r) { return r.session; }),
            (std::set<std::string>{"CONN", "FTPS", "USER", "PASS", "AUTH", "PBSZ", "PROT", "TYPE", "CWD"}));
  EXPECT_EQ(WordsWhere([](const CommandRow& r) { return r.opensData; }), (std::set<std::string>{"RETR", "STOR"}));
  // Every word but EXEC waits for a reply; the end of the script has a row of its own.
  EXPECT_EQ(WordsWhere([](const CommandRow& r) { return r.completes.code == nullptr; }),
            (std::set<std::string>{"EXEC"}));
  for (const CommandRow& row : CommandWords()) EXPECT_EQ(CommandRowOf(row.code), &row) << row.word;
  ASSERT_NE(CommandRowOf(NONE), nullptr);
  EXPECT_STREQ(CommandRowOf(NONE)->word, "NONE");
  EXPECT_EQ(FindCommandWord("NONE"), nullptr) << "no script line names the end of the script";
}

TEST(CommandTable, CompletingCodes) {
  const CommandRow& pasv = *CommandRowOf(PASV);
  EXPECT_STREQ(CompletingCode(pasv, false), "227 ");
  EXPECT_STREQ(CompletingCode(pasv, true), "229 ");
  EXPECT_STREQ(CompletingCode(*CommandRowOf(CONN), true), "220 ");
  // A server may log in at USER: "230 " completes it as well as "331 ", and nothing else does
  // for any other code awaited.
  EXPECT_STREQ(AlsoCompletes("331 "), "230 ");
  for (const char* code : {"220 ", "230 ", "200 ", "226 ", "227 ", "229 "}) EXPECT_EQ(AlsoCompletes(code), nullptr);
}

std::string Text(const Word& w) { return std::string(w.text, w.length); }

TEST(ArgumentReaders, SplitAtSingleSpaces) {
  struct Case {
    const char* line;
    const char* oneName;  // nullptr: none
    const char* remote;   // nullptr: not both names
    const char* local;
    const char* freeText;
    char level;
  };
  const std::vector<Case> cases = {
      {"RETR /pub/a.txt a.txt", nullptr, "/pub/a.txt", "a.txt", "/pub/a.txt a.txt", '/'},
      {"RETR  a.txt", nullptr, "", "a.txt", " a.txt", ' '},  // a doubled space is an empty word
      {"RETR a.txt ", "a.txt", nullptr, nullptr, "a.txt ", 'a'},
      {"RETR a.txt", "a.txt", nullptr, nullptr, "a.txt", 'a'},
      {"RETR a\"b c", nullptr, "a\"b", "c", "a\"b c", 'a'},  // a quote inside a word is the name's
      {"TYPE I", "I", nullptr, nullptr, "I", 'I'},
      {"EXEC ", nullptr, nullptr, nullptr, "", '\0'},
      {"QUIT", nullptr, nullptr, nullptr, nullptr, '\0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Word name;
    EXPECT_EQ(ReadOneName(c.line, name), c.oneName != nullptr);
    if (c.oneName != nullptr) {
      EXPECT_EQ(Text(name), c.oneName);
    }
    TwoNames names;
    EXPECT_EQ(ReadTwoNames(c.line, names), c.remote != nullptr);
    if (c.remote != nullptr) {
      EXPECT_EQ(Text(names.word), "RETR");
      EXPECT_EQ(Text(names.remote), c.remote);
      EXPECT_EQ(Text(names.local), c.local);
    }
    const char* rest = ReadFreeText(c.line);
    EXPECT_EQ(rest != nullptr, c.freeText != nullptr);
    if (rest != nullptr && c.freeText != nullptr) {
      EXPECT_STREQ(rest, c.freeText);
    }
    EXPECT_EQ(ReadLevel(c.line), c.level);
  }
}

// FTPS reads its host as CONN does; without a port it is the port of implicit TLS.
TEST(ArgumentReaders, TheHostLineDefaultsToItsWordsPort) {
  struct Case {
    const char* line;
    uint16_t defaultPort;
    const char* host;
    uint16_t port;
  };
  const Case cases[] = {
      {"CONN ftp.example.com", CONN_PORT, "ftp.example.com", 21},
      {"FTPS ftp.example.com", FTPS_PORT, "ftp.example.com", 990},
      {"FTPS ftp.example.com:21", FTPS_PORT, "ftp.example.com", 21},
      {"FTPS [::1]", FTPS_PORT, "::1", 990},
      {"FTPS [::1]:2990", FTPS_PORT, "::1", 2990},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    static SessionInfo session;
    lstrcpyn(session.command, c.line, sizeof session.command);
    ASSERT_TRUE(ReadConnLine(session, c.defaultPort));
    EXPECT_STREQ(session.host, c.host);
    EXPECT_EQ(session.port, c.port);
  }
}

// Names in double quotes ("" in them for one quote), and lines that name more than their word
// takes, which are refused as they are read.
TEST(ArgumentReaders, QuotedNamesAndLinesThatNameTooMuch) {
  struct Case {
    const char* line;
    NamesProblem asTwo;  // read as RETR's two names
    const char* remote;  // when both are read
    const char* local;
    NamesProblem asOne;  // read as DELE's one name
  };
  const std::vector<Case> cases = {
      {"RETR \"monthly report.csv\" \"report 2027-01.csv\"", NamesProblem::None, "monthly report.csv",
       "report 2027-01.csv", NamesProblem::TooMany},
      {"RETR \"say \"\"hi\"\".txt\" plain.txt", NamesProblem::None, "say \"hi\".txt", "plain.txt", NamesProblem::TooMany},
      {"RETR \"\"\"\" q", NamesProblem::None, "\"", "q", NamesProblem::TooMany},
      {"RETR with space.txt local.txt", NamesProblem::TooMany, nullptr, nullptr, NamesProblem::TooMany},
      {"RETR r.bin l.bin more", NamesProblem::TooMany, nullptr, nullptr, NamesProblem::TooMany},
      {"RETR  a.txt b.txt", NamesProblem::TooMany, nullptr, nullptr, NamesProblem::TooMany},
      {"RETR \"open.txt local.txt", NamesProblem::Unclosed, nullptr, nullptr, NamesProblem::Unclosed},
      {"RETR \"a\"b local.txt", NamesProblem::AfterQuote, nullptr, nullptr, NamesProblem::AfterQuote},
      {"DELE \"old report.csv\"", NamesProblem::None, nullptr, nullptr, NamesProblem::None},
      {"DELE a.csv", NamesProblem::None, nullptr, nullptr, NamesProblem::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(LineNamesProblem(c.line, Takes::TwoNames), c.asTwo);
    EXPECT_EQ(LineNamesProblem(c.line, Takes::OneName), c.asOne);
    EXPECT_EQ(LineNamesProblem(c.line, Takes::FreeText), NamesProblem::None) << "SITE's text is the server's";
    TwoNames names;
    EXPECT_EQ(ReadTwoNames(c.line, names), c.remote != nullptr);
    if (c.remote != nullptr) {
      EXPECT_EQ(Text(names.remote), c.remote);
      EXPECT_EQ(Text(names.local), c.local);
    }
  }
  Word name;
  ASSERT_TRUE(ReadOneName("DELE \"old report.csv\"", name));
  EXPECT_EQ(Text(name), "old report.csv");
  // A three-letter word is followed by its space, or ends the line.
  EXPECT_EQ(FindCommandWord("MKD in")->code, MKD);
  EXPECT_EQ(FindCommandWord("CWD")->code, CWD);
  EXPECT_EQ(FindCommandWord("MKDIR in"), nullptr);
  EXPECT_EQ(FindCommandWord("RENAME a b")->code, RENAME);
}

}  // namespace
