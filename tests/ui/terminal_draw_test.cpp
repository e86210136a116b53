// What the terminal presenter draws, read back cell by cell from ncurses' own screen: the bar
// in the percentage field, names shortened in the middle, numbers never cut, the compact form
// on a small screen, and boxes of several lines.
#include <curses.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "dialog_table.h"
#include "platform/present/presenter.h"
#include "platform/present/terminal_draw.h"

namespace {

// An ncurses screen of the given size that draws into nothing; what was drawn is read back
// from ncurses' picture of it.
class DrawnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = std::fopen("/dev/null", "w");
    in_ = std::fopen("/dev/null", "r");
    screen_ = newterm("xterm", out_, in_);
    ASSERT_NE(screen_, nullptr) << "no xterm terminfo entry";
    set_term(screen_);
    plat::term::SetUtf8Screen(false);
  }
  void TearDown() override {
    if (screen_ != nullptr) {
      endwin();
      delscreen(screen_);
    }
    std::fclose(out_);
    std::fclose(in_);
  }

  // Draws the window table (and boxes) on a screen of rows x cols; the rows as text, line
  // drawing shown as '#'.
  std::vector<std::string> Draw(int rows, int cols, const std::vector<const plat::BoxRequest*>& boxes = {},
                                HWND figuresControl = 0, const std::vector<std::string>& figures = {}) {
    resizeterm(rows, cols);
    plat::term::Scene scene;
    scene.boxes = boxes;
    scene.figuresControl = figuresControl;
    scene.figures = figures;
    plat::term::DrawScene(scene);
    std::vector<std::string> lines;
    for (int r = 0; r < LINES; ++r) {
      std::string line;
      for (int c = 0; c < COLS; ++c) {
        chtype ch = mvinch(r, c);
        line += (ch & A_ALTCHARSET) != 0 ? '#' : static_cast<char>(ch & A_CHARTEXT);
      }
      lines.push_back(line);
    }
    return lines;
  }
  // The cells of a row from `from` on that are drawn in reverse video, and the first cell of
  // the row that shows `text`.
  int ReverseCells(int row, int from, int count) {
    int n = 0;
    for (int c = from; c < from + count; ++c) n += (mvinch(row, c) & A_REVERSE) != 0 ? 1 : 0;
    return n;
  }
  static std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
  }

  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
  SCREEN* screen_ = nullptr;
};

// Where a text stands on the screen: its row and column, or -1, -1.
std::pair<int, int> Find(const std::vector<std::string>& lines, const std::string& text) {
  for (size_t r = 0; r < lines.size(); ++r) {
    size_t c = lines[r].find(text);
    if (c != std::string::npos) return {static_cast<int>(r), static_cast<int>(c)};
  }
  return {-1, -1};
}

// The percentage field is 35 dialog units wide: at three units a column, 12 cells from the
// column where its text begins.
TEST_F(DrawnScreen, TheBarFillsThePercentageFieldAsFarAsThePercentage) {
  ui::DialogTable table;
  table.Set(IDC_BYTES, "Bytes Received: 4096");
  struct BarCase {
    const char* text;
    int filled;  // of the field's 12 cells
  };
  for (BarCase c : {BarCase{"0%", 0}, BarCase{"50%", 6}, BarCase{"100%", 12}, BarCase{"140%", 12}}) {
    table.Set(IDC_PERCENT, c.text);
    std::vector<std::string> lines = Draw(30, 100);
    auto [row, col] = Find(lines, std::string(c.text) + " ");
    ASSERT_GE(row, 0) << c.text << "\n" << Joined(lines);
    EXPECT_EQ(ReverseCells(row, col, 12), c.filled) << c.text;
    EXPECT_EQ(ReverseCells(row, col + 12, 4), 0) << c.text << ": the bar stays in its field";
    if (c.filled < 12) {
      EXPECT_NE(mvinch(row, col + 11) & A_UNDERLINE, 0u) << c.text << ": the rest of the field shows as a track";
    }
  }
  // A transfer whose size was never announced: the field is empty, and there is no bar.
  table.Set(IDC_PERCENT, "");
  std::vector<std::string> lines = Draw(30, 100);
  auto [row, col] = Find(lines, "Bytes Received: 4096");
  ASSERT_GE(row, 0);
  for (int c = col; c < COLS; ++c) EXPECT_EQ(mvinch(row, c) & (A_REVERSE | A_UNDERLINE), 0u) << "column " << c;
}

