// The run's lifecycle: start-up, the ways a run ends, and the exit code each end writes.
// Runs the program in-process on the skipping clock, so a 2-second tick costs no real time.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/explain.h"
#include "app/frame.h"
#include "ftp/core/session.h"
#include "platform/plat.h"
#include "platform/present/presenter.h"
#include "resources/ids.h"
#include "resources/resources.h"
#include "tests/tools/tempdir.h"

namespace {

// Records boxes (answered at once) and runs scripted actions at given clock times.
class ActionPresenter : public plat::Presenter {
 public:
  struct Action {
    int64_t at;
    std::function<void()> run;
  };

  const char* Name() const override { return "lifecycle"; }
  void OpenBox(plat::BoxRequest& box) override {
    boxes.push_back(box.title + ": " + box.text);
    box.Answer(IDOK);
  }
  bool OpenModal(HWND) override { return false; }
  void Notice(const std::string& line, plat::Priority) override { notices.push_back({plat::GetClock().NowMs(), line}); }
  int64_t NextPaintMs() const override { return actions.empty() ? -1 : actions.front().at; }
  void Paint(int64_t now) override {
    while (!actions.empty() && actions.front().at <= now) {
      Action next = actions.front();
      actions.erase(actions.begin());
      next.run();
    }
  }

  std::vector<std::string> boxes;
  std::vector<Action> actions;  // in time order
  std::vector<std::pair<int64_t, std::string>> notices;  // when, and what
};

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

HWND Frame() { return GetParent(hdlg); }

struct RunResult {
  std::vector<std::string> boxes;
  std::vector<std::pair<int64_t, std::string>> notices;  // pump time after the start, and the line
  int64_t lastedMs = 0;
  int result = -1;
  bool timedOut = false;
};

// Runs the program on `commandLine` in `dir`; each action is (milliseconds after start, what).
RunResult RunProgram(const TempDir& dir, const std::string& commandLine,
               std::vector<std::pair<int64_t, std::function<void()>>> actions = {}) {
  static HINSTANCE instance = plat::CreateInstance(KavroResources());
  plat::ResetForTests();
  ResetSession();
  plat::SetClock(plat::SkipClock());
  auto owned = std::make_unique<ActionPresenter>();
  ActionPresenter* presenter = owned.get();
  plat::SetPresenter(std::move(owned));

  RunResult run;
  int64_t start = plat::GetClock().NowMs();
  for (auto& [after, what] : actions) presenter->actions.push_back({start + after, what});
  // A run that does not end by itself fails the test instead of hanging it.
  presenter->actions.push_back({start + 600000, [&run] {
                                  run.timedOut = true;
                                  PostQuitMessage(0);
                                }});

  ChangeDir here(dir.path());
  std::string text = commandLine;
  run.result = WinMain(instance, 0, text.data(), SW_SHOWNORMAL);
  run.lastedMs = plat::GetClock().NowMs() - start;
  run.boxes = presenter->boxes;
  for (auto& [at, line] : presenter->notices) run.notices.push_back({at - start, line});
  plat::SetPresenter(plat::MakeHeadlessPresenter());
  return run;
}

std::string Status(const TempDir& dir, const char* key) {
  char value[64];
  GetPrivateProfileString("STATUS", key, "(missing)", value, sizeof value, dir.file("run.ini").c_str());
  return value;
}

class Lifecycle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { plat::InstallSignals(); }
  TempDir dir;
};

// Nothing done is no success: the first tick ends the run with a box.
TEST_F(Lifecycle, ScriptWithoutCommandsEndsAtFirstTickWithFailure) {
  dir.write("run.ini", "[KAVRO]\r\n");
  int before = OpenDescriptors();
  RunResult run = RunProgram(dir, "run.ini");
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.boxes, std::vector<std::string>{"KAVRO Error: No Commands"});
  // At the first tick, not the second: the skipping clock also counts the real time the run
  // takes besides its ticks, which a loaded machine may stretch by far more than a few ms.
  EXPECT_GE(run.lastedMs, 2000);
  EXPECT_LT(run.lastedMs, 4000);
  EXPECT_EQ(Status(dir, "ExitCode"), "Failure");
  EXPECT_EQ(Status(dir, "CommandStatus1"), "(missing)");
  EXPECT_TRUE(dir.exists("run.log"));
  EXPECT_EQ(dir.read("run.log"), "");
  EXPECT_EQ(OpenDescriptors(), before) << "the log or a socket was left open";
}

TEST_F(Lifecycle, UnrecognisedFirstCommandFailsAtFirstTick) {
  dir.write("run.ini", "[KAVRO]\nFTPCommand1=conn host\n");
  RunResult run = RunProgram(dir, "run.ini");
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.boxes, std::vector<std::string>{"KAVRO Error: Invalid Command"});
  EXPECT_GE(run.lastedMs, 2000);
  EXPECT_LT(run.lastedMs, 4000);  // the first tick, not the second
  EXPECT_EQ(Status(dir, "ExitCode"), "Failure");
  EXPECT_EQ(Status(dir, "CommandStatus1"), "(missing)");
  EXPECT_TRUE(dir.exists("run.log"));
}

TEST_F(Lifecycle, EmptyCommandLineWritesNothing) {
  RunResult run = RunProgram(dir, "");
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.boxes, std::vector<std::string>{"KAVRO Error: Error Opening Script File"});
  EXPECT_LT(run.lastedMs, 2000);  // before any tick
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no file may be written without a script";
}

