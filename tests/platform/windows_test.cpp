// Windows and dialogs: destruction, focus, dialog units, the dialog keyboard, modal dialogs,
// message boxes with owners, and the texts controls keep.
#include <cstring>

#include "platform/resource.h"
#include "tests/platform/pump_fixture.h"

namespace pumptest {
namespace {

using plat::ControlKind;
using plat::ControlTemplate;
using plat::DialogTemplate;

constexpr int ID_START = 10;
constexpr int ID_EDIT = 20;
constexpr int ID_LABEL = 30;
constexpr int ID_WIDE = 40;

constexpr DWORD CHILD_VISIBLE = WS_CHILD | WS_VISIBLE;

// A child dialog like the transfer dialog: a label, two buttons and a narrow edit field.
constexpr ControlTemplate KEYS_CONTROLS[] = {
    {ControlKind::Static, ID_LABEL, "Label", 4, 4, 40, 8, CHILD_VISIBLE},
    {ControlKind::Button, ID_START, "&Start", 4, 20, 40, 14, CHILD_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON},
    {ControlKind::Button, IDCANCEL, "&Cancel", 50, 20, 40, 14, CHILD_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON},
    {ControlKind::Edit, ID_EDIT, "", 4, 40, 16, 12, CHILD_VISIBLE | WS_TABSTOP | WS_BORDER},
    {ControlKind::Edit, ID_WIDE, "", 24, 40, 8, 12, CHILD_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL},
    {ControlKind::GroupBox, 50, "Group", 0, 0, 100, 60, CHILD_VISIBLE | BS_GROUPBOX},
};

// A modal prompt: an edit field, OK and Cancel.
constexpr ControlTemplate ASK_CONTROLS[] = {
    {ControlKind::Edit, ID_EDIT, "", 8, 8, 100, 12, CHILD_VISIBLE | WS_TABSTOP},
    {ControlKind::Button, IDOK, "OK", 8, 30, 40, 14, CHILD_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON},
    {ControlKind::Button, IDCANCEL, "Cancel", 60, 30, 40, 14, CHILD_VISIBLE | WS_TABSTOP},
};

// Each template can be opened by its number, 5 or 6, or by its name. KEYS lacks WS_VISIBLE and
// stays hidden after creation, while ASK has it.
constexpr DialogTemplate DIALOGS[] = {
    {5, "KEYS", WS_CHILD, 2, 3, 120, 80, "", 0, "", KEYS_CONTROLS},
    {6, "ASK", WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME, 20, 10, 120, 50, "Ask", 8, "MS Sans Serif",
     ASK_CONTROLS},
};

// Both statics are built on the first call and shared by all tests in this file, so the templates
// are registered once. The module refers to DIALOGS itself, which lets the lookup test compare
// addresses.
HINSTANCE Instance() {
  static const plat::Module module{DIALOGS, {}};
  static HINSTANCE instance = plat::CreateInstance(module);
  return instance;
}

// Dialog procedures are plain functions; they hand every message to the shared recorder.
BOOL RecordingDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return static_cast<BOOL>(RecorderProc(hwnd, msg, wParam, lParam));
}

// Gathers the wParam of each WM_COMMAND the dialog received, in order of arrival. It reads the
// shared record, so whatever came before the last seen.clear() no longer counts.
std::vector<WPARAM> CommandsTo(HWND dialog) {
  std::vector<WPARAM> out;
  for (const Seen& s : seen) {
    if (s.hwnd == dialog && s.msg == WM_COMMAND) out.push_back(s.wParam);
  }
  return out;
}

class Windows : public PumpTest {
 protected:
  // The base fixture has to be set up first, because MakeWindow relies on it. Each test then
  // starts with a captioned frame that has not been shown.
  void SetUp() override {
    PumpTest::SetUp();
    frame = MakeWindow(0, WS_CAPTION | WS_SYSMENU);
  }
  // Replaces onMessage, so a test that needs its own handler must set it after this call or lose
  // it. The handler is in place before CreateDialog because WM_INITDIALOG arrives inside that
  // call. TRUE lets the dialog give the focus to its first tab stop; FALSE leaves the focus where
  // it was.
  HWND KeysDialog(BOOL initResult = TRUE) {
    initDialogResult = initResult;
    onMessage = [this](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
      return msg == WM_INITDIALOG ? initDialogResult : 0;
    };
    return CreateDialog(Instance(), "KEYS", frame, RecordingDialogProc);
  }
  HWND frame = 0;
  BOOL initDialogResult = TRUE;
};

TEST_F(Windows, DestroyReachesParentChildrenAndOwnedThenNothingMore) {
  HWND child = MakeWindow(frame, WS_CHILD, 3);
  HWND grandchild = MakeWindow(child, WS_CHILD, 4);
  HWND owned = MakeWindow(frame, WS_POPUP);
  HWND other = MakeWindow();
  SetTimer(child, 1, 100, nullptr);
  // The focus sits two levels below the frame, so the later check for 0 shows that destroying an
  // ancestor also clears it.
  SetFocus(grandchild);
  PostMessage(child, WM_USER, 0, 0);  // posted before the destruction: never delivered
  // Drops what creation and focusing recorded, so that only messages caused by the destruction are
  // examined.
  seen.clear();

  ASSERT_TRUE(DestroyWindow(frame));
  std::vector<HWND> destroyed;
  for (const Seen& s : seen) {
    if (s.msg == WM_DESTROY) destroyed.push_back(s.hwnd);
  }
  // A parent hears WM_DESTROY before its children, depth first, and the owned popup comes after
  // the whole child tree.
  EXPECT_EQ(destroyed, (std::vector<HWND>{frame, child, grandchild, owned}));
  for (HWND h : {frame, child, grandchild, owned}) {
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(plat::GetWindowData(h), nullptr);
  }
  EXPECT_TRUE(IsWindow(other));
  EXPECT_EQ(GetFocus(), 0u);
  EXPECT_FALSE(DestroyWindow(frame));

  seen.clear();
  EXPECT_FALSE(PostMessage(child, WM_USER, 1, 0));
  EXPECT_EQ(SendMessage(child, WM_USER, 2, 0), 0);
  clock.now += 10000;  // the child's timer would be long due
  // The queue keeps its order, so once this message has arrived anything posted earlier to the
  // dead child would have been delivered too. That makes the empty queue and the single receiver
  // below meaningful.
  PostMessage(other, WM_USER + 1, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return CountOf(other, WM_USER + 1) == 1; }));
  MSG msg{};
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
  for (const Seen& s : seen) EXPECT_EQ(s.hwnd, other) << "message " << s.msg << " reached a dead window";
}