// Every screen size between the smallest and the full one shows the byte count whole, and a
// long name by its start and its end.
TEST_F(DrawnScreen, NamesAreShortenedInTheMiddleAndNumbersNeverCut) {
  ui::DialogTable table;
  const std::string name = "prices-archive-of-the-northern-region-2024-06-01-final-v2.csv";
  table.Set(IDC_SOURCE, name);
  table.Set(IDC_BYTES, "Bytes Received: 123456789012345");
  table.Set(IDC_PERCENT, "45%");
  for (auto [rows, cols] : {std::pair{30, 100}, std::pair{22, 59}, std::pair{21, 80}, std::pair{30, 58},
                            std::pair{12, 40}, std::pair{8, 30}}) {
    std::vector<std::string> lines = Draw(rows, cols);
    std::string all = Joined(lines);
    std::string size = std::to_string(rows) + "x" + std::to_string(cols);
    EXPECT_TRUE(std::regex_search(all, std::regex(R"(123456789012345\b)"))) << size << "\n" << all;
    EXPECT_TRUE(std::regex_search(all, std::regex(R"(Source: +(prices-archive-of-the-northern-region-2024-06-01-final-v2\.csv|pri\S*\.\.\.\S*v2\.csv))"))) << size << "\n" << all;
    EXPECT_NE(all.find("45%"), std::string::npos) << size << "\n" << all;
    EXPECT_NE(all.find("[ Cancel ]"), std::string::npos) << size << "\n" << all;
    // The frame is whole: its right edge stands on every row it spans.
    int right = static_cast<int>(lines[0].find_last_of('#'));
    for (size_t r = 1; r + 1 < lines.size() && lines[r][static_cast<size_t>(right)] != ' '; ++r) {
      EXPECT_EQ(lines[r][static_cast<size_t>(right)], '#') << size << " row " << r << "\n" << all;
    }
  }
}

// Below the size the dialog needs, a compact form: status, source and destination, bytes and
// percent, and how to cancel, each on a line of its own inside the frame.
TEST_F(DrawnScreen, ASmallScreenGetsTheCompactForm) {
  ui::DialogTable table;
  table.Set(IDC_REMOTEHOST, "ftp.example.com");
  table.Set(IDC_SOURCE, "/pub/prices.csv");
  table.Set(IDC_DESTINATION, "prices.csv");
  table.Set(IDC_STATUSTEXT, "RETR in Progress");
  table.Set(IDC_BYTES, "Bytes Received: 524288");
  table.Set(IDC_PERCENT, "50%");
  std::vector<std::string> lines = Draw(12, 40);
  std::string all = Joined(lines);
  EXPECT_EQ(lines[0].substr(0, 9), "# KAVRO #") << all;
  for (const char* text : {"# Remote: ftp.example.com", "# Source: /pub/prices.csv", "# Destination: prices.csv",
                           "# RETR in Progress", "# Bytes Received: 524288 50%", "# [ Cancel ]  Enter, Esc or C"}) {
    EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;
  }
  EXPECT_EQ(all.find("Host"), std::string::npos) << "no bands: " << all;
  // The bar takes the rest of its line.
  auto [row, col] = Find(lines, "50%");
  int rest = 40 - 2 - col;
  EXPECT_EQ(ReverseCells(row, col, rest), (rest + 1) / 2) << all;

  // The password prompt too, over it: the sentence wrapped, the field, the buttons.
  table.OpenPrompt();
  all = Joined(Draw(12, 40));
  for (const char* text : {"Please enter your password for", "remote host:", "ftp.example.com", "[ OK ] [ Cancel ]"}) {
    EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;
  }
}

