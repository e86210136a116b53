// The X11 presenter as a person meets it: the real program on a private Xvfb display, its
// windows found, measured and driven with xdotool, screenshots kept as test artefacts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <regex>
#include <thread>

#include "platform/present/presenter.h"
#include "tests/tools/ftp_server.h"
#include "tests/tools/tempdir.h"
#include "screen_run.h"
#include "ui_support.h"

namespace {

using namespace std::chrono_literals;

// The sizes the program should arrive at, from the presenter's own font metrics on this display.
struct Metrics {
  int baseX = 0, baseY = 0, menu = 0;
};

Metrics MetricsOn(const std::string& display) {
  setenv("DISPLAY", display.c_str(), 1);
  std::string why;
  auto presenter = plat::MakeX11Presenter(&why);
  if (!presenter) return {};
  Metrics m{presenter->BaseUnitX(), presenter->BaseUnitY(), presenter->SystemMetric(SM_CYMENU)};
  presenter->Shutdown();
  return m;
}

class X11Run : public ui::ScreenRun {
 protected:
  bool StartDisplay() {
    std::string why;
    if (!ui::HaveProgram("xdotool") || !ui::HaveProgram("xwininfo") || !ui::HaveProgram("import")) {
      skip_ = "xdotool, xwininfo (x11-utils) or import (imagemagick) is missing";
      return false;
    }
    if (!xvfb_.Start(&why)) {
      skip_ = std::string("no X server here: ") + why;
      return false;
    }
    return true;
  }
  void StartKavro(const std::string& script) {
    dir_.write("run.ini", script);
    std::string command = "cd '" + dir_.path() + "' && exec env DISPLAY=" + xvfb_.display() +
                          " KAVRO_UI=x11 '" + std::string(KAVRO_BINARY) + "' run.ini 2>kavro.err";
    ASSERT_TRUE(kavro_.Start({"sh", "-c", command}));
  }

  std::string X(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"env", "DISPLAY=" + xvfb_.display()});
    return ui::RunOutput(argv);
  }
  // The program's windows with this exact title, oldest first.
  std::vector<std::string> Windows(const std::string& title) const {
    std::vector<std::string> ids;
    std::string out = X({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    std::regex id(R"(\d+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), id); it != std::sregex_iterator(); ++it) {
      ids.push_back(it->str());
    }
    return ids;
  }
  // A window with this title other than the one given ("" when none came in time).
  std::string WaitWindow(const std::string& title, const std::string& other = "") {
    std::string found;
    ui::WaitUntil([&] {
      for (const std::string& id : Windows(title)) {
        if (id != other) found = id;
      }
      return !found.empty();
    }, 20s);
    return found;
  }
  // The middle of a window on the screen, in pixels.
  std::pair<int, int> Middle(const std::string& window) const {
    return {Geometry(window, "Absolute upper-left X") + Geometry(window, "Width") / 2,
            Geometry(window, "Absolute upper-left Y") + Geometry(window, "Height") / 2};
  }
  // Over the middle of the dialog; a box may stand higher, so as not to hide Cancel.
  void ExpectOver(const std::string& window, const std::string& frame, bool box) const {
    auto [x, y] = Middle(window);
    auto [fx, fy] = Middle(frame);
    EXPECT_NEAR(x, fx, 1) << "opens over the middle of the dialog";
    int cancelTop = Geometry(frame, "Absolute upper-left Y") + 98 * MetricsOn(xvfb_.display()).baseY / 8;
    bool aboveCancel = box && Geometry(window, "Absolute upper-left Y") + Geometry(window, "Height") <= cancelTop;
    EXPECT_TRUE(std::abs(y - fy) <= 1 || aboveCancel) << "opens over the middle of the dialog";
  }
  int Geometry(const std::string& window, const char* what) const {
    std::smatch m;
    std::string info = X({"xwininfo", "-id", window});
    return std::regex_search(info, m, std::regex(std::string(what) + R"(:\s+(-?\d+))")) ? std::stoi(m[1]) : -1;
  }
  // The keys go where the focus is: each waits until the window really has it (--sync), which
  // a busy machine can take longer to give than any fixed pause.
  void Press(const std::string& window, const std::string& key) const {
    X({"xdotool", "mousemove", "--window", window, "5", "5"});
    X({"xdotool", "windowfocus", "--sync", window});
    X({"xdotool", "key", key});
  }
  void TypeInto(const std::string& window, const std::string& text) const {
    X({"xdotool", "mousemove", "--window", window, "5", "5"});
    X({"xdotool", "windowfocus", "--sync", window});
    X({"xdotool", "type", "--delay", "20", text});
  }
  // Whether the window has the keyboard focus within the deadline.
  bool WaitFocus(const std::string& window) const {
    return ui::WaitUntil([&] {
      std::string focused = X({"xdotool", "getwindowfocus"});
      return focused.substr(0, focused.find_first_of("\r\n")) == window;
    }, 20s);
  }
  // The whole screen, so boxes and prompts show with the dialog behind them.
  void Screenshot(const std::string& name) const {
    std::string path = ui::ArtifactDir() + "/" + name;
    std::this_thread::sleep_for(300ms);  // one repaint period and then some
    X({"import", "-window", "root", path});
    std::cout << "screenshot: " << path << std::endl;
  }
  // The exit code is written as the run ends, the line on standard error after it, as the
  // process leaves: a run has ended once both are there.
  bool Ended(std::chrono::milliseconds deadline = 20s) {
    return ui::WaitUntil([&] { return !Status("ExitCode").empty(); }, deadline) &&
           ui::WaitUntil([&] { return kavro_.Exited(); }, 20s);
  }

  ui::Xvfb xvfb_;
  ui::Child kavro_;
};

// Bytes of copy.bin received so far: a download is written beside its target
// (".copy.bin.kavro-XXXXXX") until it is complete.
size_t ReceivedSoFar(const TempDir& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path(), ec)) {
    std::string name = entry.path().filename();
    if (name.rfind(".copy.bin.kavro-", 0) == 0) return static_cast<size_t>(entry.file_size(ec));
  }
  return dir.read("copy.bin").size();
}

