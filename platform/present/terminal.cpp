// The terminal presenter: shows the windows with ncurses, turns keys and clicks into the
// program's input, and puts the terminal back however the program ends.
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/present/figures.h"
#include "platform/present/presenter.h"
#include "platform/present/routing.h"
#include "platform/present/terminal_draw.h"

namespace plat {
namespace {

constexpr int64_t PAINT_GAP_MS = 33;  // at most about 30 pictures a second
constexpr int KEY_ESC = 27;

// ---- Putting the terminal back -------------------------------------------------------------

std::atomic<bool> cursesActive{false};

void RestoreTerminal() {
  if (cursesActive.exchange(false)) endwin();
}

// A crash must not leave the terminal without echo and in the alternate screen. endwin is
// not async-signal-safe, but the process is lost anyway and a usable shell is worth the risk.
void OnCrash(int sig) {
  RestoreTerminal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void InstallRestorers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(RestoreTerminal);
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
    struct sigaction sa {};
    sa.sa_handler = OnCrash;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(sig, &sa, nullptr);
  }
}

// Standard error is the terminal the screen is drawn on (not a file, a pipe or another tty).
bool StderrIsTheScreen() {
  struct stat err {}, out {};
  if (fstat(STDERR_FILENO, &err) != 0 || fstat(STDOUT_FILENO, &out) != 0) return false;
  return S_ISCHR(err.st_mode) && S_ISCHR(out.st_mode) && err.st_rdev == out.st_rdev;
}

bool IsEnter(int ch) { return ch == '\n' || ch == '\r' || ch == KEY_ENTER; }
bool IsBackspace(int ch) { return ch == KEY_BACKSPACE || ch == 127 || ch == 8; }

// The edit field that typing goes to: the focused one, or the prompt's first when the focus
// is not inside it (a prompt whose focus stayed behind in its owner still takes a password).
HWND EditFor(HWND focus, HWND prompt) {
  const WindowData* f = focus != 0 ? GetWindowData(focus) : nullptr;
  if (f != nullptr && f->isControl && f->kind == ControlKind::Edit) return focus;
  return focus == 0 && prompt != 0 ? route::FirstEdit(prompt) : 0;
}

// ---- The presenter ------------------------------------------------------------------------

// Text typed into an edit field, kept here and handed to the window table on every change.
// It is a password: its storage is made once, large enough for any field, so that no copy is
// left behind where it grew, and it is wiped when the prompt closes.
constexpr size_t TYPED_ROOM = 256;
struct TypedText {
  TypedText() { text.reserve(TYPED_ROOM); }
  TypedText(const TypedText&) = delete;
  TypedText& operator=(const TypedText&) = delete;
  ~TypedText() { explicit_bzero(text.data(), text.capacity()); }
  HWND dialog = 0;
  int id = 0;
  std::string text;
};

class TerminalPresenter final : public Presenter {
 public:
  explicit TerminalPresenter(SCREEN* screen) : screen_(screen) {}
  ~TerminalPresenter() override { Shutdown(); }

  const char* Name() const override { return "terminal"; }
  void WindowChanged(HWND) override { dirty_ = true; }

  // A box is painted at once: it may be the last thing a person sees of a failed run.
  void OpenBox(BoxRequest& box) override {
    if (inputGone_) {
      box.Answer(IDOK);
      return;
    }
    boxes_.push_back(&box);
    PaintNow();
  }
  void CloseBox(BoxRequest& box) override {
    boxes_.erase(std::remove(boxes_.begin(), boxes_.end(), &box), boxes_.end());
    dirty_ = true;
  }

  bool OpenModal(HWND dialog) override {
    modals_.push_back(dialog);
    dirty_ = true;
    return true;
  }
  void CloseModal(HWND dialog) override {
    modals_.erase(std::remove(modals_.begin(), modals_.end(), dialog), modals_.end());
    ForgetTyping(dialog);
    dirty_ = true;
  }

  int InputFd() const override { return inputGone_ || screen_ == nullptr ? -1 : STDIN_FILENO; }
  void OnInput() override;

  int64_t NextPaintMs() const override {
    if (screen_ == nullptr) return -1;
    // A transfer's rate is looked at again after a while, even when nothing else changes.
    int64_t figures = meter_.NextLookMs();
    if (!Dirty() && figures < 0) return -1;
    int64_t next = std::max<int64_t>(0, lastPaintMs_ + PAINT_GAP_MS);  // -1 and below mean "none"
    return Dirty() ? next : std::max(next, figures);
  }
  void Paint(int64_t nowMs) override {
    if (screen_ == nullptr || nowMs < lastPaintMs_ + PAINT_GAP_MS) return;
    int64_t figures = meter_.NextLookMs();
    if (!Dirty() && (figures < 0 || nowMs < figures)) return;
    Draw(nowMs);
  }

