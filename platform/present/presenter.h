// How windows reach a person. A presenter only draws and collects input; what the program
// does is decided by the program. One presenter is active per process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/plat.h"

namespace plat {

// A message box as the presenter sees it; the presenter answers it by calling Answer (at
// once, or later from OnInput/Paint while the pump runs).
struct BoxRequest {
  HWND owner = 0;
  std::string text;
  std::string title;
  UINT style = MB_OK;
  // The program's words beside the box: where in the script it happened and what it means.
  // The box's own text stays as the program gave it; the headless presenter prints these
  // words on the line under it. Empty when the program has none.
  std::string context;
  // How grave the box is, for the journal (headless, when standard error is the journal).
  Priority priority = Priority::Error;
  bool answered = false;
  int result = IDOK;
  void Answer(int r) {
    result = r;
    answered = true;
  }
};

class Presenter {
 public:
  virtual ~Presenter() = default;
  virtual const char* Name() const = 0;

  // Pixels per 4 horizontal and per 8 vertical dialog units (the dialog font's average
  // character cell), and the system metrics the program asks for.
  virtual int BaseUnitX() const { return 8; }
  virtual int BaseUnitY() const { return 16; }
  virtual int SystemMetric(int index) const;

  // Something of this window changed (created, destroyed, shown, text, size, enabled, focus).
  // Store it and draw later: this is called once per data block.
  virtual void WindowChanged(HWND) {}

  // A message box opens. The presenter may answer it at once.
  virtual void OpenBox(BoxRequest& box) = 0;
  // The box is given up before being answered (a signal, or the program is ending).
  virtual void CloseBox(BoxRequest&) {}

  // A modal dialog is shown. false: it cannot be shown here, and DialogBox returns -1.
  virtual bool OpenModal(HWND dialog) = 0;
  virtual void CloseModal(HWND) {}

  // A descriptor the pump waits on for the person's input (-1: none), and what to do when
  // it is readable.
  virtual int InputFd() const { return -1; }
  virtual void OnInput() {}

  // Drawing at a bounded rate: the pump calls Paint when NextPaintMs (pump clock, -1: none
  // wanted) has come, and before it waits.
  virtual int64_t NextPaintMs() const { return -1; }
  virtual void Paint(int64_t) {}

  // A line for the person that is no box and waits for nothing: an error, such as a result that
  // could not be written, or a warning (control characters are shown escaped). Written to
  // standard error at once, unless standard error is the screen the presenter draws on: it is
  // held then, and written once Shutdown has given the screen back.
  virtual void Notice(const std::string& line, Priority priority);

  // The program is ending, normally or not: restore the terminal, close the display.
  virtual void Shutdown() {}
};

// The presenter the platform uses; headless until another is set.
Presenter& GetPresenter();
void SetPresenter(std::unique_ptr<Presenter> presenter);
// The choice for this process: KAVRO_UI=headless|terminal|x11, otherwise x11 when a display is
// reachable, terminal when standard output is a terminal, headless else. An unusable choice
// says so on standard error and falls back to headless.
std::unique_ptr<Presenter> ChoosePresenter();
std::unique_ptr<Presenter> MakeHeadlessPresenter();
// Both return nullptr with a reason when they cannot run here. They are in modules of their
// own (kavro-terminal.so, kavro-x11.so), with their libraries; the program gets them with the
// Load functions, which load the module the first time (a program that links a presenter in
// gets that one).
std::unique_ptr<Presenter> MakeTerminalPresenter(std::string* whyNot);
std::unique_ptr<Presenter> MakeX11Presenter(std::string* whyNot);
std::unique_ptr<Presenter> LoadTerminalPresenter(std::string* whyNot);
std::unique_ptr<Presenter> LoadX11Presenter(std::string* whyNot);

// The lines of a box text: a CR LF pair or a lone LF ends a line, and a line end at the very
// end opens no further line. Other control characters stay, for each presenter to show
// escaped.
std::vector<std::string> BoxLines(const std::string& text);
// VisibleLine, the escaped form of a line for standard error, is declared in plat.h.
// The headless form of a box: "<title>: <first line>", each further line under the first,
// indented to where the text began; control characters escaped. No final line end.
std::string HeadlessBoxText(const std::string& title, const std::string& text);

}  // namespace plat