// ---- The frame and its transfer dialog -------------------------------------------------------

TEST_F(X11Run, FrameSizedFromTheDialogShowsTheTransferAndEscCancelsIt) {
  dir_.write("big.bin", std::string(256 * 1024, 'k'));
  REQUIRE(StartDisplay());
  REQUIRE(StartServer("pw", 32 * 1024));  // eight seconds of data
  StartKavro("[KAVRO]\nFTPCommand1=CONN 127.0.0.1:" + std::to_string(FtpPort()) +
             "\nFTPCommand2=USER kavro\nFTPCommand3=PASS pw\nFTPCommand4=PORT\nFTPCommand5=RETR big.bin "
             "copy.bin\nFTPCommand6=QUIT\n");
  std::string frame = WaitWindow("KAVRO");
  ASSERT_FALSE(frame.empty()) << dir_.read("kavro.err");

  Metrics m = MetricsOn(xvfb_.display());
  ASSERT_GT(m.baseX, 0);
  EXPECT_NEAR(Geometry(frame, "Width"), 169 * m.baseX / 4, 1);
  EXPECT_NEAR(Geometry(frame, "Height"), 118 * m.baseY / 8 + m.menu, 1);
  // Not resizable (least and largest size the same), and it carries the 32 x 32 icon.
  std::string hints = X({"xprop", "-id", frame, "WM_NORMAL_HINTS", "_NET_WM_ICON"});
  std::smatch min, max;
  ASSERT_TRUE(std::regex_search(hints, min, std::regex(R"(minimum size: (\d+) by (\d+))"))) << hints;
  ASSERT_TRUE(std::regex_search(hints, max, std::regex(R"(maximum size: (\d+) by (\d+))"))) << hints;
  EXPECT_EQ(min[1], max[1]);
  EXPECT_EQ(min[2], max[2]);
  EXPECT_NE(hints.find("Icon (32 x 32)"), std::string::npos) << hints;

  // A picture mid-transfer, with the names, the addresses and the count showing.
  ASSERT_TRUE(ui::WaitUntil([&] { return ReceivedSoFar(dir_) >= 32 * 1024; }, 30s, 50ms));
  Screenshot("x11-transfer-dialog.png");
  EXPECT_LT(ReceivedSoFar(dir_), 256u * 1024);
  Press(frame, "Escape");
  ASSERT_TRUE(Ended());
  EXPECT_EQ(Status("ExitCode"), "Failure");
  EXPECT_FALSE(dir_.exists("copy.bin")) << "a cancelled download left a file under its name";
}

