// The platform's own services behind the Windows surface: the pump's clock and waiting point,
// descriptor watching for the socket layer, signal routing, local files, the presenter in use,
// and what presenters and tests need to see of the window table. With win.h, resource.h and
// net/winsock.h (and net/winsock_ext.h) it is all that the program includes of platform/: the
// rooms behind them (windows/, loop/, system/, net/, present/) are the platform's own.
//
// The loop's contract, which the program relies on:
//  1. Posted messages, socket events and the program's own posts are handled in the order
//     in which they were posted (one FIFO).
//  2. WM_TIMER is produced only when nothing else waits in the queue; a timer has at most one
//     WM_TIMER pending, and after one is taken its next tick is a full period later.
//  3. The pump waits in one place (epoll over sockets, the presenter's input and a signalfd),
//     with the nearest timer or repaint as its timeout. It never busy-waits. Before it waits,
//     the idle hooks run, then (when they left nothing to handle) the before-wait hooks.
//  4. Every nested loop (message box, modal dialog, blocking socket call) runs the same pump.
//     A nested loop that meets WM_QUIT posts it again and ends, so the outer loop ends too.
//  5. Nothing is delivered to a window that has been destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/resource.h"
// Files in directories that other users may write, and whole writes at an offset: the
// program reaches them through this header.
#include "platform/system/shared_dir.h"
#include "platform/system/write_all.h"
#include "platform/win.h"

struct epoll_event;

namespace plat {

// ---- Clock -------------------------------------------------------------------------------

// Time as the pump sees it, in milliseconds, and the one wait of the program.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowMs() = 0;
  // Waits on the epoll descriptor for at most timeoutMs of this clock's time (-1: no limit).
  // Returns what epoll_wait returns.
  virtual int Wait(int epollFd, epoll_event* events, int maxEvents, int64_t timeoutMs) = 0;
};

Clock& RealClock();
// For tests: when the pump would sleep, it waits at most a few real milliseconds for a
// descriptor and then lets the clock jump to the deadline, so a 2-second step timer costs
// no real time while sockets still work in real time.
Clock& SkipClock();
void SetClock(Clock& clock);
Clock& GetClock();

// ---- Descriptors and idle work --------------------------------------------------------------

class FdWatcher {
 public:
  virtual ~FdWatcher() = default;
  virtual void OnReady(uint32_t epollEvents) = 0;
};

// Adds or changes the watch of a descriptor (epoll event bits; 0 keeps it registered with
// no interest). The watcher's OnReady runs inside the pump, never inside a handler.
void WatchFd(int fd, uint32_t epollEvents, FdWatcher* watcher);
void UnwatchFd(int fd);
// Work done each time before the pump waits (for example flushing buffered socket output).
// Returns the hook's id for RemoveIdleHook.
int AddIdleHook(std::function<void()> hook);
// Work done right before the pump waits, after the idle hooks and the paint have left nothing
// to handle: work that must be done before a wait, once for everything the turn of the loop
// produced (the script's status writes). Its id is removed with RemoveIdleHook too.
int AddBeforeWaitHook(std::function<void()> hook);
void RemoveIdleHook(int id);

// ---- The pump ------------------------------------------------------------------------------

// Runs the program's messages until done() returns true. Returns false when the quit message
// came first: it has then been posted again.
bool RunNestedLoop(const std::function<bool()>& done);
// Messages waiting in the queue (for tests).
size_t QueuedMessageCount();
// Drops posted messages for this window, message and word parameter (the socket layer uses it
// so that a closed socket's waiting events are never delivered). Returns how many.
size_t RemovePostedMessages(HWND hwnd, UINT msg, WPARAM wParam);

// ---- Signals ------------------------------------------------------------------------------

