// The headless form of a box: one line, with everything that could drive a terminal made visible.
#include <gtest/gtest.h>

#include "platform/present/presenter.h"

namespace {

struct LineCase {
  const char* name;
  std::string text;
  std::string line;
};

TEST(HeadlessBoxLine, EscapesControlsAndKeepsText) {
  const LineCase cases[] = {
      {"plain", "File Create Error", "KAVRO Error: File Create Error"},
      {"line ends and tab", "550 No\r\nsuch\tfile", "KAVRO Error: 550 No\\r\\nsuch\\tfile"},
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
    EXPECT_EQ(plat::HeadlessBoxLine("KAVRO Error", c.text), c.line) << c.name;
  }
  EXPECT_EQ(plat::HeadlessBoxLine("T\n", ""), "T\\n: ");
}

TEST(HeadlessPresenter, PrintsTheBoxAndAnswersAtOnce) {
  auto headless = plat::MakeHeadlessPresenter();
  plat::BoxRequest box;
  box.title = "KAVRO Error";
  box.text = "Invalid Command\n";
  testing::internal::CaptureStderr();
  headless->OpenBox(box);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "KAVRO Error: Invalid Command\\n\n");
  EXPECT_TRUE(box.answered);
  EXPECT_EQ(box.result, IDOK);
  EXPECT_FALSE(headless->OpenModal(1));
  EXPECT_EQ(headless->SystemMetric(SM_CYMENU), 18);
  EXPECT_EQ(headless->SystemMetric(SM_CXSCREEN), 640);
}

}  // namespace
