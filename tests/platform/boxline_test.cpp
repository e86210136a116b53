// The headless form of a box: its lines, with everything that could drive a terminal made
// visible, and the program's words under them.
#include <gtest/gtest.h>

#include "platform/present/presenter.h"

namespace {

struct LineCase {
  const char* name;
  std::string text;
  std::string line;
};

TEST(HeadlessBoxText, EscapesControlsAndKeepsText) {
  const LineCase cases[] = {
      {"plain", "File Create Error", "KAVRO Error: File Create Error"},
      {"tab", "550 No such\tfile", "KAVRO Error: 550 No such\\tfile"},
      {"escape sequence", "\x1b[2J\x07", "KAVRO Error: \\x1B[2J\\x07"},
      {"delete and nul", std::string("a\x7f" "b\0c", 5), "KAVRO Error: a\\x7Fb\\x00c"},
      {"valid UTF-8 stays", "Datei gr\xc3\xb6\xc3\x9f" "er \xe2\x82\xac \xf0\x9f\x93\x81",
       "KAVRO Error: Datei gr\xc3\xb6\xc3\x9f" "er \xe2\x82\xac \xf0\x9f\x93\x81"},
      {"C1 control (CSI)", "x\xc2\x9b" "31m", "KAVRO Error: x\\u009B31m"},
      {"lone byte", "caf\xe9", "KAVRO Error: caf\\xE9"},
      {"overlong slash", "\xc0\xaf", "KAVRO Error: \\xC0\\xAF"},
      {"surrogate", "\xed\xa0\x80", "KAVRO Error: \\xED\\xA0\\x80"},
      {"cut sequence", "\xe2\x82", "KAVRO Error: \\xE2\\x82"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(plat::HeadlessBoxText("KAVRO Error", c.text), c.line) << c.name;
  }
  EXPECT_EQ(plat::HeadlessBoxText("T\n", ""), "T\\n: ");
}

// CR LF pairs and lone LFs break lines, a trailing one is not shown, and each further line
// stands under the first; a CR on its own stays visible.
TEST(HeadlessBoxText, LineEndsAreLineBreaks) {
  const LineCase cases[] = {
      {"reply with its line end", "530 Login incorrect.\r\n", "KAVRO Error: 530 Login incorrect."},
      {"three lines", "220-Hello\r\n500 users online\r\n220 Ready\r\n",
       "KAVRO Error: 220-Hello\n"
       "             500 users online\n"
       "             220 Ready"},
      {"lone LF", "a\nb", "KAVRO Error: a\n             b"},
      {"lone CR", "a\rb\r\n", "KAVRO Error: a\\rb"},
      {"CR before CR LF", "a\r\r\n", "KAVRO Error: a\\r"},
      {"empty line inside", "a\r\n\r\nb", "KAVRO Error: a\n\n             b"},
      {"only a line end", "\r\n", "KAVRO Error: "},
      {"two line ends at the end", "a\n\n", "KAVRO Error: a\n"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(plat::HeadlessBoxText("KAVRO Error", c.text), c.line) << c.name;
  }
}

TEST(HeadlessPresenter, PrintsTheBoxAndAnswersAtOnce) {
  auto headless = plat::MakeHeadlessPresenter();
  plat::BoxRequest box;
  box.title = "KAVRO Error";
  box.text = "Invalid Command";
  box.context = "kavro: run.ini: command 1 of 2 (RETX a b): unknown command word: RETX\x1b";
  testing::internal::CaptureStderr();
  headless->OpenBox(box);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "KAVRO Error: Invalid Command\n"
            "kavro: run.ini: command 1 of 2 (RETX a b): unknown command word: RETX\\x1B\n");
  EXPECT_TRUE(box.answered);
  EXPECT_EQ(box.result, IDOK);
  EXPECT_FALSE(headless->OpenModal(1));
  EXPECT_EQ(headless->SystemMetric(SM_CYMENU), 18);
  EXPECT_EQ(headless->SystemMetric(SM_CXSCREEN), 640);
}

}  // namespace