TEST_F(Windows, AWindowMayDestroyItselfInItsOwnProcedure) {
  HWND w = MakeWindow();
  HWND child = MakeWindow(w, WS_CHILD, 1);
  onMessage = [&](HWND hwnd, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_USER) return DestroyWindow(hwnd);
    // The window still exists while its WM_DESTROY is handled, yet it already refuses posts and a
    // second destruction. Without that, a procedure that closes itself again here would recurse.
    if (msg == WM_DESTROY && hwnd == w) {
      EXPECT_FALSE(PostMessage(hwnd, WM_USER + 1, 0, 0));  // nothing but WM_DESTROY now
      EXPECT_FALSE(DestroyWindow(hwnd));                   // and only once
    }
    return 0;
  };
  PostMessage(w, WM_USER, 0, 0);
  // Both messages are queued before the first is handled. Handling the first destroys the window
  // and discards the second, hence a count of one.
  PostMessage(w, WM_USER, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return plat::QueuedMessageCount() == 0; }));
  EXPECT_EQ(CountOf(w, WM_USER), 1);
  EXPECT_EQ(CountOf(w, WM_DESTROY), 1);
  EXPECT_EQ(CountOf(child, WM_DESTROY), 1);
  EXPECT_FALSE(IsWindow(w));
}

TEST_F(Windows, ClassesAndDefaultClose) {
  WNDCLASS wc{};
  wc.lpfnWndProc = RecorderProc;
  wc.lpszClassName = "RECORDER";  // names are not case-sensitive
  // The fixture's class is already registered as "Recorder", so this differs only in case and is
  // refused as a duplicate with 0. A class without a procedure is refused in the same way.
  EXPECT_EQ(RegisterClass(&wc), 0);
  wc.lpszClassName = "NoProc";
  wc.lpfnWndProc = nullptr;
  EXPECT_EQ(RegisterClass(&wc), 0);
  EXPECT_EQ(CreateWindow("Nobody", "", 0, 0, 0, 1, 1, 0, 0, 0, nullptr), 0u);

  HWND w = CreateWindow("Recorder", "t", WS_CAPTION, CW_USEDEFAULT, 0, 0, 0, 0, 0, 0, nullptr);
  ASSERT_NE(w, 0u);
  EXPECT_GT(w, frame);  // handles only grow
  EXPECT_EQ(MessagesOf(w).front(), WM_CREATE);
  plat::CloseByUser(w);
  // The close may need the message loop to take effect, so the test pumps until the window is gone
  // instead of checking right after the call.
  ASSERT_TRUE(PumpUntil([&] { return !IsWindow(w); }));
  EXPECT_EQ(CountOf(w, WM_DESTROY), 1);
}

