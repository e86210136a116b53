// Signals end a run by the normal road: the routed cancel is posted and nobody waits for a person.
#include <signal.h>

#include "tests/platform/pump_fixture.h"

namespace pumptest {
namespace {

constexpr UINT WM_GO = WM_USER + 20;

class Signals : public PumpTest {
 protected:
  // The test framework runs this once before the first test of the suite, so the handlers are in
  // place before any raise. Without them the default action of SIGTERM, SIGHUP or SIGINT would end
  // the test process.
  static void SetUpTestSuite() { plat::InstallSignals(); }
};

TEST_F(Signals, ASignalPostsTheRoutedMessageAndAnswersAnOpenBox) {
  // The scripted answer is ten minutes away, so a box that closes in under 1000 ms was closed by
  // the signal and not by the presenter.
  presenter->SetAnswerDelay(600000);
  HWND w = MakeWindow();
  plat::RouteSignalsTo(w, WM_COMMAND, IDCANCEL, 0);
  int boxResult = 0;
  int64_t boxMs = -1;
  int laterBox = 0;
  onMessage = [&](HWND, UINT msg, WPARAM wParam, LPARAM) -> LRESULT {
    if (msg == WM_GO) {
      // raise returns only after the handler has run, so the signal is already pending when the
      // box below opens.
      raise(SIGTERM);
      int64_t start = clock.now;
      boxResult = MessageBox(0, "waiting for a person", "KAVRO Error", MB_OK);
      boxMs = clock.now - start;
    }
    if (msg == WM_COMMAND && wParam == IDCANCEL) {
      laterBox = MessageBox(0, "after the signal", "KAVRO Error", MB_OK);  // not waited for either
    }
    return 0;
  };
  PostMessage(w, WM_GO, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return laterBox != 0; }, 10000)) << presenter->DescribeBoxes();
  EXPECT_EQ(boxResult, IDOK);
  EXPECT_GE(boxMs, 0);
  EXPECT_LT(boxMs, 1000);
  EXPECT_EQ(laterBox, IDOK);
  // Two boxes opened but one signal was raised: the cancel arrives once, and the box opened while
  // handling it does not bring a second.
  EXPECT_EQ(CountOf(w, WM_COMMAND), 1);
  EXPECT_EQ(presenter->boxes().size(), 2u);
  EXPECT_EQ(presenter->NextPaintMs(), -1);
}

TEST_F(Signals, ASignalCancelsAnOpenModalDialog) {
  static const plat::ControlTemplate controls[] = {
      {plat::ControlKind::Button, IDCANCEL, "Cancel", 4, 4, 40, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP}};
  static const plat::DialogTemplate dialogs[] = {
      {1, "PROMPT", WS_POPUP | WS_CAPTION, 10, 10, 60, 30, "Prompt", 0, "", controls}};
  static HINSTANCE instance = plat::CreateInstance(plat::Module{dialogs, {}});
  presenter->QueueModalAnswer({600000, 0, "", 0});
  HWND frame = MakeWindow();
  // A dialog procedure that does not even end itself on cancel: the loop ends all the same.
  DLGPROC proc = [](HWND, UINT msg, WPARAM, LPARAM) -> BOOL {
    // Raised while the dialog is still being set up, so its loop starts with the signal pending.
    if (msg == WM_INITDIALOG) raise(SIGHUP);
    return msg == WM_INITDIALOG ? TRUE : FALSE;
  };
  int64_t start = clock.now;
  EXPECT_EQ(DialogBox(instance, "PROMPT", frame, proc), IDCANCEL);
  EXPECT_LT(clock.now - start, 1000);
  EXPECT_TRUE(IsWindowEnabled(frame));
}

TEST_F(Signals, ResetDropsWhatATestLeftPending) {
  HWND w = MakeWindow();
  raise(SIGINT);
  plat::ResetForTests();
  // A leftover signal gets 100 ms of pumping in which to show itself. The box returns IDOK either
  // way, so the checks after it look for a queued or delivered WM_COMMAND.
  UseTestPresenter().SetAnswerDelay(100);
  WNDCLASS wc{};
  wc.lpfnWndProc = RecorderProc;
  wc.lpszClassName = "Recorder";
  RegisterClass(&wc);
  w = MakeWindow();
  plat::RouteSignalsTo(w, WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(MessageBox(0, "x", "t", MB_OK), IDOK);
  MSG msg{};
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(CountOf(w, WM_COMMAND), 0);
}

}  // namespace
}  // namespace pumptest
