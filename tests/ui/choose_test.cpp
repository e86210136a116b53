// The choice of presenter: the KAVRO_UI override, a reachable display, and what a person is
// told on standard error when the wanted one cannot run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>

#include "platform/present/presenter.h"
#include "ui_support.h"

namespace {

// Sets or clears an environment variable for one scope.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }
  ~EnvVar() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct Choice {
  const char* name;
  std::optional<std::string> ui;
  std::optional<std::string> display;
  const char* presenter;
  const char* said;  // "" when nothing may be said
};

void PrintTo(const Choice& c, std::ostream* out) { *out << c.name; }

std::string Chosen(const Choice& c, std::string* said) {
  EnvVar ui("KAVRO_UI", c.ui);
  EnvVar display("DISPLAY", c.display);
  testing::internal::CaptureStderr();
  auto presenter = plat::ChoosePresenter();
  *said = testing::internal::GetCapturedStderr();
  std::string name = presenter ? presenter->Name() : "";
  if (presenter) presenter->Shutdown();
  return name;
}

class ChoosePresenter : public testing::TestWithParam<Choice> {};

TEST_P(ChoosePresenter, PicksAndSaysWhy) {
  // Under ctest standard output is a pipe; from a person's terminal the automatic choice differs.
  if (isatty(STDOUT_FILENO)) GTEST_SKIP() << "standard output is a terminal here";
  std::string said;
  EXPECT_EQ(Chosen(GetParam(), &said), GetParam().presenter);
  if (GetParam().said[0] == '\0') {
    EXPECT_EQ(said, "");
  } else {
    EXPECT_NE(said.find(GetParam().said), std::string::npos) << said;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChoosePresenter,
    testing::Values(
        Choice{"HeadlessAsked", "headless", std::nullopt, "headless", ""},
        Choice{"NothingThereIsHeadless", std::nullopt, std::nullopt, "headless", ""},
        Choice{"X11WithoutDisplay", "x11", std::nullopt, "headless",
               "kavro: cannot use the x11 display: DISPLAY is not set; running headless"},
        Choice{"X11DisplayGone", "x11", ":59999", "headless", "cannot open display :59999; running headless"},
        Choice{"StaleDisplayFallsThrough", std::nullopt, ":59999", "headless",
               "cannot use the x11 display: cannot open display :59999; running headless"},
        Choice{"TerminalOnAPipe", "terminal", std::nullopt, "headless",
               "kavro: cannot use the terminal: standard output is not a terminal; running headless"},
        Choice{"UnknownWord", "curses", std::nullopt, "headless", "KAVRO_UI=curses is not one of headless, terminal, x11"}),
    [](const auto& info) { return info.param.name; });

// With a display to reach, it is used unless headless is asked for.
TEST(ChoosePresenterDisplay, ReachableDisplayIsX11UnlessHeadlessAsked) {
  ui::Xvfb xvfb;
  std::string why;
  if (!xvfb.Start(&why)) GTEST_SKIP() << "no X server here: " << why;
  std::string said;
  EXPECT_EQ(Chosen({"", std::nullopt, xvfb.display(), "", ""}, &said), "x11");
  EXPECT_EQ(said, "");
  EXPECT_EQ(Chosen({"", "headless", xvfb.display(), "", ""}, &said), "headless");
}

}  // namespace