TEST_F(Windows, ShowingAFrameHandsTheFocusOn) {
  HWND dialog = KeysDialog(FALSE);
  ASSERT_NE(dialog, 0u);
  EXPECT_EQ(GetFocus(), 0u);  // WM_INITDIALOG returned 0: the focus is left alone
  // Set after KeysDialog, which installs a handler of its own. Showing the frame gives it the
  // focus, this passes it to the dialog, and the dialog passes it to a control.
  onMessage = [&](HWND hwnd, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (hwnd == frame && msg == WM_SETFOCUS) SetFocus(dialog);
    return 0;
  };
  ShowWindow(frame, SW_SHOWNORMAL);
  EXPECT_EQ(CountOf(frame, WM_SETFOCUS), 1);
  // The label comes first in the template but lacks WS_TABSTOP, so the Start button receives the
  // focus.
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog, ID_START));  // the dialog's first tab stop
  EXPECT_TRUE(plat::GetWindowData(frame)->visible);

  // Minimizing sets its own flag and leaves the window visible; only SW_HIDE clears visible.
  ShowWindow(frame, SW_SHOWMINIMIZED);
  EXPECT_TRUE(plat::GetWindowData(frame)->minimized);
  EXPECT_TRUE(plat::GetWindowData(frame)->visible);
  ShowWindow(frame, SW_HIDE);
  EXPECT_FALSE(plat::GetWindowData(frame)->visible);
}

TEST_F(Windows, DialogFromTemplateInDialogUnits) {
  // SWP_NOSIZE makes the two zeros for width and height ignored, so the frame only moves to 100,
  // 50.
  SetWindowPos(frame, 0, 100, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  HWND dialog = KeysDialog();
  ASSERT_NE(dialog, 0u);

  // WM_INITDIALOG came inside the call, naming the first tab stop, which then has the focus.
  HWND start = GetDlgItem(dialog, ID_START);
  // WM_INITDIALOG must be the first message the dialog procedure sees, since a procedure sets up
  // its state there.
  ASSERT_EQ(MessagesOf(dialog).front(), WM_INITDIALOG);
  for (const Seen& s : seen) {
    if (s.hwnd == dialog && s.msg == WM_INITDIALOG) {
      EXPECT_EQ(s.wParam, start);
    }
  }
  EXPECT_EQ(GetFocus(), start);

  const plat::WindowData* d = plat::GetWindowData(dialog);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->className, "#32770");
  EXPECT_EQ(d->parent, frame);
  EXPECT_FALSE(d->visible);  // the template has no WS_VISIBLE
  EXPECT_EQ(d->children.size(), 6u);
  // Base units 8 x 16: x * 2, y * 2; the frame's client area starts below its caption.
  int top = 50 + GetSystemMetrics(SM_CYCAPTION);
  RECT r{};
  ASSERT_TRUE(GetWindowRect(dialog, &r));
  // The template places the dialog at 2, 3, which is 4, 6 in pixels, and its 120 by 80 units
  // become 240 by 160.
  EXPECT_EQ(r.left, 100 + 4);
  EXPECT_EQ(r.top, top + 6);
  EXPECT_EQ(r.right - r.left, 240);
  EXPECT_EQ(r.bottom - r.top, 160);
  const plat::WindowData* cancel = plat::GetWindowData(GetDlgItem(dialog, IDCANCEL));
  ASSERT_NE(cancel, nullptr);
  // Child positions add up: the dialog's left edge is at 104 and Cancel lies 50 units, or 100
  // pixels, further right. Its 20 units down become 40 pixels below the dialog's top.
  EXPECT_EQ(cancel->rect.left, 104 + 100);
  EXPECT_EQ(cancel->rect.top, top + 6 + 40);
  EXPECT_EQ(cancel->dlu.left, 50);
  // dlu keeps the template's units as edges, not as a size: top 20 plus height 14 gives 34.
  EXPECT_EQ(cancel->dlu.bottom, 34);
  EXPECT_EQ(cancel->text, "&Cancel");
  EXPECT_EQ(cancel->kind, ControlKind::Button);

  // Moving the frame moves what is inside it.
  SetWindowPos(frame, 0, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ASSERT_TRUE(GetWindowRect(dialog, &r));
  EXPECT_EQ(r.left, 4);
  // With the frame at 0 the dialog starts at 4, and Cancel's 100 pixels are added to that. The
  // stored rectangles of nested windows are updated too, not just the direct child's.
  EXPECT_EQ(plat::GetWindowData(GetDlgItem(dialog, IDCANCEL))->rect.left, 104);
  // Sizing keeps the position.
  SetWindowPos(frame, 0, 9, 9, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
  ASSERT_TRUE(GetWindowRect(frame, &r));
  // SWP_NOMOVE makes the 9, 9 ignored, so the frame stays at 0, 0 and the new size gives the right
  // and bottom edges directly.
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{0, 0, 300, 200}));

  EXPECT_EQ(CreateDialog(Instance(), "MISSING", frame, RecordingDialogProc), 0u);
  EXPECT_NE(CreateDialog(Instance(), MAKEINTRESOURCE(5), frame, RecordingDialogProc), 0u);
}

