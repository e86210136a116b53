// The bounded copy every fixed field is filled with.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/win.h"

namespace {

TEST(Text, CopyIsBoundedAndTerminated) {
  const struct {
    const char* source;
    int size;
    const char* expected;
  } cases[] = {
      {"abcdef", 4, "abc"}, {"abc", 4, "abc"}, {"abc", 1, ""}, {"", 8, ""}, {nullptr, 8, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    char field[16];
    std::memset(field, 'x', sizeof field);
    EXPECT_EQ(lstrcpyn(field, c.source, c.size), field);
    EXPECT_STREQ(field, c.expected);
    EXPECT_EQ(field[c.size], 'x');  // nothing written past the limit
  }
  // A source with no terminator within the limit is not read past it.
  char unterminated[3] = {'a', 'b', 'c'};
  char field[3];
  EXPECT_STREQ(lstrcpyn(field, unterminated, 3), "ab");
  // Copies within one buffer, as the program does when it shortens a field in place.
  char overlap[] = "PASS secret";
  EXPECT_STREQ(lstrcpyn(overlap, overlap + 5, sizeof overlap), "secret");
}

}  // namespace