  // A line written to the terminal now would land in the middle of the screen and be gone
  // with it: it waits until the terminal is itself again.
  void Notice(const std::string& line, Priority priority) override {
    if (screen_ != nullptr && StderrIsTheScreen()) {
      notices_.emplace_back(line, priority);
      return;
    }
    Presenter::Notice(line, priority);
  }

  void Shutdown() override {
    if (screen_ == nullptr) return;
    Draw(GetClock().NowMs());  // the final texts, however briefly
    RestoreTerminal();
    delscreen(screen_);
    screen_ = nullptr;
    typing_.clear();  // each wiped as it goes
    for (const auto& [line, priority] : notices_) Presenter::Notice(line, priority);
    notices_.clear();
  }

 private:
  bool Dirty() const { return dirty_ || WindowGeneration() != paintedGeneration_; }
  void PaintNow() { Draw(GetClock().NowMs()); }
  void Draw(int64_t nowMs);
  void FollowResize();
  void HandleKey(int ch);
  void HandleClick();
  void AnswerTopBox();
  void Type(HWND edit, int ch);
  void ForgetTyping(HWND dialog);
  void CheckInputGone();

  SCREEN* screen_;
  std::vector<BoxRequest*> boxes_;  // oldest first; keys answer the newest
  std::vector<HWND> modals_;        // modal dialogs, innermost last
  std::map<HWND, TypedText> typing_;
  std::vector<std::pair<std::string, Priority>> notices_;  // held while the screen is ours
  std::vector<term::Target> targets_;
  RateMeter meter_;  // the transfer's rate and time left, looked at as the screen is drawn
  bool dirty_ = true;
  bool inputGone_ = false;
  uint64_t paintedGeneration_ = 0;
  int64_t lastPaintMs_ = INT64_MIN / 2;
};

void TerminalPresenter::FollowResize() {
  struct winsize ws {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
      is_term_resized(ws.ws_row, ws.ws_col)) {
    resizeterm(ws.ws_row, ws.ws_col);
  }
}

void TerminalPresenter::Draw(int64_t nowMs) {
  FollowResize();
  term::Scene scene;
  scene.boxes.assign(boxes_.begin(), boxes_.end());
  for (const auto& [edit, typed] : typing_) scene.editLengths[edit] = typed.text.size();
  scene.focus = GetFocus();
  meter_.Look(CurrentFigures(), nowMs);
  scene.figuresControl = FiguresControl();
  scene.figures = meter_.Forms();
  targets_ = term::DrawScene(scene);
  refresh();
  lastPaintMs_ = nowMs;
  paintedGeneration_ = WindowGeneration();
  dirty_ = false;
}

void TerminalPresenter::OnInput() {
  if (screen_ == nullptr) return;
  bool any = false;
  for (int i = 0; i < 256; ++i) {  // bounded: a flood of keys waits for the next round
    int ch = getch();
    if (ch == ERR) break;
    any = true;
    HandleKey(ch);
  }
  if (!any) CheckInputGone();
  if (dirty_) PaintNow();  // typing shows at once; the rate limit is for the program's texts
}

// Readable with nothing to read: the terminal has gone (hang-up, closed pane). Nobody can
// answer a box any more, so answer them now rather than hold the run.
void TerminalPresenter::CheckInputGone() {
  struct pollfd p {STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) return;
  inputGone_ = true;
  while (!boxes_.empty()) AnswerTopBox();
  for (HWND dialog : modals_) PostKey(dialog, VK_ESCAPE);
}

void TerminalPresenter::AnswerTopBox() {
  BoxRequest* box = boxes_.back();
  boxes_.pop_back();
  box->Answer(IDOK);
  dirty_ = true;
}

void TerminalPresenter::Type(HWND edit, int ch) {
  const WindowData* e = GetWindowData(edit);
  if (e == nullptr) return;
  TypedText& typed = typing_[edit];
  typed.dialog = e->parent;
  typed.id = e->controlId;
  if (IsBackspace(ch)) {
    if (typed.text.empty()) return;
    typed.text.back() = '\0';
    typed.text.pop_back();
  } else {
    if (typed.text.size() >= std::min(term::EditLimit(*e, term::ScaleFor(LINES, COLS)), TYPED_ROOM)) {
      beep();
      return;
    }
    typed.text += static_cast<char>(ch);
  }
  SetTextFromUser(typed.dialog, typed.id, typed.text);
  dirty_ = true;
}

void TerminalPresenter::ForgetTyping(HWND dialog) {
  for (auto it = typing_.begin(); it != typing_.end();) {
    if (it->second.dialog == dialog) {
      it = typing_.erase(it);  // wiped as it goes
    } else {
      ++it;
    }
  }
}

// Keys go to the dialog manager as keys, so Enter, Esc, Space and mnemonics mean there what
// they mean to the program; only the characters of an edit field are kept here.
void TerminalPresenter::HandleKey(int ch) {
  if (ch == KEY_RESIZE) {
    dirty_ = true;
    return;
  }
  if (ch == KEY_MOUSE) {
    HandleClick();
    return;
  }
  if (!boxes_.empty()) {
    if (IsEnter(ch) || ch == ' ' || ch == KEY_ESC) AnswerTopBox();
    return;
  }
  HWND dialog = route::ActiveDialog(modals_);
  HWND focus = route::FocusInside(dialog);
  HWND target = focus != 0 ? focus : dialog;
  HWND edit = EditFor(focus, modals_.empty() ? 0 : dialog);
  if (IsEnter(ch)) {
    PostKey(target, VK_RETURN);
  } else if (ch == KEY_ESC) {
    PostKey(target, VK_ESCAPE);
  } else if (ch == '\t') {
    PostKey(target, VK_TAB);
  } else if (edit != 0 && (IsBackspace(ch) || (ch >= 0x20 && ch < 0x7F))) {
    Type(edit, ch);
  } else if (ch == ' ') {
    PostKey(target, VK_SPACE);
  } else if (ch > 0x20 && ch < 0x7F) {
    PostChar(target, static_cast<char>(ch));
  }
}

void TerminalPresenter::HandleClick() {
  MEVENT ev{};
  if (getmouse(&ev) != OK) return;
  if ((ev.bstate & (BUTTON1_CLICKED | BUTTON1_RELEASED)) == 0) return;
  for (auto it = targets_.rbegin(); it != targets_.rend(); ++it) {
    const term::Area& a = it->area;
    if (ev.y < a.row || ev.y >= a.row + a.rows || ev.x < a.col || ev.x >= a.col + a.cols) continue;
    if (it->dialog == 0) {
      if (!boxes_.empty()) AnswerTopBox();
    } else {
      ClickButton(it->dialog, it->id);
    }
    return;
  }
}

}  // namespace