TEST_F(Windows, ControlTextsAreStoredAndCopiedWithinBounds) {
  HWND dialog = KeysDialog();
  // A running count of what the presenter was told to redraw. The test compares it with this
  // starting value, because creating the dialog may have counted already.
  int changes = presenter->windowChanges();
  EXPECT_TRUE(SetDlgItemText(dialog, ID_LABEL, "Bytes Received: 512"));
  EXPECT_EQ(presenter->windowChanges(), changes + 1);
  EXPECT_TRUE(SetDlgItemText(dialog, ID_LABEL, "Bytes Received: 512"));
  EXPECT_EQ(presenter->windowChanges(), changes + 1);  // unchanged text: nothing to repaint
  EXPECT_FALSE(SetDlgItemText(dialog, 999, "x"));

  char buffer[6];
  std::memset(buffer, 'z', sizeof buffer);
  // The size includes the terminator: six bytes hold the five characters of "Bytes" and a zero,
  // and the result counts only the characters.
  EXPECT_EQ(GetDlgItemText(dialog, ID_LABEL, buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "Bytes");
  EXPECT_EQ(GetDlgItemText(dialog, 999, buffer, sizeof buffer), 0);
  // A missing control still leaves an empty string, so a caller that ignores the result does not
  // read its old buffer contents.
  EXPECT_STREQ(buffer, "");
  // With size 0 there is no room even for a terminator, and the result is 0.
  EXPECT_EQ(GetDlgItemText(dialog, ID_LABEL, buffer, 0), 0);
  // A null text empties the control.
  SetDlgItemText(dialog, ID_LABEL, nullptr);
  EXPECT_EQ(GetDlgItemText(dialog, ID_LABEL, buffer, sizeof buffer), 0);

  // A control found once is not kept past its dialog: a destroyed dialog has no texts, and a
  // new one with the same ids gets its own.
  DestroyWindow(dialog);
  EXPECT_FALSE(SetDlgItemText(dialog, ID_LABEL, "stale"));
  HWND again = KeysDialog();
  // The new dialog uses the same control ids. A lookup remembered by id alone would find the
  // destroyed label, so the text is checked through the window data as well.
  EXPECT_TRUE(SetDlgItemText(again, ID_LABEL, "fresh"));
  EXPECT_EQ(GetDlgItemText(again, ID_LABEL, buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "fresh");
  EXPECT_EQ(plat::GetWindowData(GetDlgItem(again, ID_LABEL))->text, "fresh");
}

// A text of the stored text's length is written over it in words: a change at any place, in
// a text of any length, is stored and repainted, and an equal text is not.
TEST_F(Windows, SameLengthTextsAreStoredWhereverTheyDiffer) {
  HWND dialog = KeysDialog();
  // Lengths from 1 to 26 cover texts shorter than a machine word, exact multiples of one and
  // multiples with a tail. With 8-byte words, 26 is three full words and two bytes left over, so a
  // difference at index 25 lies in the tail.
  for (size_t length = 1; length <= 26; ++length) {
    std::string before(length, 'a');
    SetDlgItemText(dialog, ID_LABEL, before.c_str());
    for (size_t at = 0; at < length; ++at) {
      std::string after = before;
      after[at] = 'b';
      // Taken anew on each pass, because restoring the all-a text at the end of the pass counts as
      // a change too.
      int changes = presenter->windowChanges();
      SetDlgItemText(dialog, ID_LABEL, after.c_str());
      ASSERT_EQ(plat::GetWindowData(GetDlgItem(dialog, ID_LABEL))->text, after) << length << " " << at;
      ASSERT_EQ(presenter->windowChanges(), changes + 1) << length << " " << at;
      SetDlgItemText(dialog, ID_LABEL, after.c_str());
      ASSERT_EQ(presenter->windowChanges(), changes + 1) << length << " " << at;
      // Puts the starting text back so that the next pass again differs from the stored text in
      // exactly one place.
      SetDlgItemText(dialog, ID_LABEL, before.c_str());
    }
  }
}

struct KeyCase {
  const char* name;
  UINT msg;
  int key;
  // A function and not a handle, because each case creates its own dialog and the control's handle
  // is not known until then.
  HWND (*focus)(HWND dialog);  // where the focus is
  std::vector<WPARAM> commands;
  const char* editText;  // the narrow edit's text afterwards
  bool handled = true;   // false: the loop dispatches it as usual
};

HWND OnStart(HWND d) { return GetDlgItem(d, ID_START); }
HWND OnCancel(HWND d) { return GetDlgItem(d, IDCANCEL); }
HWND OnEdit(HWND d) { return GetDlgItem(d, ID_EDIT); }

TEST_F(Windows, DialogKeyboard) {
  // Cancel carries BS_DEFPUSHBUTTON, so Enter presses it even with the focus on Start, while Space
  // follows the focus. Letters act as mnemonics in either case, except in an edit field, where
  // they are typed.
  const KeyCase cases[] = {
      {"Enter presses the default button", WM_KEYDOWN, VK_RETURN, OnStart, {IDCANCEL}, ""},
      {"Esc cancels", WM_KEYDOWN, VK_ESCAPE, OnStart, {IDCANCEL}, ""},
      {"Space presses the focused button", WM_KEYDOWN, VK_SPACE, OnStart, {ID_START}, ""},
      {"Space as a character too", WM_CHAR, ' ', OnCancel, {IDCANCEL}, ""},
      {"mnemonic c", WM_CHAR, 'c', OnStart, {IDCANCEL}, ""},
      {"mnemonic C", WM_CHAR, 'C', OnStart, {IDCANCEL}, ""},
      {"mnemonic s", WM_CHAR, 's', OnCancel, {ID_START}, ""},
      {"no mnemonic", WM_CHAR, 'q', OnStart, {}, "", false},
      {"in an edit field c is typed", WM_CHAR, 'c', OnEdit, {}, "c"},
      {"Enter still works in an edit field", WM_KEYDOWN, VK_RETURN, OnEdit, {IDCANCEL}, ""},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh dialog for each case keeps a character typed in one case out of the next one's
    // expected text.
    HWND dialog = KeysDialog();
    SetFocus(c.focus(dialog));
    seen.clear();
    // The message is built by hand and passed straight in, so the result belongs to this one key
    // and does not depend on the queue.
    MSG msg{GetFocus(), c.msg, static_cast<WPARAM>(c.key), 0, 0, {0, 0}};
    EXPECT_EQ(IsDialogMessage(dialog, &msg) != FALSE, c.handled);
    EXPECT_EQ(CommandsTo(dialog), c.commands);
    for (const Seen& s : seen) {
      if (s.msg == WM_COMMAND) {
        EXPECT_EQ(s.lParam, 0);
      }
    }
    char text[16];
    GetDlgItemText(dialog, ID_EDIT, text, sizeof text);
    EXPECT_STREQ(text, c.editText);
    DestroyWindow(dialog);
  }
}

TEST_F(Windows, EditFieldsTypeWithinTheirWidthAndTabMoves) {
  HWND dialog = KeysDialog();
  HWND edit = GetDlgItem(dialog, ID_EDIT);
  SetFocus(edit);
  // 16 dialog units are 32 pixels: four characters of 8 pixels.
  for (char ch : std::string("secret")) plat::PostChar(0, ch);
  // The field took "secr" and refused the last two letters. Backspace leaves "sec", which makes
  // room for the exclamation mark.
  plat::PostKey(0, VK_BACK);
  plat::PostChar(0, '!');
  plat::PostKey(0, VK_TAB);
  plat::PostChar(0, 'w');  // now in the wide field, which scrolls
  MSG msg{};
  int handled = 0;
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) handled += IsDialogMessage(dialog, &msg) ? 1 : 0;
  // Six letters, Backspace, the exclamation mark, Tab and the final letter make ten. Characters
  // the full field refuses still count as handled.
  EXPECT_EQ(handled, 10);
  char text[16];
  GetDlgItemText(dialog, ID_EDIT, text, sizeof text);
  EXPECT_STREQ(text, "sec!");
  GetDlgItemText(dialog, ID_WIDE, text, sizeof text);
  EXPECT_STREQ(text, "w");
  EXPECT_TRUE(CommandsTo(dialog).empty());

  // Tab goes round the tab stops in template order.
  std::vector<HWND> order;
  // The focus starts in the wide field, the last tab stop, so the first Tab wraps round to Start.
  // The label and the group box have no WS_TABSTOP and are passed over.
  for (int i = 0; i < 4; ++i) {
    MSG tab{GetFocus(), WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
    IsDialogMessage(dialog, &tab);
    order.push_back(GetFocus());
  }
  EXPECT_EQ(order, (std::vector<HWND>{GetDlgItem(dialog, ID_START), GetDlgItem(dialog, IDCANCEL), edit,
                                      GetDlgItem(dialog, ID_WIDE)}));
}

TEST_F(Windows, ADisabledDialogSwallowsKeysAndClicks) {
  HWND dialog = KeysDialog();
  HWND other = MakeWindow();
  EnableWindow(frame, FALSE);  // the dialog's parent: the dialog takes no input either
  EXPECT_FALSE(IsWindowEnabled(dialog));
  seen.clear();
  MSG esc{GetDlgItem(dialog, IDCANCEL), WM_KEYDOWN, VK_ESCAPE, 0, 0, {0, 0}};
  // The key is reported as handled although it does nothing. A FALSE here would let the caller's
  // loop dispatch it to the disabled dialog.
  EXPECT_TRUE(IsDialogMessage(dialog, &esc));
  plat::ClickButton(dialog, IDCANCEL);
  plat::CloseByUser(frame);
  // Clicks and closes on disabled windows are dropped at the source, so they cannot take effect
  // later when the frame is enabled again.
  EXPECT_EQ(plat::QueuedMessageCount(), 0u);
  // Messages of other windows, and messages that are not keys, are not the dialog's.
  MSG elsewhere{other, WM_KEYDOWN, VK_ESCAPE, 0, 0, {0, 0}};
  EXPECT_FALSE(IsDialogMessage(dialog, &elsewhere));
  MSG notKey{dialog, WM_USER, 0, 0, 0, {0, 0}};
  EXPECT_FALSE(IsDialogMessage(dialog, &notKey));
  EXPECT_TRUE(CommandsTo(dialog).empty());

  EnableWindow(frame, TRUE);
  // The same click as before now gets through, which shows that the disabled state alone had
  // blocked it.
  plat::ClickButton(dialog, IDCANCEL);
  ASSERT_TRUE(PumpUntil([&] { return !CommandsTo(dialog).empty(); }));
  EXPECT_EQ(CommandsTo(dialog), (std::vector<WPARAM>{IDCANCEL}));
}

// A modal prompt: typed text and OK after 500 ms of pump time; the procedure ends it with 7.
TEST_F(Windows, DialogBoxDisablesItsOwnerAndReturnsTheEndDialogResult) {
  // The answer waits 500 ms, puts "pw" into the edit field and then presses OK.
  presenter->QueueModalAnswer({500, ID_EDIT, "pw", IDOK});
  char typed[16] = "";
  bool ownerEnabledInside = true;
  int64_t start = clock.now;
  onMessage = [&](HWND hwnd, UINT msg, WPARAM wParam, LPARAM) -> LRESULT {
    if (msg == WM_INITDIALOG) return TRUE;
    if (msg == WM_COMMAND && wParam == IDOK) {
      // The owner has to be sampled here, while the dialog is open, because it is enabled again by
      // the time DialogBox returns.
      ownerEnabledInside = IsWindowEnabled(frame) != FALSE;
      GetDlgItemText(hwnd, ID_EDIT, typed, sizeof typed);
      EndDialog(hwnd, 7);
    }
    return 0;
  };
  EXPECT_EQ(DialogBox(Instance(), "ASK", frame, RecordingDialogProc), 7);
  // The test clock moves only with the pump, so the elapsed time can be checked exactly.
  EXPECT_EQ(clock.now - start, 500);
  EXPECT_STREQ(typed, "pw");
  EXPECT_FALSE(ownerEnabledInside);
  EXPECT_TRUE(IsWindowEnabled(frame));
  ASSERT_EQ(presenter->modals().size(), 1u);
  EXPECT_EQ(presenter->modals()[0].templateName, "ASK");
  EXPECT_FALSE(IsWindow(presenter->modals()[0].dialog));
  EXPECT_EQ(plat::TopLevelWindows(), (std::vector<HWND>{frame}));

  // Without a scripted answer the presenter cannot show it.
  EXPECT_EQ(DialogBox(Instance(), "ASK", frame, RecordingDialogProc), -1);
  EXPECT_TRUE(IsWindowEnabled(frame));
  EXPECT_EQ(plat::TopLevelWindows(), (std::vector<HWND>{frame}));
  EXPECT_EQ(DialogBox(Instance(), "MISSING", frame, RecordingDialogProc), -1);
}

// Each prompt that opens takes the next scripted answer.
TEST_F(Windows, ScriptedAnswersAnswerSuccessivePromptsInTurn) {
  presenter->QueueModalAnswer({100, ID_EDIT, "first", IDOK});
  presenter->QueueModalAnswer({200, ID_EDIT, "second", IDCANCEL});
  std::vector<std::string> texts;
  onMessage = [&](HWND hwnd, UINT msg, WPARAM wParam, LPARAM) -> LRESULT {
    if (msg == WM_INITDIALOG) {
      // The scripted text replaces this preset before the button is pressed. The handler therefore
      // reads "first" and "second", while the presenter's record of the opening still holds
      // "preset".
      SetDlgItemText(hwnd, ID_EDIT, "preset");
      return TRUE;
    }
    if (msg == WM_COMMAND) {
      char typed[16];
      GetDlgItemText(hwnd, ID_EDIT, typed, sizeof typed);
      texts.push_back(typed);
      // Ending with the button's own id makes the result of DialogBox show which scripted answer
      // was used.
      EndDialog(hwnd, static_cast<int>(wParam));
    }
    return 0;
  };
  EXPECT_EQ(DialogBox(Instance(), "ASK", frame, RecordingDialogProc), IDOK);
  EXPECT_EQ(DialogBox(Instance(), MAKEINTRESOURCE(6), frame, RecordingDialogProc), IDCANCEL);
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "second"}));
  ASSERT_EQ(presenter->modals().size(), 2u);
  EXPECT_EQ(presenter->modals()[1].texts.at(ID_EDIT), "preset");  // as it was when it opened
  // The second prompt opens as soon as the first ends, so the gap equals the first answer's delay
  // and the second's 200 ms plays no part.
  EXPECT_EQ(presenter->modals()[1].openedMs - presenter->modals()[0].openedMs, 100);
}

