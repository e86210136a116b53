// What the X11 presenter draws, read back from a private Xvfb: the bar in the percentage
// field, pixel by pixel, and boxes as tall as their lines.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <regex>
#include <thread>

#include "dialog_table.h"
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

}  // namespace
