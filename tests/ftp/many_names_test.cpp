// The names of the commands of many files: patterns split into their directory, FEAT and the
// listings read as servers write them, the names that may become local files, MDTM's time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftp/words/many_names.h"

namespace {

std::vector<std::string> Files(const std::vector<ListedName>& entries) {
  std::vector<std::string> files;
  for (const ListedName& entry : entries) {
    if (entry.file) files.push_back(entry.name);
  }
  return files;
}

TEST(ManyNames, PatternsSplitAtTheirLastSlash) {
  struct Case {
    std::string whole, directory, pattern;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"*.csv", "", "*.csv", true},          {"in/*.csv", "in", "*.csv", true},
      {"/in/out/a?.csv", "/in/out", "a?.csv", true}, {"/*", "/", "*", true},
      {"in/", "in", "", false},
  };
  for (const Case& c : cases) {
    std::string directory, pattern;
    EXPECT_EQ(SplitPattern(c.whole, &directory, &pattern), c.ok) << c.whole;
    EXPECT_EQ(directory, c.directory) << c.whole;
    EXPECT_EQ(pattern, c.pattern) << c.whole;
  }
  EXPECT_EQ(InDirectory("", "a.csv"), "a.csv");
  EXPECT_EQ(InDirectory("in", "a.csv"), "in/a.csv");
  EXPECT_EQ(InDirectory("/", "a.csv"), "/a.csv");
}

TEST(ManyNames, MatchingIsFnmatchByteForByte) {
  EXPECT_TRUE(NameMatches("orders-*.csv", "orders-0107.csv"));
  EXPECT_FALSE(NameMatches("orders-*.csv", "Orders-0107.csv"));
  EXPECT_TRUE(NameMatches("a?.csv", "ab.csv"));
  EXPECT_TRUE(NameMatches("[ab].csv", "b.csv"));
  EXPECT_FALSE(NameMatches("[ab].csv", "[ab].csv"));
  EXPECT_TRUE(NameMatches("\\[ab\\].csv", "[ab].csv"));
  EXPECT_FALSE(NameMatches("*", ".hidden")) << "a leading dot is matched only by a dot, as by a shell";
  EXPECT_FALSE(NameMatches("*.csv", ".orders.csv.kavro-part"));
  EXPECT_FALSE(NameMatches("?hidden", ".hidden"));
  EXPECT_TRUE(NameMatches(".*", ".hidden"));
  EXPECT_TRUE(NameMatches("a*", "a.hidden")) << "a dot after the first character is any character";
  EXPECT_TRUE(NameMatches("r\xC3\xA9sum\xC3\xA9*", "r\xC3\xA9sum\xC3\xA9.txt"));
}

TEST(ManyNames, FeatNamesMlsdThroughMlst) {
  EXPECT_TRUE(FeaturesOfferMlsd("211-Features:\r\n MDTM\r\n MLST type*;size*;modify*;\r\n SIZE\r\n211 End\r\n"));
  EXPECT_TRUE(FeaturesOfferMlsd("211-Extensions supported:\r\n mlst type*;\r\n211 END\r\n"));
  EXPECT_FALSE(FeaturesOfferMlsd("211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n"));
  EXPECT_FALSE(FeaturesOfferMlsd("211-MLST is not here\r\n211 End\r\n")) << "only feature lines count";
  EXPECT_FALSE(FeaturesOfferMlsd("500 Unknown command.\r\n"));
}

TEST(ManyNames, MlsdListingsAsServersWriteThem) {
  const std::string proftpd =
      "modify=20270101000000;perm=flcdmpe;type=cdir;unique=FD00U1;UNIX.group=0; .\r\n"
      "modify=20270101000000;perm=flcdmpe;type=pdir;unique=FD00U2;UNIX.group=0; ..\r\n"
      "modify=20270101000000;perm=adfr;size=5;type=file;unique=FD00U3;UNIX.group=0; a file.csv\r\n"
      "modify=20270101000000;perm=flcdmpe;type=dir;unique=FD00U4; sub\r\n"
      "modify=20270101000000;perm=adfr;size=5;type=OS.unix=symlink;unique=FD00U5; link.csv\r\n";
  EXPECT_EQ(Files(ReadMlsdListing(proftpd)), std::vector<std::string>{"a file.csv"});
  const std::string pureftpd =
      "Type=File;Size=5;Modify=20270101000000;UNIX.mode=0644; b.csv\n"
      "type=file;size=1; semi;colon.csv\n"
      "no facts here\n"
      "type=file;size=1;  leading space.csv\n";
  EXPECT_EQ(Files(ReadMlsdListing(pureftpd)),
            (std::vector<std::string>{"b.csv", "semi;colon.csv", " leading space.csv"}))
      << "a line without a type fact names no file";
}

TEST(ManyNames, NlstEntriesAreTheirLastPart) {
  EXPECT_EQ(Files(ReadNlstListing("in/a.csv\r\nin/b.csv\r\n")), (std::vector<std::string>{"a.csv", "b.csv"}));
  EXPECT_EQ(Files(ReadNlstListing("a.csv\nb c.csv\n\n")), (std::vector<std::string>{"a.csv", "b c.csv"}));
  EXPECT_EQ(Files(ReadNlstListing("../x/..\r\n")), std::vector<std::string>{".."});
}

TEST(ManyNames, OnlyPlainNamesBecomeLocalFiles) {
  for (const std::string name : {"a.csv", "report [1].csv", "..a", "a..", " spaced ", "r\xC3\xA9sum\xC3\xA9"}) {
    EXPECT_TRUE(SafeLocalName(name)) << name;
  }
  for (const std::string name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                 std::string("a\nb"), std::string("a\x7f"), std::string("a\0b", 3),
                                 std::string("\x1b[31m")}) {
    EXPECT_FALSE(SafeLocalName(name)) << ShownName(name);
  }
  EXPECT_EQ(ShownName("a\nb\\c"), "a\\x0Ab\\\\c");
}

TEST(ManyNames, MdtmTimesAreUtc) {
  int64_t seconds = 0;
  long nanoseconds = 0;
  ASSERT_TRUE(ReadModifiedTime("213 20270107023015\r\n", &seconds, &nanoseconds));
  EXPECT_EQ(seconds, 1799289015);
  EXPECT_EQ(nanoseconds, 0);
  ASSERT_TRUE(ReadModifiedTime("213 19700101000001.25\r\n", &seconds, &nanoseconds));
  EXPECT_EQ(seconds, 1);
  EXPECT_EQ(nanoseconds, 250000000);
  for (const char* bad : {"550 No such file.\r\n", "213 2027010702301\r\n", "213 20271307023015\r\n", "213 x"}) {
    EXPECT_FALSE(ReadModifiedTime(bad, &seconds, &nanoseconds)) << bad;
  }
}

}  // namespace