TEST_F(Windows, ResourcesAreFoundByNameOrNumber) {
  // Names match without regard to case, and the result points into the original array instead of a
  // copy.
  EXPECT_EQ(plat::FindDialogTemplate(Instance(), "keys"), &DIALOGS[0]);
  EXPECT_EQ(plat::FindDialogTemplate(Instance(), MAKEINTRESOURCE(6)), &DIALOGS[1]);
  EXPECT_EQ(plat::FindDialogTemplate(Instance(), MAKEINTRESOURCE(7)), nullptr);
  EXPECT_EQ(plat::FindDialogTemplate(0, "KEYS"), nullptr);
  // An instance that was never created finds nothing, just as instance 0 does above.
  EXPECT_EQ(plat::FindDialogTemplate(Instance() + 100, "KEYS"), nullptr);

  static const char* const xpm[] = {"1 1 1 1", "  c None", " "};
  // The module refers to this array, as the address check below shows. It is static so that it
  // outlives the test along with the instance.
  static const plat::IconResource icons[] = {{53, xpm}};
  HINSTANCE withIcon = plat::CreateInstance(plat::Module{{}, icons});
  HICON icon = LoadIcon(withIcon, MAKEINTRESOURCE(53));
  ASSERT_NE(icon, 0u);
  // Loading the same icon twice returns the same handle.
  EXPECT_EQ(LoadIcon(withIcon, MAKEINTRESOURCE(53)), icon);
  EXPECT_EQ(plat::GetIconResource(icon), &icons[0]);
  EXPECT_EQ(LoadIcon(withIcon, MAKEINTRESOURCE(54)), 0u);
  EXPECT_EQ(LoadIcon(withIcon, "KAVRO"), 0u);
  EXPECT_NE(LoadCursor(0, IDC_ARROW), 0u);
}

