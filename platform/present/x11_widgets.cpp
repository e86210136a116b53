// The X11 presenter's widgets: texts, group boxes, buttons and windows, drawn with FLTK.
#include "platform/present/x11_widgets.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cstring>

#include "platform/present/routing.h"

namespace plat::x11 {
namespace {

constexpr Fl_Color FACE = FL_WHITE;  // dialogs of the time were white, their buttons grey
constexpr Fl_Align TEXT_ALIGN = FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_CLIP;
constexpr unsigned BAR_FILL = 0xA8CCF000;   // a pale blue: black text stays readable on it
constexpr unsigned BAR_EDGE = 0x80808000;

bool IsEnterOrEscape(int key) { return key == FL_Enter || key == FL_KP_Enter || key == FL_Escape; }

}  // namespace

TopWindow::TopWindow(int w, int h, std::function<bool()> onKey, std::function<void()> onClose)
    : Fl_Double_Window(w, h), onKey_(std::move(onKey)), onClose_(std::move(onClose)) {
  color(FACE);
  callback(CloseBox);
}

int TopWindow::handle(int event) {
  if ((event == FL_KEYBOARD || event == FL_SHORTCUT) && onKey_ && onKey_()) return 1;
  return Fl_Double_Window::handle(event);
}

// FLTK also calls a window's callback for an unused Escape; only the window manager's close
// (and Alt+F4, which it turns into one) count as closing here.
void TopWindow::CloseBox(Fl_Widget* w, void*) {
  if (Fl::event() == FL_SHORTCUT && IsEnterOrEscape(Fl::event_key())) return;
  auto* window = static_cast<TopWindow*>(w);
  if (window->onClose_) window->onClose_();
}

StaticText::StaticText(int x, int y, int w, int h, bool wrap) : Fl_Widget(x, y, w, h), wrap_(wrap) {
  box(FL_FLAT_BOX);
  color(FACE);
  labelfont(FONT);
  labelsize(FONT_SIZE);
}

void StaticText::Text(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  redraw();
}

void StaticText::Bar(bool bar) {
  if (bar == bar_) return;
  bar_ = bar;
  redraw();
}

void StaticText::draw() {
  draw_box();
  fl_font(FONT, FONT_SIZE);
  int percent = bar_ ? route::BarPercent(text_) : -1;
  if (percent >= 0) {
    int filled = (w() - 2) * std::min(percent, 100) / 100;
    fl_color(static_cast<Fl_Color>(BAR_FILL));
    fl_rectf(x() + 1, y() + 1, filled, h() - 2);
    fl_color(static_cast<Fl_Color>(BAR_EDGE));
    fl_rect(x(), y(), w(), h());
  }
  std::string shown = text_;
  if (!wrap_) {
    shown = route::MiddleEllipsis(text_, w() - (percent >= 0 ? 4 : 0),
                                  [](std::string_view piece) { return fl_width(piece.data(), static_cast<int>(piece.size())); },
                                  "\u2026");
  }
  fl_color(active_r() ? FL_BLACK : FL_INACTIVE_COLOR);
  fl_push_clip(x(), y(), w(), h());
  int inset = percent >= 0 ? 2 : 0;
  Fl_Align align = wrap_ ? (TEXT_ALIGN | FL_ALIGN_WRAP) : TEXT_ALIGN;
  if (centred_) align = FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_CLIP;
  fl_draw(shown.c_str(), x() + inset, y(), w() - inset, h(), align, nullptr, 0);
  fl_pop_clip();
}

GroupFrame::GroupFrame(int x, int y, int w, int h, const std::string& title)
    : Fl_Widget(x, y, w, h), title_(title) {
  box(FL_NO_BOX);
}

void GroupFrame::draw() {
  fl_font(FONT, FONT_SIZE);
  int half = fl_height() / 2;
  fl_draw_box(FL_ENGRAVED_FRAME, x(), y() + half, w(), h() - half, FL_BLACK);
  if (title_.empty()) return;
  int textW = static_cast<int>(fl_width(title_.c_str())) + 4;
  fl_color(FACE);
  fl_rectf(x() + 6, y(), textW, fl_height());
  fl_color(FL_BLACK);
  fl_draw(title_.c_str(), x() + 8, y() + fl_height() - fl_descent());
}

PushButton::PushButton(int x, int y, int w, int h, const std::string& text, bool isDefault)
    : Fl_Button(x, y, w, h), label_(text), isDefault_(isDefault) {
  copy_label(label_.c_str());  // FLTK reads '&' as the underlined mnemonic, as Windows did
  labelfont(FONT);
  labelsize(FONT_SIZE);
  box(FL_UP_BOX);
  down_box(FL_DOWN_BOX);
  color(FL_BACKGROUND_COLOR);
  clear_visible_focus();
  set_flag(SHORTCUT_LABEL);
  callback(Pressed);
}

void PushButton::Pressed(Fl_Widget* w, void*) {
  auto* button = static_cast<PushButton*>(w);
  if (button->onPress_) button->onPress_();
}

SecretField::SecretField(int x, int y, int w, int h, std::function<void(const char*)> onChange)
    : Fl_Secret_Input(x, y, w, h), onChange_(std::move(onChange)) {
  // Setting a text makes FLTK copy it into a buffer of exactly that size; emptying the field
  // again keeps the buffer, which every later edit then works in.
  std::string blank(ROOM, ' ');
  value(blank.data(), ROOM);
  storage_ = const_cast<char*>(value());
  value("", 0);
  when(FL_WHEN_CHANGED);
  callback(Changed);
}

SecretField::~SecretField() { WipeStorage(); }

// While the text never outgrew the room (the field takes fewer characters), FLTK's buffer is
// still where it was made; only then is it wiped here.
void SecretField::WipeStorage() {
  if (storage_ != nullptr && size() <= ROOM && (size() == 0 || value() == storage_)) {
    explicit_bzero(storage_, ROOM + 1);
  }
}

void SecretField::Forget() {
  onChange_ = nullptr;
  when(FL_WHEN_NEVER);
  WipeStorage();
  // FLTK's undo keeps deleted characters in one buffer shared by all fields; a deletion that
  // starts a new undo step copies what it deletes over its beginning. Filler typed and
  // deleted again overwrites more than any password there could be.
  maximum_size(ROOM);
  value("", 0);  // also ends this field's undo step
  std::string filler(ROOM, 'x');
  replace(0, 0, filler.data(), ROOM);
  replace(0, size(), nullptr, 0);
  WipeStorage();
}

void SecretField::Changed(Fl_Widget* w, void*) {
  auto* field = static_cast<SecretField*>(w);
  if (field->onChange_) field->onChange_(field->value());
}

int PushButton::handle(int event) {
  switch (event) {
    case FL_KEYBOARD:
    case FL_SHORTCUT:
    case FL_FOCUS:
      return 0;
    default:
      return Fl_Button::handle(event);
  }
}

// The default button wears a heavier black edge.
void PushButton::draw() {
  Fl_Button::draw();
  if (!isDefault_) return;
  fl_color(FL_BLACK);
  fl_rect(x(), y(), w(), h());
}

}  // namespace plat::x11
