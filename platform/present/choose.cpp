// Picks the presenter for this process: the KAVRO_UI override, else a display, a terminal, or none.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/plat.h"
#include "platform/present/presenter.h"

namespace plat {
namespace {

// Turns the environment into one ready presenter. ReadOverride reduces KAVRO_UI to a Want,
// ChoosePresenter acts on it, and Automatic decides when no usable override was given. A loader
// that yields null leaves its reason in a string, which SayFallback prints before the next choice
// is tried; headless is the last resort on every path.
enum class Want { Automatic, Headless, Terminal, X11 };

// Matching is exact and case-sensitive: "X11" draws the warning and then counts as no override,
// while an unset or empty variable does so silently.
Want ReadOverride() {
  const char* value = std::getenv("KAVRO_UI");
  if (value == nullptr || value[0] == '\0') return Want::Automatic;
  std::string_view v(value);
  if (v == "headless") return Want::Headless;
  if (v == "terminal") return Want::Terminal;
  if (v == "x11") return Want::X11;
  SayOnStderr(Priority::Warning,
              "kavro: KAVRO_UI=" + VisibleLine(value) + " is not one of headless, terminal, x11; choosing by itself");
  return Want::Automatic;
}

// Tells the person why the window they may have expected is not there.
void SayFallback(const char* what, const std::string& why, const char* instead) {
  SayOnStderr(Priority::Warning, std::string("kavro: cannot use the ") + what + ": " + why + "; " + instead);
}

std::unique_ptr<Presenter> TerminalOrHeadless() {
  std::string why;
  if (auto terminal = LoadTerminalPresenter(&why)) return terminal;
  SayFallback("terminal", why, "running headless");
  return MakeHeadlessPresenter();
}

std::unique_ptr<Presenter> Automatic() {
  const char* display = std::getenv("DISPLAY");
  // Found out before x11 is tried, because the warning below must name the step that follows.
  bool onTerminal = isatty(STDOUT_FILENO) == 1;
  if (display != nullptr && display[0] != '\0') {
    std::string why;
    if (auto x11 = LoadX11Presenter(&why)) return x11;
    SayFallback("x11 display", why, onTerminal ? "using the terminal" : "running headless");
  }
  if (onTerminal) return TerminalOrHeadless();
  return MakeHeadlessPresenter();
}

}  // namespace

std::unique_ptr<Presenter> ChoosePresenter() {
  std::string why;
  switch (ReadOverride()) {
    case Want::Headless:
      return MakeHeadlessPresenter();
    case Want::Terminal:
      return TerminalOrHeadless();
    case Want::X11:
      // A requested x11 that fails goes straight to headless, even on a terminal; only Automatic
      // tries the terminal next.
      if (auto x11 = LoadX11Presenter(&why)) return x11;
      SayFallback("x11 display", why, "running headless");
      return MakeHeadlessPresenter();
    case Want::Automatic:
      break;
  }
  return Automatic();
}

void UseChosenPresenter() { SetPresenter(ChoosePresenter()); }

}  // namespace plat