TEST_F(Windows, DialogBoxEndsWithQuitAndWithItsOwner) {
  // One answer for each of the two dialogs below, both ten minutes away, so neither dialog can end
  // through its answer within the test.
  presenter->QueueModalAnswer({600000, 0, "", 0});
  presenter->QueueModalAnswer({600000, 0, "", 0});
  onMessage = [&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT { return msg == WM_INITDIALOG ? TRUE : 0; };
  // The quit is already pending when the dialog opens. The modal loop ends with 0 and leaves the
  // quit for the outer loop, which would otherwise run on.
  PostQuitMessage(0);
  EXPECT_EQ(DialogBox(Instance(), "ASK", frame, RecordingDialogProc), 0);
  MSG msg{};
  EXPECT_FALSE(GetMessage(&msg, 0, 0, 0));  // the quit was passed on

  HWND doomed = MakeWindow();
  // The timer fires inside the dialog's loop after 1000 ms and destroys the owner. The dialog then
  // ends as cancelled, well before its scripted answer.
  SetTimer(doomed, 1, 1000, nullptr);
  onMessage = [&](HWND hwnd, UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m == WM_TIMER && hwnd == doomed) DestroyWindow(doomed);
    return m == WM_INITDIALOG ? TRUE : 0;
  };
  int64_t start = clock.now;
  EXPECT_EQ(DialogBox(Instance(), "ASK", doomed, RecordingDialogProc), IDCANCEL);
  EXPECT_LT(clock.now - start, 2000);
}