// A box's CR LF pairs and lone LFs are line breaks; a lone CR stays visible.
TEST_F(DrawnScreen, ABoxShowsEachLineOfItsText) {
  ui::DialogTable table;
  plat::BoxRequest box;
  box.title = "KAVRO Error";
  box.text = "220-Hello\r\n500 users online\r\n220 Ready\r\n";
  std::vector<std::string> lines = Draw(30, 100, {&box});
  auto first = Find(lines, "220-Hello");
  ASSERT_GE(first.first, 0) << Joined(lines);
  EXPECT_EQ(lines[static_cast<size_t>(first.first + 1)].substr(static_cast<size_t>(first.second), 16), "500 users online");
  EXPECT_EQ(lines[static_cast<size_t>(first.first + 2)].substr(static_cast<size_t>(first.second), 9), "220 Ready");
  // No line for the final line end: a blank row, then the OK button.
  EXPECT_EQ(Find(lines, "[ OK ]").first, first.first + 4) << Joined(lines);
  std::string all = Joined(lines);
  EXPECT_EQ(all.find("\\x0D"), std::string::npos) << all;
  EXPECT_EQ(all.find("\\r"), std::string::npos) << all;
  box.text = "a\rb";
  EXPECT_NE(Joined(Draw(30, 100, {&box})).find("a\\x0Db"), std::string::npos);
}

// The transfer's figures stand on the row under the band of the count, centred; the compact
// form gives them a line under the count's where there is one to spare, in the form that fits.
TEST_F(DrawnScreen, TheFiguresStandUnderTheCount) {
  ui::DialogTable table;
  table.Set(IDC_STATUSTEXT, "RETR in Progress");
  table.Set(IDC_BYTES, "Bytes Received: 1310720");
  table.Set(IDC_PERCENT, "15%");
  const std::vector<std::string> forms = {"1310720 of 8388608 bytes, 640 KiB/s, 11 s left",
                                          "of 8388608 bytes, 640 KiB/s, 11 s left", "640 KiB/s, 11 s left",
                                          "11 s left"};
  HWND count = GetDlgItem(table.dialog(), IDC_BYTES);
  std::vector<std::string> lines = Draw(24, 80, {}, count, forms);
  std::string all = Joined(lines);
  auto [bytesRow, bytesCol] = Find(lines, "Bytes Received: 1310720");
  auto [row, col] = Find(lines, forms[0]);
  ASSERT_GE(row, 0) << all;
  EXPECT_EQ(row, bytesRow + 2) << "under the band's edge\n" << all;
  EXPECT_EQ(lines[static_cast<size_t>(bytesRow + 1)].substr(2, 4), "####") << all;
  int right = static_cast<int>(lines[0].find_last_of('#'));
  EXPECT_NEAR(col + static_cast<int>(forms[0].size()) / 2.0, right / 2.0, 1.0) << "centred\n" << all;
  EXPECT_NE(all.find("[ Cancel ]"), std::string::npos) << all;

  lines = Draw(12, 40, {}, count, forms);
  all = Joined(lines);
  std::tie(bytesRow, bytesCol) = Find(lines, "Bytes Received: 1310720");
  EXPECT_EQ(Find(lines, "# 640 KiB/s, 11 s left ").first, bytesRow + 1) << "the first form that fits\n" << all;
  EXPECT_NE(all.find("# Remote:"), std::string::npos) << all;

  // No line to spare: every line of the dialog stays, and the figures give way.
  std::vector<std::string> without = Draw(9, 40, {}, count, {});
  EXPECT_EQ(Draw(9, 40, {}, count, forms), without);
}

// The middle of an outline whose top edge shows `title`: the row and column halfway between its
// corners (line drawing reads '#'); -1, -1 when there is none below `fromRow`.
std::pair<double, double> MiddleOf(const std::vector<std::string>& lines, const std::string& title, int fromRow = 0) {
  for (size_t r = static_cast<size_t>(fromRow); r < lines.size(); ++r) {
    size_t at = lines[r].find("# " + title + " #");
    if (at == std::string::npos) continue;
    size_t right = lines[r].find_last_of('#');
    size_t bottom = r + 1;
    while (bottom < lines.size() && lines[bottom][at] == '#') ++bottom;
    return {(static_cast<double>(r) + static_cast<double>(bottom - 1)) / 2,
            (static_cast<double>(at) + static_cast<double>(right)) / 2};
  }
  return {-1, -1};
}