// The other ways of pressing Cancel: its letter, Enter (it is the default button), Space (it
// has the focus), the mouse.
enum class CancelBy { LetterC, Enter, Space, Click };

void PrintTo(CancelBy by, std::ostream* out) { *out << static_cast<int>(by); }

class X11Cancel : public X11Run, public ::testing::WithParamInterface<CancelBy> {};

TEST_P(X11Cancel, EndsTheRunAsAFailure) {
  REQUIRE(StartDisplay());
  StartKavro(ui::MinuteLongScript());
  std::string frame = WaitWindow("KAVRO");
  ASSERT_FALSE(frame.empty()) << dir_.read("kavro.err");
  Metrics m = MetricsOn(xvfb_.display());
  switch (GetParam()) {
    case CancelBy::LetterC:
      Press(frame, "c");
      break;
    case CancelBy::Enter:
      Press(frame, "Return");
      break;
    case CancelBy::Space:
      Press(frame, "space");
      break;
    case CancelBy::Click: {
      int x = (62 + 22) * m.baseX / 4, y = (98 + 7) * m.baseY / 8;
      X({"xdotool", "mousemove", "--window", frame, std::to_string(x), std::to_string(y), "click", "1"});
      break;
    }
  }
  ASSERT_TRUE(Ended());  // long before the script could end by itself
  EXPECT_EQ(Status("ExitCode"), "Failure");
}

INSTANTIATE_TEST_SUITE_P(Ways, X11Cancel, ::testing::Values(CancelBy::LetterC, CancelBy::Enter, CancelBy::Space, CancelBy::Click),
                         [](const auto& info) {
                           switch (info.param) {
                             case CancelBy::LetterC:
                               return "LetterC";
                             case CancelBy::Enter:
                               return "Enter";
                             case CancelBy::Space:
                               return "Space";
                             case CancelBy::Click:
                               break;
                           }
                           return "Click";
                         });

TEST_F(X11Run, ClosingTheFrameEndsTheRunAsAFailure) {
  REQUIRE(StartDisplay());
  StartKavro(ui::MinuteLongScript());
  std::string frame = WaitWindow("KAVRO");
  ASSERT_FALSE(frame.empty()) << dir_.read("kavro.err");
  ASSERT_TRUE(xvfb_.Close(frame));
  ASSERT_TRUE(Ended());
  EXPECT_EQ(Status("ExitCode"), "Failure");
}

// The X server going away (a closed session) ends the run like a closed terminal does.
TEST_F(X11Run, LosingTheDisplayEndsTheRunAsAFailure) {
  REQUIRE(StartDisplay());
  StartKavro(ui::MinuteLongScript());
  ASSERT_FALSE(WaitWindow("KAVRO").empty()) << dir_.read("kavro.err");
  xvfb_.Stop();
  ASSERT_TRUE(Ended()) << dir_.read("kavro.err");
  EXPECT_EQ(Status("ExitCode"), "Failure");
  EXPECT_NE(dir_.read("kavro.err").find("the X display went away"), std::string::npos) << dir_.read("kavro.err");
}

// ---- Message boxes -----------------------------------------------------------------------------

TEST_F(X11Run, BoxIsAWindowOfItsOwnAnsweredByEnter) {
  REQUIRE(StartDisplay());
  StartKavro("[KAVRO]\nFTPCommand1=TYPE A\n");
  std::string frame = WaitWindow("KAVRO");
  std::string box = WaitWindow("KAVRO Error");
  ASSERT_FALSE(box.empty()) << dir_.read("kavro.err");
  Screenshot("x11-error-box.png");
  ExpectOver(box, frame, true);
  EXPECT_EQ(Status("ExitCode"), "");  // the run waits for the person
  // A box without an owner belongs to no window.
  EXPECT_NE(X({"xprop", "-id", box, "WM_TRANSIENT_FOR"}).find("not found"), std::string::npos);
  Press(box, "Return");
  ASSERT_TRUE(Ended());
  EXPECT_EQ(Status("ExitCode"), "Failure");
}