TEST_F(Windows, ABoxDisablesItsOwnerOnlyWhileOpen) {
  presenter->SetAnswerDelay(100);
  HWND sibling = MakeWindow();
  // Starts as true so that the test fails if the timer does not fire while the box is open.
  bool enabledDuring = true;
  // Due at 50 ms, halfway to the answer at 100 ms. It belongs to the sibling, which the box leaves
  // enabled.
  SetTimer(sibling, 1, 50, nullptr);
  onMessage = [&](HWND hwnd, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_TIMER && hwnd == sibling) enabledDuring = IsWindowEnabled(frame) != FALSE;
    return 0;
  };
  EXPECT_EQ(MessageBox(frame, "text", "title", MB_OK), IDOK);
  EXPECT_FALSE(enabledDuring);
  EXPECT_TRUE(IsWindowEnabled(frame));
  ASSERT_EQ(presenter->boxes().size(), 1u);
  EXPECT_EQ(presenter->boxes()[0].owner, frame);

  // A window disabled before stays disabled afterwards.
  EnableWindow(frame, FALSE);
  // The box restores the state it found instead of simply enabling its owner; otherwise an inner
  // box would unlock a window that an outer dialog holds disabled.
  MessageBox(frame, "again", "title", MB_OK);
  EXPECT_FALSE(IsWindowEnabled(frame));
}

TEST_F(Windows, ABoxOwnedByADestroyedWindowEnds) {
  presenter->SetAnswerDelay(600000);
  // The timer runs while the box is open and takes its owner away after 100 ms, long before the
  // scripted answer.
  SetTimer(frame, 1, 100, nullptr);
  onMessage = [&](HWND hwnd, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_TIMER && hwnd == frame) DestroyWindow(frame);
    return 0;
  };
  int64_t start = clock.now;
  // An OK-only box returns IDOK even when it ends because its owner is gone, so the caller sees an
  // ordinary result.
  EXPECT_EQ(MessageBox(frame, "owned", "t", MB_OK), IDOK);
  EXPECT_LT(clock.now - start, 1000);
  EXPECT_FALSE(IsWindow(frame));
  EXPECT_EQ(presenter->NextPaintMs(), -1);
}

}  // namespace
}  // namespace pumptest