// Blocks SIGINT, SIGTERM and SIGHUP and receives them through a signalfd in the pump. Call once
// at program start, before any thread exists.
void InstallSignals();
// What a received signal posts (the transfer dialog's cancel command). A signal also answers
// any open message box and cancels any open modal dialog, so a signalled run never waits for
// a person.
void RouteSignalsTo(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// The signal that ended the run (SIGINT, SIGTERM, SIGHUP; the first of them), 0 when none came.
int ReceivedSignal();

// ---- Local files ----------------------------------------------------------------------------

// A name found under the sticky-directory rule (FindName, LastRefusal), a new file put in its
// place by descriptor (NewFile), a descriptor that closes itself (UniqueFd): shared_dir.h.
// A whole buffer written at an offset (WriteAllAt): write_all.h. Both are included above.

// How long a write may wait for a named pipe whose reader takes nothing (0: no limit) before
// it fails with ETIMEDOUT. A signal above ends such a wait at once (EINTR).
void LimitPipeWaits(int64_t ms);

// ---- Profile files ---------------------------------------------------------------------------

// One edit of a profile file, as WritePrivateProfileString takes it: a key set (or, value
// nullptr, deleted; key nullptr, its section deleted).
struct ProfileKey {
  const char* section;
  const char* key;
  const char* value;
};
// The edits in turn, in one rewrite of the file: the same bytes as one WritePrivateProfileString
// per edit. FALSE with errno when the file could not be rewritten; none of them is in it then.
BOOL WriteProfileKeys(const ProfileKey* keys, size_t count, const char* file);
// From now on the writes to `file` are held back, as a file's write-behind holds its bytes:
// WritePrivateProfileString (and WriteProfileKeys) on it returns at once, reads see the file
// with the writes made, and they all go into it in one rewrite before the pump next waits, at
// FlushProfileWrites, and at exit. Each one that does not reach the file is told to `failed`,
// with the errno of the rewrite. A write to another file first writes what is held. nullptr:
// what is held is written, and nothing is held from then on.
void HoldProfileWrites(const char* file, std::function<void(const ProfileKey&, int error)> failed);
// The writes held back, into their file now. FALSE (errno) when they could not be written:
// each was told to `failed`, and none of them is in the file.
BOOL FlushProfileWrites();

// ---- The presenter in use -------------------------------------------------------------------

// Chooses this process's presenter and puts it in use: KAVRO_UI=headless|terminal|x11,
// otherwise x11 when a display is reachable, terminal when standard output is a terminal,
// headless else. An unusable choice says so on standard error and falls back to headless,
// which is also the one in use until this is called.
void UseChosenPresenter();
// Its name: "headless", "terminal", "x11" (or a test's own).
const char* PresenterName();
// A line for the person that is no box and waits for nothing (control characters are shown
// escaped): on standard error at once, or, while the presenter draws on that screen, once
// ShutdownPresenter has given it back. The priority is the journal's (see SayOnStderr).
enum class Priority;
void Notice(const std::string& line, Priority priority);
// The program is ending, normally or not: the presenter restores the terminal and closes the
// display.
void ShutdownPresenter();
// Text for one line of standard error: control characters escaped (\r, \n, \t, \xNN, C1
// as \uNNNN), well-formed UTF-8 kept.
std::string VisibleLine(const std::string& text);

// ---- The program's words beside a box ----------------------------------------------------------

// How grave a line for the person is, numbered as syslog and the journal number it.
enum class Priority { Error = 3, Warning = 4, Info = 6, Debug = 7 };

// Writes the text to standard error and flushes it; a line end is added when it has none.
// Under systemd, standard error is often a stream of the journal (JOURNAL_STREAM, which systemd
// sets for the programs it starts, names standard error's device and inode): every line then
// begins with "<N>", N the priority's number, which the journal takes off and keeps, so that
// `journalctl -p err` finds the runs that failed. The text is written as it stands: control
// characters are the caller's to make visible.
void SayOnStderr(Priority priority, std::string_view text);
// Standard error is a stream of the journal (a program started from such a one with standard
// error sent elsewhere finds the device and inode differ).
bool StderrIsTheJournal();

// What the program says beside a box: its words ("" for none), and how grave the box is.
struct BoxWords {
  std::string context;
  Priority priority = Priority::Error;
};

// What the program says beside each message box (where it happened, what it means), given
// the box's owner, title and text. It runs as the box opens, before anything else, so errno
// and the socket layer's last error are still those of the call that failed just before the
// box. The words go to the presenter with the box (BoxRequest::context, ::priority).
using BoxExplainer = std::function<BoxWords(HWND owner, const std::string& title, const std::string& text)>;
void SetBoxExplainer(BoxExplainer explainer);

// A static text control whose text is a percentage ("%d%%") that the presenters also draw as a
// bar inside its own rectangle; an empty text shows no bar. The text stays the program's.
void ShowAsProgressBar(HWND control);

// The figures of a transfer that the terminal and X11 presenters show beside the program's own
// byte count (the total when it is known, the rate, the time left).
struct TransferFigures {
  bool underWay = false;  // a transfer is moving data: it has begun and not yet ended
  uint64_t count = 0;     // bytes moved so far
  uint64_t total = 0;     // bytes it will move; 0: not known
};
using FiguresSource = std::function<TransferFigures()>;

// The program's count control (its "Bytes Received: N"), under whose band the figures stand,
// and where they come from. Asked only as a presenter paints, at a bounded rate, never once per
// block.
void ShowTransferFigures(HWND countControl, FiguresSource source);

// ---- The window table as presenters and tests see it --------------------------------------------

struct WindowData {
  HWND hwnd = 0;
  std::string className;  // "#32770" for dialogs, the control class for controls
  std::string text;       // caption, or the control's text
  DWORD style = 0;
  HWND parent = 0;
  HWND owner = 0;
  bool visible = false;
  bool enabled = true;
  bool minimized = false;
  RECT rect{};                           // screen pixels
  RECT dlu{};                            // dialog units: controls (in the dialog) and dialogs
  const DialogTemplate* dialog = nullptr;  // set for dialogs
  bool modal = false;                    // a dialog run by DialogBox
  bool isControl = false;
  ControlKind kind = ControlKind::Static;  // for controls
  int controlId = 0;
  HICON icon = 0;                        // top-level windows: the class icon
  std::vector<HWND> children;            // template order
  bool progressBar = false;              // a static text ("N%") also drawn as a bar
};

// nullptr for a handle that is not a live window.
const WindowData* GetWindowData(HWND hwnd);
// Live top-level windows in creation order.
std::vector<HWND> TopLevelWindows();
// Grows whenever anything a presenter draws has changed.
uint64_t WindowGeneration();
const IconResource* GetIconResource(HICON icon);

// ---- Input from presenters ------------------------------------------------------------------

// A key pressed while the given window (or the focus window when 0) has the focus: posted as
// WM_KEYDOWN, and WM_CHAR for a character, so IsDialogMessage sees it.
void PostKey(HWND hwnd, int virtualKey);
void PostChar(HWND hwnd, char ch);
// A push button pressed with the mouse: its command is posted to its dialog, unless the
// dialog is disabled.
void ClickButton(HWND dialog, int id);
// The user closed a top-level window (close box, Alt+F4): WM_CLOSE is posted, unless the
// window is disabled.
void CloseByUser(HWND hwnd);
// Text typed into an edit control, stored without echo to the presenter.
void SetTextFromUser(HWND dialog, int id, std::string_view text);

// ---- Tests -----------------------------------------------------------------------------------

// Forgets every window, timer, queued message, socket and modal state, and closes the
// descriptors the platform opened, so the next test starts as a new process would.
void ResetForTests();
// Lets a part of the platform (the socket layer, the file table) take part in ResetForTests.
void AddResetHook(std::function<void()> hook);

}  // namespace plat
