// What the X11 presenter draws, read back from a private Xvfb: the bar in the percentage
// field, pixel by pixel, and boxes as tall as their lines.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <regex>
#include <thread>

#include "dialog_table.h"
#include "platform/present/figures.h"
#include "platform/present/presenter.h"
#include "ui_support.h"

// Last: Xlib's macros (None, Status, ...) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;

constexpr unsigned long BAR_FILL = 0xA8CCF0;  // the bar's pale blue, as the presenter paints it

// One X server and one presenter for the whole suite: FLTK keeps its display for the process.
class X11Drawn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    if (!ui::HaveProgram("xdotool") || !ui::HaveProgram("xwininfo")) {
      skip_ = "xdotool or xwininfo is missing";
      return;
    }
    xvfb_ = new ui::Xvfb;
    if (!xvfb_->Start(&why)) {
      skip_ = "no X server here: " + why;
      return;
    }
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    auto presenter = plat::MakeX11Presenter(&why);
    if (!presenter) {
      skip_ = why;
      return;
    }
    plat::SetPresenter(std::move(presenter));
    display_ = XOpenDisplay(xvfb_->display().c_str());
    if (display_ == nullptr) skip_ = "cannot open the display";
  }
  static void TearDownTestSuite() {
    plat::GetPresenter().Shutdown();
    plat::SetPresenter(nullptr);
    if (display_ != nullptr) XCloseDisplay(display_);
    delete xvfb_;
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
  }
  void TearDown() override {
    table_.reset();
    Settle();  // the presenter lets the windows go
  }

  // Lets the presenter draw what changed and take what the X server said, a few times over.
  void Settle() {
    for (int i = 0; i < 5; ++i) {
      now_ += 1000;
      plat::GetPresenter().Paint(now_);
      plat::GetPresenter().OnInput();
      std::this_thread::sleep_for(20ms);
    }
  }
  std::string X(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"env", "DISPLAY=" + xvfb_->display()});
    return ui::RunOutput(argv);
  }
  std::string Window(const std::string& title) const {
    std::smatch id;
    std::string out = X({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    return std::regex_search(out, id, std::regex(R"(\d+)")) ? id.str() : "";
  }
  int Height(const std::string& window) const {
    std::smatch m;
    std::string info = X({"xwininfo", "-id", window});
    return std::regex_search(info, m, std::regex(R"(Height:\s+(\d+))")) ? std::stoi(m[1]) : -1;
  }
  // Pixels of the bar's colour on a row of a rectangle of the window, just above its bottom
  // edge, below the text.
  int FilledPixels(const std::string& window, int x, int y, int w, int h) {
    XImage* image = XGetImage(display_, std::stoul(window), x, y + h - 2, w, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return -1;
    int n = 0;
    for (int i = 0; i < w; ++i) n += (XGetPixel(image, i, 0) & 0xFFFFFF) == BAR_FILL ? 1 : 0;
    XDestroyImage(image);
    return n;
  }
  std::vector<std::string> Windows(const std::string& title) const {
    std::vector<std::string> ids;
    std::string out = X({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    std::regex id(R"(\d+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), id); it != std::sregex_iterator(); ++it) ids.push_back(it->str());
    return ids;
  }
  // The middle of a window on the screen, in pixels.
  std::pair<double, double> Middle(const std::string& window) const {
    std::string info = X({"xwininfo", "-id", window});
    auto number = [&](const char* what) {
      std::smatch m;
      return std::regex_search(info, m, std::regex(std::string(what) + R"(:\s+(-?\d+))")) ? std::stod(m[1]) : -1.0;
    };
    return {number("Absolute upper-left X") + number("Width") / 2, number("Absolute upper-left Y") + number("Height") / 2};
  }
  // Rows of a window, from y on for h rows, that hold text (dark pixels).
  int InkRows(const std::string& window, int y, int h) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, std::stoul(window), &attributes) == 0) return -1;
    XImage* image = XGetImage(display_, std::stoul(window), 0, y, attributes.width, h, AllPlanes, ZPixmap);
    if (image == nullptr) return -1;
    int rows = 0;
    for (int r = 0; r < h; ++r) {
      bool ink = false;
      for (int c = 0; c < attributes.width && !ink; ++c) ink = (XGetPixel(image, c, r) & 0xFFFFFF) < 0x505050;
      rows += ink ? 1 : 0;
    }
    XDestroyImage(image);
    return rows;
  }
  int PxX(int units) const { return units * plat::GetPresenter().BaseUnitX() / 4; }
  int PxY(int units) const { return units * plat::GetPresenter().BaseUnitY() / 8; }

  static inline std::string skip_;
  static inline ui::Xvfb* xvfb_ = nullptr;
  static inline Display* display_ = nullptr;
  std::unique_ptr<ui::DialogTable> table_;
  int64_t now_ = 0;
};

// The percentage field (121, 83; 35 x 8 units) fills from its left as far as the percentage,
// inside its own edge; an empty field (no size announced) has no bar.
TEST_F(X11Drawn, TheBarFillsThePercentageField) {
  table_ = std::make_unique<ui::DialogTable>();
  table_->Set(IDC_BYTES, "Bytes Received: 4096");
  Settle();
  std::string frame = Window("KAVRO");
  ASSERT_FALSE(frame.empty());
  int x = PxX(121), y = PxY(83), w = PxX(35), h = PxY(8);
  EXPECT_EQ(FilledPixels(frame, x, y, w, h), 0) << "no bar while the size is unknown";
  for (int percent : {0, 50, 100, 140}) {
    table_->Set(IDC_PERCENT, std::to_string(percent) + "%");
    int expected = (w - 2) * std::min(percent, 100) / 100;
    int filled = -1;
    ui::WaitUntil([&] {
      Settle();
      filled = FilledPixels(frame, x, y, w, h);
      return filled == expected;
    }, 5s, 10ms);
    EXPECT_EQ(filled, expected) << percent << "%";
    EXPECT_EQ(FilledPixels(frame, x + w, y, PxX(6), h), 0) << percent << "%: the bar stays in its field";
  }
}

// A box of three lines is two lines taller than a box of one; its line ends are not shown.
TEST_F(X11Drawn, ABoxBreaksItsLinesAtTheirEnds) {
  table_ = std::make_unique<ui::DialogTable>();
  Settle();
  auto heightOf = [&](const std::string& text) {
    plat::BoxRequest box;
    box.title = "KAVRO Error";
    box.text = text;
    plat::GetPresenter().OpenBox(box);
    Settle();
    std::string window = Window("KAVRO Error");
    int height = window.empty() ? -1 : Height(window);
    plat::GetPresenter().CloseBox(box);
    Settle();
    return height;
  };
  int one = heightOf("530 Login incorrect.\r\n");
  int three = heightOf("220-Hello\r\n500 users online\r\n220 Ready\r\n");
  ASSERT_GT(one, 0);
  EXPECT_EQ(three - one, 2 * plat::GetPresenter().BaseUnitY());
}

// The transfer's figures stand in the room the frame has under the dialog, below Cancel, while a
// transfer is under way, and go with it.
TEST_F(X11Drawn, TheFiguresStandUnderTheDialogWhileATransferIsUnderWay) {
  table_ = std::make_unique<ui::DialogTable>();
  plat::TransferFigures figures{true, 0, 8388608};
  plat::ShowTransferFigures(GetDlgItem(table_->dialog(), IDC_BYTES), [&figures] { return figures; });
  std::string frame;
  ui::WaitUntil([&] {
    Settle();
    frame = Window("KAVRO");
    return !frame.empty();
  }, 5s, 10ms);
  ASSERT_FALSE(frame.empty());
  int strip = PxY(113) + 2, baseY = plat::GetPresenter().BaseUnitY();
  int ink = -1;
  table_->Set(IDC_REMOTEHOST, "ftp.example.com");
  table_->Set(IDC_SOURCE, "/pub/prices.csv");
  table_->Set(IDC_DESTINATION, "prices.csv");
  table_->Set(IDC_STATUSTEXT, "RETR in Progress");
  ui::WaitUntil([&] {
    figures.count += 655360;
    table_->Set(IDC_BYTES, "Bytes Received: " + std::to_string(figures.count));
    table_->Set(IDC_PERCENT, std::to_string(figures.count * 100 / figures.total) + "%");
    Settle();
    ink = InkRows(frame, strip, baseY);
    return ink > baseY / 3;
  }, 5s, 10ms);
  EXPECT_GT(ink, baseY / 3) << "the figures";
  if (ui::HaveProgram("import")) {
    std::string path = ui::ArtifactDir() + "/x11-transfer-figures.png";
    X({"import", "-window", "root", path});
    std::cout << "screenshot: " << path << std::endl;
  }
  figures.underWay = false;
  ui::WaitUntil([&] {
    Settle();
    ink = InkRows(frame, strip, baseY);
    return ink == 0;
  }, 5s, 10ms);
  EXPECT_EQ(ink, 0) << "no figures once the transfer has ended";
}

// Under its text, after an empty line, a box shows the program's words about it; it opens
// over the middle of the transfer dialog. The prompt opens there too.
TEST_F(X11Drawn, BoxesAndThePromptOpenOverTheDialogAndBoxesSayWhatTheyMean) {
  table_ = std::make_unique<ui::DialogTable>();
  std::string frame;
  ui::WaitUntil([&] {
    Settle();
    frame = Window("KAVRO");
    return !frame.empty();
  }, 5s, 10ms);
  ASSERT_FALSE(frame.empty());
  auto open = [&](plat::BoxRequest& box) {
    box.title = "KAVRO Error";
    box.text = "SendType() Error";
    plat::GetPresenter().OpenBox(box);
    std::string found;
    ui::WaitUntil([&] {
      Settle();
      found = Window("KAVRO Error");
      return !found.empty();
    }, 5s, 10ms);
    return found;
  };
  // Over the middle of the dialog, or higher where that would hide Cancel (98 units down).
  auto frameMiddle = Middle(frame);
  double cancelTop = frameMiddle.second - Height(frame) / 2.0 + PxY(98);
  auto expectOver = [&](const std::string& box) {
    auto middle = Middle(box);
    EXPECT_NEAR(middle.first, frameMiddle.first, 1.0);
    bool centred = std::abs(middle.second - frameMiddle.second) <= 1.0;
    EXPECT_TRUE(centred || middle.second + Height(box) / 2.0 <= cancelTop) << middle.second << " " << frameMiddle.second;
  };
  plat::BoxRequest bare;
  std::string window = open(bare);
  ASSERT_FALSE(window.empty());
  int bareHeight = Height(window);
  expectOver(window);
  plat::GetPresenter().CloseBox(bare);
  Settle();

  plat::BoxRequest told;
  told.context = "kavro: run.ini: command 2 of 3 (TYPE A)";
  window = open(told);
  ASSERT_FALSE(window.empty());
  int baseY = plat::GetPresenter().BaseUnitY(), margin = 2 * plat::GetPresenter().BaseUnitX();
  EXPECT_EQ(Height(window) - bareHeight, 2 * baseY) << "an empty line and the words";
  EXPECT_EQ(InkRows(window, margin + baseY, baseY), 0) << "the line between the text and the words";
  EXPECT_GT(InkRows(window, margin + 2 * baseY, baseY), baseY / 3) << "the words";
  expectOver(window);
  plat::GetPresenter().CloseBox(told);
  Settle();

  // A tall box (a server's reply of several lines) leaves Cancel in sight.
  plat::BoxRequest tall;
  tall.title = "KAVRO Error";
  tall.text = "220-one\r\n220-two\r\n500 three\r\n";
  tall.context = "kavro: run.ini: command 1 of 2 (CONN 127.0.0.1:2121)";
  plat::GetPresenter().OpenBox(tall);
  ui::WaitUntil([&] {
    Settle();
    window = Window("KAVRO Error");
    return !window.empty();
  }, 5s, 10ms);
  ASSERT_FALSE(window.empty());
  EXPECT_NEAR(Middle(window).first, frameMiddle.first, 1.0);
  EXPECT_LE(Middle(window).second + Height(window) / 2.0, cancelTop);
  plat::GetPresenter().CloseBox(tall);
  Settle();

  table_->OpenPrompt();
  std::vector<std::string> titled;
  ui::WaitUntil([&] {
    Settle();
    titled = Windows("KAVRO");
    return titled.size() == 2;
  }, 5s, 10ms);
  ASSERT_EQ(titled.size(), 2u);
  std::string prompt = titled[0] == frame ? titled[1] : titled[0];
  auto promptMiddle = Middle(prompt);
  EXPECT_NEAR(promptMiddle.first, frameMiddle.first, 1.0);
  EXPECT_NEAR(promptMiddle.second, frameMiddle.second, 1.0);
}

}  // namespace