// A box says the program's text first, then, after an empty line, the program's words about
// it, wrapped to the dialog's width; it opens over the middle of the dialog, not of the screen.
TEST_F(DrawnScreen, ABoxShowsItsWordsUnderItsTextOverTheDialog) {
  ui::DialogTable table;
  plat::BoxRequest box;
  box.title = "KAVRO Error";
  box.text = "SendType() Error";
  box.context = "kavro: nightly.ini: command 2 of 3 (TYPE A): only TYPE I is supported";
  std::vector<std::string> lines = Draw(30, 100, {&box});
  std::string all = Joined(lines);
  auto [row, col] = Find(lines, "SendType() Error");
  ASSERT_GE(row, 0) << all;
  EXPECT_EQ(lines[static_cast<size_t>(row + 1)].substr(static_cast<size_t>(col), 20), std::string(20, ' ')) << all;
  EXPECT_EQ(lines[static_cast<size_t>(row + 2)].substr(static_cast<size_t>(col), 50),
            "kavro: nightly.ini: command 2 of 3 (TYPE A): only ") << all;
  EXPECT_EQ(lines[static_cast<size_t>(row + 3)].substr(static_cast<size_t>(col), 20), "TYPE I is supported ") << all;
  auto frame = MiddleOf(lines, "KAVRO");
  auto middle = MiddleOf(lines, "KAVRO Error");
  EXPECT_NEAR(middle.first, frame.first, 1.0) << all;
  EXPECT_NEAR(middle.second, frame.second, 1.0) << all;

  // A tall box (a server's reply of several lines) stands above Cancel, which stays in sight.
  plat::BoxRequest tall;
  tall.title = "KAVRO Error";
  tall.text = "220-1\r\n220-2\r\n220-3\r\n220-4\r\n220-5\r\n220-6\r\n220-7\r\n500 eight\r\n";
  tall.context = box.context;
  lines = Draw(24, 80, {&tall});
  all = Joined(lines);
  int cancelRow = Find(lines, "[ Cancel ]").first;
  ASSERT_GE(cancelRow, 0) << all;
  EXPECT_LT(Find(lines, "[ OK ]").first + 1, cancelRow) << all;
  EXPECT_NEAR(MiddleOf(lines, "KAVRO Error").second, frame.second, 1.0) << all;

  // On a small screen the text and OK still show, and the words as far as there is room: their
  // last line keeps the end (the reason), shortened in the middle.
  box.context = "kavro: nightly.ini: command 6 of 7 (RETR /pub/prices-of-the-northern-region.csv prices.csv): "
                "the server refused: the file is not there, or not allowed: 550 No such file.";
  lines = Draw(10, 40, {&box});
  all = Joined(lines);
  EXPECT_NE(all.find("SendType() Error"), std::string::npos) << all;
  EXPECT_NE(all.find("[ OK ]"), std::string::npos) << all;
  EXPECT_NE(all.find("550 No such file."), std::string::npos) << all;
  EXPECT_NE(all.find("kavro: nightly.ini: command 6 of"), std::string::npos) << all;
}

// The password prompt opens over the middle of the dialog, and names whose password it asks for.
TEST_F(DrawnScreen, ThePromptOpensOverTheMiddleOfTheDialog) {
  ui::DialogTable table;
  HWND prompt = table.OpenPrompt();
  SetDlgItemText(prompt, IDC_PASSHOST, "kavro@ftp.example.com");
  for (auto [rows, cols] : {std::pair{30, 100}, std::pair{24, 80}}) {
    std::vector<std::string> lines = Draw(rows, cols);
    std::string all = Joined(lines);
    auto frame = MiddleOf(lines, "KAVRO");
    auto middle = MiddleOf(lines, "KAVRO", 1);
    ASSERT_GE(middle.first, 0) << all;
    EXPECT_NEAR(middle.first, frame.first, 1.0) << all;
    EXPECT_NEAR(middle.second, frame.second, 1.0) << all;
    EXPECT_NE(all.find("kavro@ftp.example.com"), std::string::npos) << all;
  }
}

}  // namespace
