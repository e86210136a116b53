// Text from a server or a file name must never drive the screen: what the presenters show.
#include <gtest/gtest.h>

#include "platform/present/routing.h"

namespace {

struct Shown {
  const char* raw;
  bool keepUtf8;
  const char* expected;
};

class VisibleText : public testing::TestWithParam<Shown> {};

TEST_P(VisibleText, ControlBytesNeverReachTheScreen) {
  EXPECT_EQ(plat::route::VisibleText(GetParam().raw, GetParam().keepUtf8), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VisibleText,
    testing::Values(Shown{"Bytes Received: 512", false, "Bytes Received: 512"},
                    Shown{"a\x1b[2Jb", false, "a\\x1B[2Jb"},     // a clear-screen sequence
                    Shown{"550 no\r\nsuch", false, "550 no\\x0D\\x0Asuch"},
                    Shown{"tab\there", false, "tab here"},
                    Shown{"del\x7f", true, "del\\x7F"},
                    Shown{"caf\xC3\xA9", false, "caf\\xC3\\xA9"},  // a terminal in the C locale
                    Shown{"caf\xC3\xA9", true, "caf\xC3\xA9"},     // FLTK, or a UTF-8 terminal
                    Shown{"nel\xC2\x85", true, "nel\\xC2\\x85"},  // a C1 control in UTF-8 dress
                    Shown{"csi\xC2\x9B" "2J", true, "csi\\xC2\\x9B2J"},
                    Shown{"long\xE0\x80\xAF", true, "long\\xE0\\x80\\xAF"},  // an overlong "/"
                    Shown{"half\xED\xA0\x80", true, "half\\xED\\xA0\\x80"},  // a lone surrogate
                    Shown{"bad \xC3(", true, "bad \\xC3("},        // not a UTF-8 sequence
                    Shown{"cut \xE2\x82", true, "cut \\xE2\\x82"}));

TEST(PasswordLimit, WhatTheFieldHoldsButNeverOver31) {
  EXPECT_EQ(plat::route::PasswordLimit(200), 31u);
  EXPECT_EQ(plat::route::PasswordLimit(31), 31u);
  EXPECT_EQ(plat::route::PasswordLimit(12), 12u);
  EXPECT_EQ(plat::route::PasswordLimit(0), 1u);
}

}  // namespace

namespace {

double Chars(std::string_view s) {
  double n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;  // one cell a character
  return n;
}

struct FitCase {
  const char* name;
  std::string text;
  double width;
  std::string shown;
};

// A name that does not fit keeps its start and more of its end; a number at its end stays
// whole; a character is never cut; a text that fits is left alone.
TEST(MiddleEllipsis, ShortensInTheMiddleKeepingTheEnd) {
  const FitCase cases[] = {
      {"fits", "prices.csv", 10, "prices.csv"},
      {"a long name", "/pub/archive/prices-2024-06-01.csv", 20, "/pub/ar~24-06-01.csv"},
      {"a count", "Bytes Received: 1234567890", 20, "Bytes R~: 1234567890"},
      {"a number longer than two thirds", "Bytes Received: 123456789012345", 18, "By~123456789012345"},
      {"UTF-8 kept whole", "\xC3\xA9t\xC3\xA9-rapport-2024.txt", 12, "\xC3\xA9t\xC3\xA9-~024.txt"},
      {"no room for more than the ellipsis", "abcdef", 1, "a"},
  };
  for (const FitCase& c : cases) {
    std::string shown = plat::route::MiddleEllipsis(c.text, c.width, Chars, "~");
    EXPECT_EQ(shown, c.shown) << c.name;
    EXPECT_LE(Chars(shown), c.width) << c.name;
  }
}

TEST(BarPercent, OnlyAPercentageMakesABar) {
  EXPECT_EQ(plat::route::BarPercent("0%"), 0);
  EXPECT_EQ(plat::route::BarPercent("50%"), 50);
  EXPECT_EQ(plat::route::BarPercent("140%"), 140);  // longer than announced
  EXPECT_EQ(plat::route::BarPercent(""), -1);       // the size is unknown
  EXPECT_EQ(plat::route::BarPercent("%"), -1);
  EXPECT_EQ(plat::route::BarPercent("5 %"), -1);
  EXPECT_EQ(plat::route::BarPercent("-5%"), -1);
}

}  // namespace