std::unique_ptr<Presenter> MakeTerminalPresenter(std::string* whyNot) {
  auto refuse = [whyNot](const char* why) -> std::unique_ptr<Presenter> {
    if (whyNot != nullptr) *whyNot = why;
    return nullptr;
  };
  if (isatty(STDOUT_FILENO) != 1) return refuse("standard output is not a terminal");
  if (isatty(STDIN_FILENO) != 1) return refuse("standard input is not a terminal");
  // A run started in the background (kavro job.ini &) would be stopped by the terminal the
  // moment it set the terminal up or read a key.
  if (tcgetpgrp(STDIN_FILENO) != getpgrp()) return refuse("it runs in the background of its terminal");
  const char* termName = std::getenv("TERM");
  if (termName == nullptr || termName[0] == '\0' || std::strcmp(termName, "dumb") == 0) {
    return refuse("TERM names no terminal that can place the cursor");
  }
  // The terminal's own character set decides how text is shown: UTF-8 text as it stands in a
  // UTF-8 terminal, escaped elsewhere.
  std::setlocale(LC_CTYPE, "");
  term::SetUtf8Screen(std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0);
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) return refuse("the terminal type is unknown (TERM)");
  set_term(screen);
  if (tigetstr(const_cast<char*>("cup")) == nullptr) {
    endwin();
    delscreen(screen);
    return refuse("the terminal cannot place the cursor");
  }
  cursesActive = true;
  InstallRestorers();
  cbreak();  // keys at once; Ctrl+C still interrupts, and the pump makes that a cancel
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(25);
  mousemask(BUTTON1_CLICKED | BUTTON1_RELEASED, nullptr);
  curs_set(0);
  return std::make_unique<TerminalPresenter>(screen);
}

}  // namespace plat

// What the program finds in this presenter's module (platform/present/modules.cpp): the
// presenter, or nullptr and why not.
extern "C" plat::Presenter* KavroMakeTerminalPresenter(std::string* whyNot) { return plat::MakeTerminalPresenter(whyNot).release(); }