TEST_F(Lifecycle, StartUpSizesTheFrameAndFocusesCancel) {
  dir.write("run.ini", "[KAVRO]\n");
  RECT frame{}, dialog{};
  HWND focus = 0, cancel = 0;
  RunProgram(dir, "run.ini", {{10, [&] {
                                GetWindowRect(Frame(), &frame);
                                GetWindowRect(hdlg, &dialog);
                                focus = GetFocus();
                                cancel = GetDlgItem(hdlg, IDCANCEL);
                              }}});
  EXPECT_EQ(frame.right - frame.left, dialog.right - dialog.left);
  EXPECT_EQ(frame.bottom - frame.top, dialog.bottom - dialog.top + GetSystemMetrics(SM_CYMENU));
  EXPECT_GT(dialog.right - dialog.left, 0);
  EXPECT_NE(cancel, 0u);
  EXPECT_EQ(focus, cancel);
}

// Every way of ending a run before its script is done writes "Failure" and ends the program.
struct EndCase {
  const char* name;
  std::vector<std::pair<int64_t, std::function<void()>>> actions;
  int64_t endsNoEarlierThan;
};

// The frame of a run whose dialog is gone (hdlg is then 0).
HWND closedFrame = 0;

class RunEnds : public Lifecycle, public ::testing::WithParamInterface<int> {};

std::vector<EndCase> EndCases() {
  return {
      {"cancel button", {{1000, [] { plat::ClickButton(hdlg, IDCANCEL); }}}, 1000},
      {"escape key", {{1000, [] { plat::PostKey(0, VK_ESCAPE); }}}, 1000},
      {"enter key", {{1000, [] { plat::PostKey(0, VK_RETURN); }}}, 1000},
      {"mnemonic c", {{1000, [] { plat::PostChar(0, 'c'); }}}, 1000},
      {"frame closed", {{1000, [] { plat::CloseByUser(Frame()); }}}, 1000},
      // WM_CLOSE destroys the dialog alone: the frame stays until the user closes it.
      {"dialog closed, then frame",
       {{1000, [] {
          closedFrame = Frame();
          PostMessage(hdlg, WM_CLOSE, 0, 0);
        }},
        {1500, [] { plat::CloseByUser(closedFrame); }}},
       1500},
      {"SIGTERM", {{1000, [] { raise(SIGTERM); }}}, 1000},
      {"SIGINT", {{1000, [] { raise(SIGINT); }}}, 1000},
  };
}

TEST_P(RunEnds, WritesFailure) {
  EndCase end = EndCases()[GetParam()];
  SCOPED_TRACE(end.name);
  // Commands that would run from the first tick on; every end comes before it.
  dir.write("run.ini", "[KAVRO]\nFTPCommand1=EXEC /bin/true\n[STATUS]\nCommandStatus1=Success\n");
  int before = OpenDescriptors();
  RunResult run = RunProgram(dir, "run.ini", end.actions);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.result, 0);
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_GE(run.lastedMs, end.endsNoEarlierThan);
  EXPECT_LT(run.lastedMs, 2000) << "the first tick must not have run";
  EXPECT_EQ(Status(dir, "ExitCode"), "Failure");
  EXPECT_EQ(Status(dir, "CommandStatus1"), "Fail") << "reset at start-up, never started";
  EXPECT_EQ(OpenDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(Ends, RunEnds, ::testing::Range(0, static_cast<int>(EndCases().size())),
                         [](const auto& info) {
                           std::string name = EndCases()[info.param].name;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// Results that cannot be written (the disk is full, the file may grow no more) are said at
// once, through the presenter, the first time, and again when the run ends; the script keeps
// what it held before.
TEST_F(Lifecycle, ResultsThatCannotBeWrittenAreSaidAtOnceAndAtTheEnd) {
  dir.write("run.ini", "[KAVRO]\nFTPCommand1=EXEC /bin/true\nFTPCommand2=EXEC /bin/true\nFTPCommand3=EXEC /bin/true\n");
  std::string kept;
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  sighandler_t previous = signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
  // Between the first tick (command 1 done) and the second, the script may grow no more.
  RunResult run = RunProgram(dir, "run.ini", {{3000, [&] {
                                                kept = dir.read("run.ini");
                                                rlimit limit{static_cast<rlim_t>(kept.size()), saved.rlim_max};
                                                setrlimit(RLIMIT_FSIZE, &limit);
                                              }}});
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  std::string unwritten = ResultsNotWrittenLine();
  EXPECT_FALSE(run.timedOut);
  ASSERT_EQ(run.notices.size(), 1u);
  EXPECT_EQ(run.notices[0].second, "kavro: run.ini: CommandStatus2=Fail could not be written to run.ini: File too large");
  EXPECT_GE(run.notices[0].first, 4000) << "at the second tick";
  EXPECT_LT(run.notices[0].first, 6000) << "at once, not at the end";
  EXPECT_EQ(unwritten, "kavro: run.ini: the results could not be written to run.ini: File too large");
  EXPECT_EQ(dir.read("run.ini"), kept);
  EXPECT_EQ(Status(dir, "CommandStatus1"), "Success");
  EXPECT_EQ(Status(dir, "ExitCode"), "");
}

TEST_F(Lifecycle, DebugSettingIsReadOnceAtStartUp) {
  for (const char* value : {"1", "2", "0"}) {
    dir.write("run.ini", std::string("[settings]\ndebug=") + value + "\n[KAVRO]\n");
    RunProgram(dir, "run.ini");
    EXPECT_EQ(info.debug, atoi(value)) << value;
  }
}

}  // namespace
