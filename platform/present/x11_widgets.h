// The few FLTK widgets the X11 presenter builds windows from, drawn the way a dialog of the
// program's age looked: static texts, group boxes, push buttons, and a window that hands
// its keys and its close box to the presenter.
#pragma once

#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/Fl_Widget.H>

#include <functional>
#include <string>

namespace plat::x11 {

constexpr Fl_Font FONT = FL_HELVETICA;
constexpr Fl_Fontsize FONT_SIZE = 13;

// A top-level window whose keys and window-manager close go to the presenter first.
class TopWindow : public Fl_Double_Window {
 public:
  // onKey returns true when it used the key; onClose runs for the close box and Alt+F4.
  TopWindow(int w, int h, std::function<bool()> onKey, std::function<void()> onClose);
  int handle(int event) override;

 private:
  static void CloseBox(Fl_Widget* w, void*);
  std::function<bool()> onKey_;
  std::function<void()> onClose_;
};

// Text drawn as it stands: no '@' symbols, no '&' marks. A text of one line that does not fit
// is shortened in the middle; a wrapping text breaks at its line ends and at spaces. A bar
// text ("N%") also fills its rectangle as far as the percentage goes.
class StaticText : public Fl_Widget {
 public:
  StaticText(int x, int y, int w, int h, bool wrap);
  void Text(const std::string& text);  // redraws only when the text changed
  const std::string& Text() const { return text_; }
  void Bar(bool bar);
  void Centred(bool centred) { centred_ = centred; }  // one line, centred in the rectangle
  void draw() override;

 private:
  std::string text_;
  bool wrap_;
  bool bar_ = false;
  bool centred_ = false;
};

// A group box: an etched frame with its title set into the top edge.
class GroupFrame : public Fl_Widget {
 public:
  GroupFrame(int x, int y, int w, int h, const std::string& title);
  void draw() override;

 private:
  std::string title_;
};

// A push button that answers the mouse only: its keys (Enter, Space, its mnemonic) are the
// dialog manager's to decide, so they never reach it here. "&Cancel" shows C underlined.
class PushButton : public Fl_Button {
 public:
  PushButton(int x, int y, int w, int h, const std::string& text, bool isDefault);
  // What a press does; kept by the button, so it goes with the button.
  void OnPress(std::function<void()> action) { onPress_ = std::move(action); }
  int handle(int event) override;
  void draw() override;

 private:
  static void Pressed(Fl_Widget* w, void*);
  std::string label_;
  bool isDefault_;
  std::function<void()> onPress_;
};

// A masked text field that hands every change to its owner. What is typed is a password, and
// FLTK keeps it in storage of its own: made here once, before anything is typed, with room for
// more than the field takes (FLTK would move a text that outgrew it and free the old storage
// as it was), and wiped by Forget and when the field goes.
class SecretField : public Fl_Secret_Input {
 public:
  SecretField(int x, int y, int w, int h, std::function<void(const char*)> onChange);
  ~SecretField() override;
  // The prompt is closing: the text is wiped, and so is what FLTK's undo kept of characters
  // deleted from it. The field tells its owner nothing more.
  void Forget();

 private:
  static constexpr int ROOM = 64;  // more than any password field takes (maximum_size)
  static void Changed(Fl_Widget* w, void*);
  void WipeStorage();
  std::function<void(const char*)> onChange_;
  char* storage_ = nullptr;  // FLTK's buffer for the text, ROOM + 1 bytes
};

}  // namespace plat::x11