// A reply of several lines shows as lines; the run's end says why it failed.
TEST_F(X11Run, BoxOfSeveralLinesAndTheLineAtTheEnd) {
  REQUIRE(StartDisplay());
  ftptest::ServerScript greeting;
  greeting.greeting = {"220-Hello\r\n500 users online\r\n220 Ready\r\n"};
  ftptest::FtpServer server(greeting);
  StartKavro("[KAVRO]\nFTPCommand1=CONN 127.0.0.1:" + std::to_string(server.port()) + "\nFTPCommand2=QUIT\n");
  std::string box = WaitWindow("KAVRO Error");
  ASSERT_FALSE(box.empty()) << dir_.read("kavro.err");
  Screenshot("x11-box-of-several-lines.png");
  Press(box, "Return");
  ASSERT_TRUE(Ended());
  EXPECT_NE(dir_.read("kavro.err").find("Failure at command 1 of 2"), std::string::npos) << dir_.read("kavro.err");
}

// ---- The password prompt ---------------------------------------------------------------------------

TEST_F(X11Run, PromptTakesTheTypedPasswordAndLogsIn) {
  const std::string password = "Secret-0123456789";
  REQUIRE(StartDisplay());
  REQUIRE(StartServer(password));
  StartKavro(LoginScript("PASS"));
  std::string frame = WaitWindow("KAVRO");
  std::string prompt = WaitWindow("KAVRO", frame);  // titled as the frame, over it
  ASSERT_FALSE(prompt.empty()) << dir_.read("kavro.err");
  // The field has the keyboard as the prompt opens: typing goes there with the pointer away.
  X({"xdotool", "mousemove", "790", "590"});
  ASSERT_TRUE(WaitFocus(prompt)) << "the prompt never took the keyboard";
  X({"xdotool", "type", "--delay", "20", password});
  Screenshot("x11-password-prompt.png");
  ExpectOver(prompt, frame, false);
  Press(prompt, "Return");
  ASSERT_TRUE(Ended(25s));
  EXPECT_EQ(Status("ExitCode"), "Success");
}

// Once it is sent, the password typed is kept once, for the rest of the run: not in the
// field's storage, FLTK's undo, the prompt's field or anything else. (The end of a freed copy
// is what outlasts the allocator's records, so its last 8 characters are looked for.)
TEST_F(X11Run, APasswordTypedIsKeptOnceOnceItIsSent) {
  const std::string password = "Typed-Secret-0123456789-abcdefg";
  REQUIRE(StartDisplay());
  REQUIRE(StartServer(password));
  StartKavro(LoginThenMinute("PASS"));
  std::string frame = WaitWindow("KAVRO");
  std::string prompt = WaitWindow("KAVRO", frame);
  ASSERT_FALSE(prompt.empty()) << dir_.read("kavro.err");
  // A slip mended, as a person types: deleted characters are what FLTK's undo keeps.
  TypeInto(prompt, password.substr(0, 6) + "xy");
  Press(prompt, "BackSpace");
  Press(prompt, "BackSpace");
  TypeInto(prompt, password.substr(6));
  Press(prompt, "Return");
  ASSERT_TRUE(ui::WaitUntil([&] { return Status("CommandStatus3") == "Success"; }, 25s)) << dir_.read("kavro.err");
  int copies = ui::CopiesInMemoryOf(kavro_.pid(), password.substr(password.size() - 8));
  if (copies >= 0) {
    EXPECT_EQ(copies, 1);
  }
  Press(frame, "Escape");
  ASSERT_TRUE(Ended());
  EXPECT_EQ(Status("ExitCode"), "Failure");
  if (copies < 0) GTEST_SKIP() << "the run's memory cannot be read here (no right to trace it)";
}

TEST_F(X11Run, PromptIgnoresItsCloseBoxAndEscGivesGetPasswordError) {
  REQUIRE(StartDisplay());
  StartKavro("[KAVRO]\nFTPCommand1=PASS\n");
  std::string frame = WaitWindow("KAVRO");
  std::string prompt = WaitWindow("KAVRO", frame);
  ASSERT_FALSE(prompt.empty()) << dir_.read("kavro.err");
  // It stands over the frame, and closing it does nothing.
  EXPECT_NE(X({"xprop", "-id", prompt, "WM_TRANSIENT_FOR"}).find("window id"), std::string::npos);
  ASSERT_TRUE(xvfb_.Close(prompt));
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(Windows("KAVRO").size(), 2u);
  EXPECT_EQ(Status("ExitCode"), "");
  Press(prompt, "Escape");
  std::string box = WaitWindow("KAVRO Error");
  ASSERT_FALSE(box.empty());
  Press(box, "Return");
  ASSERT_TRUE(Ended());
  EXPECT_EQ(Status("ExitCode"), "Failure");
}

}  // namespace
