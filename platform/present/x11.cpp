// The X11 presenter: real FLTK windows for the frame with its transfer dialog, the password
// prompt and the message boxes, driven from the pump without ever blocking inside FLTK.
#include <FL/Fl.H>
#include <FL/Fl_Pixmap.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "platform/present/figures.h"
#include "platform/plat.h"
#include "platform/present/presenter.h"
#include "platform/present/routing.h"
#include "platform/present/x11_widgets.h"

namespace plat {
namespace {

using x11::FONT;
using x11::FONT_SIZE;

constexpr int64_t PAINT_GAP_MS = 33;  // at most about 30 pictures a second

struct ControlView {
  HWND hwnd = 0;
  Fl_Widget* widget = nullptr;  // owned by its window
  x11::StaticText* text = nullptr;  // set for static texts, whose text follows the table
  bool visible = true;
  bool enabled = true;
};

// One visible top-level window of the table and the FLTK window that shows it.
struct TopView {
  HWND hwnd = 0;
  x11::TopWindow* window = nullptr;
  std::map<HWND, std::vector<ControlView>> dialogs;  // the dialogs it shows and their controls
  std::string title;
  int w = 0, h = 0;
  bool minimized = false;
  x11::StaticText* figures = nullptr;  // the transfer's figures, under the dialog; owned by the window
};

struct BoxView {
  BoxRequest* box = nullptr;
  x11::TopWindow* window = nullptr;
};

// ---- Losing the display ----------------------------------------------------------------------

// Xlib ends the process when the X server goes away (it stopped, the session closed), which
// would leave the run without its exit code. Instead the display is given up and the run is
// ended the way a closed terminal ends it: with SIGHUP, which the pump makes the cancel command.
std::atomic<bool> displayLost{false};

int OnDisplayLost(Display*) {
  displayLost = true;
  return 0;
}

void InsteadOfExit(Display*, void*) {
  static bool told = false;
  if (told) return;
  told = true;
  SayOnStderr(Priority::Warning, "kavro: the X display went away; ending the run");
  kill(getpid(), SIGHUP);
}

bool IsEnterSpaceOrEscape(int key) {
  return key == FL_Enter || key == FL_KP_Enter || key == ' ' || key == FL_Escape;
}

class X11Presenter final : public Presenter {
 public:
  X11Presenter();
  ~X11Presenter() override { Shutdown(); }

  const char* Name() const override { return "x11"; }
  int BaseUnitX() const override { return baseX_; }
  int BaseUnitY() const override { return baseY_; }
  int SystemMetric(int index) const override;
  void WindowChanged(HWND) override { dirty_ = true; }

  void OpenBox(BoxRequest& box) override;
  void CloseBox(BoxRequest& box) override;
  bool OpenModal(HWND dialog) override {
    if (Gone()) return false;  // it could not be seen
    modals_.push_back(dialog);
    dirty_ = true;
    return true;
  }
  void CloseModal(HWND dialog) override;

  int InputFd() const override { return fl_display != nullptr && !Gone() ? ConnectionNumber(fl_display) : -1; }
  void OnInput() override {
    if (Gone()) return;
    Fl::check();
  }
  int64_t NextPaintMs() const override;
  void Paint(int64_t nowMs) override;
  void Shutdown() override;

 private:
  bool Dirty() const { return dirty_ || WindowGeneration() != paintedGeneration_ || FiguresDue(); }
  bool FiguresDue() const { return meter_.NextLookMs() >= 0 && nowMs_ >= meter_.NextLookMs(); }
  void UpdateFigures(TopView& view);
  // Shut down, or the display is lost: nothing may touch FLTK or Xlib any more.
  bool Gone() const { return down_ || displayLost; }
  // As the window table converts them, so controls land inside the rectangles it reports.
  int PxX(int units) const { return units * baseX_ / 4; }
  int PxY(int units) const { return units * baseY_ / 8; }
  void Sync();
  void Create(TopView& view, const WindowData& w);
  void Update(TopView& view, const WindowData& w);
  void SyncDialogs(TopView& view, const WindowData& frame);
  std::vector<ControlView> BuildControls(const WindowData& dialog, int ox, int oy);
  void UpdateControls(std::vector<ControlView>& controls);
  void Destroy(TopView& view);
  bool Key(HWND hwnd);
  bool BoxKey(BoxRequest* box);
  void Answer(BoxRequest* box);
  void MakeTransient(Fl_Window* window, HWND owner);
  void GiveFocus();
  // The window that shows the transfer dialog (the first frame shown), nullptr when none is.
  Fl_Window* Frame() const;
  // The screen row where the first push button of the frame's dialogs (Cancel) begins, -1 when
  // there is none.
  int ButtonsTop(const Fl_Window* frame) const;
  // Places a window centred on another (on the screen when that is nullptr), kept on the screen.
  static void CentreOn(Fl_Window* window, const Fl_Window* over);

  int baseX_ = 7, baseY_ = 16;
  std::map<HWND, TopView> tops_;
  std::vector<BoxView> boxes_;
  std::vector<HWND> modals_;
  HWND focusWanted_ = 0;  // a prompt whose field takes the keyboard once its window is mapped
  RateMeter meter_;       // the transfer's rate and time left, looked at as the windows follow the table
  int64_t nowMs_ = 0;     // the pump time of the paint under way, or of the last
  Fl_RGB_Image* icon_ = nullptr;
  bool dirty_ = true;
  bool down_ = false;
  uint64_t paintedGeneration_ = 0;
  int64_t lastPaintMs_ = INT64_MIN / 2;
};

const char* const* IconXpm() {
  static const char* const empty[] = {"1 1 1 1", "  c None", " "};
  for (HWND top : TopLevelWindows()) {
    const WindowData* w = GetWindowData(top);
    const IconResource* icon = w != nullptr ? GetIconResource(w->icon) : nullptr;
    if (icon != nullptr) return icon->xpm;
  }
  return empty;
}

// The dialog font's average character: Windows took the mean width of the 52 letters,
// rounded, and the font's full height.
X11Presenter::X11Presenter() {
  fl_font(FONT, FONT_SIZE);
  double letters = fl_width("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  baseX_ = std::max(1, (static_cast<int>(letters / 26.0) + 1) / 2);
  baseY_ = std::max(1, fl_height());
}

int X11Presenter::SystemMetric(int index) const {
  switch (index) {
    case SM_CXSCREEN:
      return Fl::w();
    case SM_CYSCREEN:
      return Fl::h();
    case SM_CYCAPTION:
    case SM_CYMENU:
      return baseY_ + 4;  // one line of the font and its edges
    default:
      return Presenter::SystemMetric(index);
  }
}

int64_t X11Presenter::NextPaintMs() const {
  if (Gone()) return -1;
  // Events Xlib has already read off the connection leave its descriptor quiet: take them now.
  if (XEventsQueued(fl_display, QueuedAlready) > 0) return GetClock().NowMs();
  int64_t next = std::max<int64_t>(0, lastPaintMs_ + PAINT_GAP_MS);  // -1 and below mean "none"
  if (Dirty() || focusWanted_ != 0) return next;
  // A transfer's rate is looked at again after a while, even when nothing else changes.
  int64_t figures = meter_.NextLookMs();
  return figures < 0 ? -1 : std::max(next, figures);
}

void X11Presenter::Paint(int64_t nowMs) {
  if (Gone()) return;
  nowMs_ = nowMs;
  if (XEventsQueued(fl_display, QueuedAlready) > 0) Fl::check();
  if ((Dirty() || focusWanted_ != 0) && nowMs >= lastPaintMs_ + PAINT_GAP_MS) {
    Sync();
    GiveFocus();
    lastPaintMs_ = nowMs;
  }
  Fl::flush();
}

// A prompt opens with the keyboard in its field, as the dialog manager put the focus there:
// once the window manager (or the server) has mapped it, it takes the input focus.
void X11Presenter::GiveFocus() {
  if (focusWanted_ == 0) return;
  auto view = tops_.find(focusWanted_);
  HWND field = route::FocusInside(focusWanted_);
  const WindowData* f = field != 0 ? GetWindowData(field) : nullptr;
  if (view == tops_.end() || f == nullptr || f->kind != ControlKind::Edit) {
    focusWanted_ = 0;  // gone, or the focus is elsewhere: nothing to give
    return;
  }
  Fl_Window* window = view->second.window;
  XWindowAttributes attributes{};
  if (!window->shown() || XGetWindowAttributes(fl_display, fl_xid(window), &attributes) == 0 ||
      attributes.map_state != IsViewable) {
    return;  // not mapped yet: the next paint looks again
  }
  XSetInputFocus(fl_display, fl_xid(window), RevertToParent, CurrentTime);
  for (ControlView& c : view->second.dialogs[focusWanted_]) {
    if (c.hwnd == field) Fl::focus(c.widget);
  }
  focusWanted_ = 0;
}

void X11Presenter::Shutdown() {
  if (Gone()) {
    // The icon was only ever handed to windows, which copy it, and never drawn itself, so
    // it holds no resource of the lost display and can go.
    delete icon_;
    icon_ = nullptr;
    down_ = true;
    return;
  }
  Sync();  // the final texts
  Fl::flush();
  for (BoxView& b : boxes_) {
    b.window->hide();
    delete b.window;
  }
  boxes_.clear();
  for (auto& [hwnd, view] : tops_) {
    view.window->hide();
    delete view.window;
  }
  tops_.clear();
  delete icon_;
  icon_ = nullptr;
  Fl::flush();
  XSync(fl_display, False);
  down_ = true;
}

// ---- Following the window table ------------------------------------------------------------

void X11Presenter::Sync() {
  std::set<HWND> shown;
  for (HWND h : TopLevelWindows()) {
    const WindowData* w = GetWindowData(h);
    if (w == nullptr || !w->visible) continue;
    shown.insert(h);
    TopView& view = tops_[h];
    if (view.window == nullptr) Create(view, *w);
    Update(view, *w);
  }
  for (auto it = tops_.begin(); it != tops_.end();) {
    if (shown.count(it->first) == 0) {
      Destroy(it->second);
      it = tops_.erase(it);
    } else {
      ++it;
    }
  }
  paintedGeneration_ = WindowGeneration();
  dirty_ = false;
}

void X11Presenter::Create(TopView& view, const WindowData& w) {
  view.hwnd = w.hwnd;
  HWND hwnd = w.hwnd;
  bool isDialog = w.dialog != nullptr;
  // A dialog's template size is its client area; a frame's rectangle is what the program made it.
  view.w = std::max(1, isDialog ? PxX(w.dlu.right - w.dlu.left) : w.rect.right - w.rect.left);
  view.h = std::max(1, isDialog ? PxY(w.dlu.bottom - w.dlu.top) : w.rect.bottom - w.rect.top);
  Fl_Group::current(nullptr);
  auto onKey = [this, hwnd] { return Key(hwnd); };
  std::function<void()> onClose;
  if (!isDialog) onClose = [hwnd] { CloseByUser(hwnd); };  // a prompt's close box does nothing
  view.window = new x11::TopWindow(view.w, view.h, onKey, onClose);
  view.window->end();
  view.title = w.text;
  view.window->copy_label(view.title.c_str());
  view.window->size_range(view.w, view.h, view.w, view.h);  // no sizing border, no maximise
  if (isDialog) {
    view.dialogs[hwnd] = BuildControls(w, 0, 0);
    for (ControlView& c : view.dialogs[hwnd]) view.window->add(c.widget);
    auto ownerView = tops_.find(w.owner);
    if (GetWindowData(w.owner) != nullptr && ownerView != tops_.end()) {
      // Centred on its owner (the frame with the transfer dialog), kept on the screen.
      CentreOn(view.window, ownerView->second.window);
    }
    if (w.modal) view.window->set_modal();
    focusWanted_ = hwnd;
  } else {
    if (icon_ == nullptr) {
      Fl_Pixmap pixmap(IconXpm());
      icon_ = new Fl_RGB_Image(&pixmap, FL_WHITE);
    }
    view.window->icon(icon_);
    view.window->xclass("KAVRO");
  }
  view.window->show();
  if (isDialog) MakeTransient(view.window, w.owner);
}

Fl_Window* X11Presenter::Frame() const {
  for (HWND top : TopLevelWindows()) {
    const WindowData* w = GetWindowData(top);
    auto view = tops_.find(top);
    if (w != nullptr && w->dialog == nullptr && view != tops_.end() && view->second.window->shown()) {
      return view->second.window;
    }
  }
  return nullptr;
}

int X11Presenter::ButtonsTop(const Fl_Window* frame) const {
  int top = -1;
  for (const auto& [hwnd, view] : tops_) {
    if (view.window != frame) continue;
    for (const auto& [dialog, controls] : view.dialogs) {
      const WindowData* d = GetWindowData(dialog);
      for (const ControlView& c : controls) {
        const WindowData* w = GetWindowData(c.hwnd);
        if (d == nullptr || w == nullptr || !w->visible || w->kind != ControlKind::Button) continue;
        int y = frame->y() + PxY(d->dlu.top) + PxY(w->dlu.top);
        top = top < 0 ? y : std::min(top, y);
      }
    }
  }
  return top;
}

void X11Presenter::CentreOn(Fl_Window* window, const Fl_Window* over) {
  int ox = 0, oy = 0, ow = Fl::w(), oh = Fl::h();
  if (over != nullptr) {
    ox = over->x();
    oy = over->y();
    ow = over->w();
    oh = over->h();
  }
  int x = ox + (ow - window->w()) / 2, y = oy + (oh - window->h()) / 2;
  window->position(std::max(0, std::min(x, Fl::w() - window->w())), std::max(0, std::min(y, Fl::h() - window->h())));
}

void X11Presenter::MakeTransient(Fl_Window* window, HWND owner) {
  auto ownerView = tops_.find(owner);
  if (ownerView == tops_.end() || !window->shown() || !ownerView->second.window->shown()) return;
  XSetTransientForHint(fl_display, fl_xid(window), fl_xid(ownerView->second.window));
}

void X11Presenter::Update(TopView& view, const WindowData& w) {
  if (w.text != view.title) {
    view.title = w.text;
    view.window->copy_label(view.title.c_str());
  }
  if (w.dialog == nullptr) {
    int width = std::max(1, w.rect.right - w.rect.left), height = std::max(1, w.rect.bottom - w.rect.top);
    if (width != view.w || height != view.h) {
      view.w = width;
      view.h = height;
      view.window->size_range(width, height, width, height);
      view.window->size(width, height);
    }
    SyncDialogs(view, w);
    UpdateFigures(view);
  }
  for (auto& [dialog, controls] : view.dialogs) UpdateControls(controls);
  if (w.minimized && !view.minimized) view.window->iconize();
  if (!w.minimized && view.minimized) view.window->show();
  view.minimized = w.minimized;
}

// The frame shows its visible child dialogs at their places in its client area.
void X11Presenter::SyncDialogs(TopView& view, const WindowData& frame) {
  std::set<HWND> shown;
  for (HWND child : frame.children) {
    const WindowData* d = GetWindowData(child);
    if (d == nullptr || !d->visible || d->dialog == nullptr) continue;
    shown.insert(child);
    if (view.dialogs.count(child) == 0) {
      view.dialogs[child] = BuildControls(*d, PxX(d->dlu.left), PxY(d->dlu.top));
      for (ControlView& c : view.dialogs[child]) view.window->add(c.widget);
      view.window->redraw();
    }
  }
  for (auto it = view.dialogs.begin(); it != view.dialogs.end();) {
    if (shown.count(it->first) == 0) {
      for (ControlView& c : it->second) {
        view.window->remove(c.widget);
        Fl::delete_widget(c.widget);
      }
      view.window->redraw();
      it = view.dialogs.erase(it);
    } else {
      ++it;
    }
  }
}

// The transfer's figures, centred on a line of their own under the lowest control of the dialog
// that holds the count, in the room the frame has below it; the first form that fits.
void X11Presenter::UpdateFigures(TopView& view) {
  HWND control = FiguresControl();
  const WindowData* count = control != 0 ? GetWindowData(control) : nullptr;
  const WindowData* dialog = count != nullptr && view.dialogs.count(count->parent) != 0 ? GetWindowData(count->parent) : nullptr;
  if (dialog == nullptr) {
    if (view.figures != nullptr) view.figures->hide();
    return;
  }
  meter_.Look(CurrentFigures(), nowMs_);
  int lowest = 0;
  for (HWND h : dialog->children) {
    const WindowData* c = GetWindowData(h);
    if (c != nullptr && c->visible) lowest = std::max(lowest, static_cast<int>(c->dlu.bottom));
  }
  int margin = baseX_ * 2, top = PxY(dialog->dlu.top) + PxY(lowest) + 2, width = view.w - 2 * margin;
  if (top + baseY_ > view.h || width <= 0) return;  // no room under the dialog
  if (view.figures == nullptr) {
    Fl_Group::current(nullptr);
    view.figures = new x11::StaticText(margin, top, width, baseY_, false);
    view.figures->Centred(true);
    view.window->add(view.figures);
  }
  fl_font(FONT, FONT_SIZE);
  std::string shown;
  for (const std::string& form : meter_.Forms()) {
    std::string visible = route::VisibleText(form, true);
    if (fl_width(visible.c_str()) <= width) {
      shown = visible;
      break;
    }
  }
  view.figures->Text(shown);
  view.figures->show();
}

std::vector<ControlView> X11Presenter::BuildControls(const WindowData& dialog, int ox, int oy) {
  std::vector<ControlView> controls;
  Fl_Group* saved = Fl_Group::current();
  Fl_Group::current(nullptr);
  HWND dialogHwnd = dialog.hwnd;
  for (HWND h : dialog.children) {
    const WindowData* c = GetWindowData(h);
    if (c == nullptr) continue;
    int x = ox + PxX(c->dlu.left), y = oy + PxY(c->dlu.top);
    int w = std::max(1, PxX(c->dlu.right - c->dlu.left)), ht = std::max(1, PxY(c->dlu.bottom - c->dlu.top));
    ControlView view;
    view.hwnd = h;
    switch (c->kind) {
      case ControlKind::Static:
        view.text = new x11::StaticText(x, y, w, ht, false);
        view.text->Text(route::VisibleText(c->text, true));
        view.text->Bar(c->progressBar);
        view.widget = view.text;
        break;
      case ControlKind::GroupBox:
        view.widget = new x11::GroupFrame(x, y, w, ht, route::VisibleText(c->text, true));
        break;
      case ControlKind::Button: {
        auto* button = new x11::PushButton(x, y, w, ht, c->text, (c->style & 0x0F) == BS_DEFPUSHBUTTON);
        int id = c->controlId;
        button->OnPress([dialogHwnd, id] { ClickButton(dialogHwnd, id); });
        view.widget = button;
        break;
      }
      case ControlKind::Edit: {
        int id = c->controlId;
        auto* input = new x11::SecretField(x, y, w, ht, [dialogHwnd, id](const char* text) {
          SetTextFromUser(dialogHwnd, id, text);
        });
        input->textfont(FONT);
        input->textsize(FONT_SIZE);
        input->box(FL_DOWN_BOX);
        // The field takes what its visible width holds, as an edit without auto-scroll did.
        fl_font(FONT, FONT_SIZE);
        double mark = std::max(fl_width("*"), fl_width("\xE2\x80\xA2"));
        int room = w - 2 * Fl::box_dx(FL_DOWN_BOX) - 6;
        input->maximum_size(static_cast<int>(route::PasswordLimit(static_cast<int>(room / std::max(mark, 1.0)))));
        view.widget = input;
        break;
      }
    }
    controls.push_back(view);
  }
  Fl_Group::current(saved);
  return controls;
}

void X11Presenter::UpdateControls(std::vector<ControlView>& controls) {
  for (ControlView& c : controls) {
    const WindowData* w = GetWindowData(c.hwnd);
    if (w == nullptr) continue;
    if (c.text != nullptr) {
      c.text->Text(route::VisibleText(w->text, true));
      c.text->Bar(w->progressBar);
    }
    if (w->visible != c.visible) {
      c.visible = w->visible;
      c.visible ? c.widget->show() : c.widget->hide();
    }
    if (w->enabled != c.enabled) {
      c.enabled = w->enabled;
      c.enabled ? c.widget->activate() : c.widget->deactivate();
    }
  }
}

void X11Presenter::Destroy(TopView& view) {
  view.window->hide();
  Fl::delete_widget(view.window);
  view.window = nullptr;
}

void X11Presenter::CloseModal(HWND dialog) {
  modals_.erase(std::remove(modals_.begin(), modals_.end(), dialog), modals_.end());
  auto it = tops_.find(dialog);
  if (it != tops_.end() && !Gone()) {
    for (auto& [hwnd, controls] : it->second.dialogs) {
      for (ControlView& c : controls) {
        if (auto* field = dynamic_cast<x11::SecretField*>(c.widget)) field->Forget();  // a password
      }
    }
    Destroy(it->second);
    tops_.erase(it);
  }
  dirty_ = true;
}

// ---- Keys -----------------------------------------------------------------------------------

// Keys become the dialog manager's keys, addressed to the focus window of the dialog that
// takes input, so Enter, Esc, Space and the Cancel button's C mean what the program says.
bool X11Presenter::Key(HWND) {
  int key = Fl::event_key();
  HWND dialog = route::ActiveDialog(modals_);
  HWND focus = route::FocusInside(dialog);
  HWND target = focus != 0 ? focus : dialog;
  if (key == FL_Enter || key == FL_KP_Enter) {
    PostKey(target, VK_RETURN);
    return true;
  }
  if (key == FL_Escape) {
    PostKey(target, VK_ESCAPE);
    return true;
  }
  if (key == FL_Tab) {
    PostKey(target, VK_TAB);
    return true;
  }
  // A key the password field did not take (it is full) goes nowhere else.
  if (dynamic_cast<Fl_Input*>(Fl::focus()) != nullptr) return Fl::event() == FL_KEYBOARD;
  if (key == ' ') {
    PostKey(target, VK_SPACE);
    return true;
  }
  const char* text = Fl::event_text();
  // A letter alone or with Alt, as a mnemonic was pressed then; Ctrl combinations are not letters.
  if (Fl::event_length() == 1 && text[0] > 0x20 && text[0] < 0x7F && (Fl::event_state() & FL_CTRL) == 0) {
    PostChar(target, text[0]);
    return true;
  }
  return false;
}

// ---- Message boxes --------------------------------------------------------------------------

void X11Presenter::OpenBox(BoxRequest& request) {
  if (Gone()) {
    request.Answer(IDOK);  // nobody can see it
    return;
  }
  Sync();  // the dialog behind the box shows what led to it
  BoxRequest* box = &request;
  fl_font(FONT, FONT_SIZE);
  // Line ends are line breaks; everything else that could steer the display is escaped. The
  // program's words about the box stand under its text, after an empty line.
  std::vector<std::string> lines = BoxLines(box->text);
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += route::VisibleText(lines[i], true);
  }
  if (!box->context.empty()) text += "\n\n" + route::VisibleText(box->context, true);
  int margin = baseX_ * 2;
  // As wide as the text wants, and no wider than the transfer dialog (or half the screen):
  // longer lines are broken at their spaces.
  Fl_Window* frame = Frame();
  int widest = frame != nullptr ? std::max(120, frame->w() - 2 * margin) : Fl::w() / 2;
  int textW = 0, textH = 0;
  fl_measure(text.c_str(), textW, textH, 0);
  int titleW = static_cast<int>(fl_width(box->title.c_str())) + 60;  // beside the window manager's buttons
  textW = std::min(std::max({textW, 120, titleW}), widest);
  textH = 0;
  fl_measure(text.c_str(), textW, textH, 0);
  int buttonW = PxX(50), buttonH = PxY(14);
  int w = textW + 2 * margin, h = margin + textH + margin + buttonH + margin;
  Fl_Group::current(nullptr);
  auto* window = new x11::TopWindow(w, h, [this, box] { return BoxKey(box); }, [this, box] { Answer(box); });
  auto* label = new x11::StaticText(margin, margin, textW, textH, true);
  label->Text(text);
  auto* ok = new x11::PushButton((w - buttonW) / 2, h - margin - buttonH, buttonW, buttonH, "OK", true);
  ok->OnPress([this, box] { Answer(box); });
  window->end();
  window->copy_label(route::VisibleText(box->title, true).c_str());
  window->size_range(w, h, w, h);
  CentreOn(window, frame);
  // A box leaves the dialog's Cancel in sight where it fits above it: the run can still be
  // cancelled from the dialog while the box waits.
  int buttons = frame != nullptr ? ButtonsTop(frame) : -1;
  if (buttons >= 0 && window->y() + h > buttons && buttons - h - 2 >= std::max(0, frame->y())) {
    window->position(window->x(), buttons - h - 2);
  }
  // A box with an owner holds that owner until it is answered; one without holds nothing,
  // unless a modal window is open already: that would keep the person from reaching the box.
  if (box->owner != 0 || Fl::modal() != nullptr) window->set_modal();
  window->show();
  HWND owner = box->owner;
  while (owner != 0 && tops_.count(owner) == 0) {  // a control or child dialog: its top window
    const WindowData* d = GetWindowData(owner);
    owner = d != nullptr ? d->parent : 0;
  }
  if (owner != 0) MakeTransient(window, owner);
  boxes_.push_back({box, window});
  Fl::flush();
}

bool X11Presenter::BoxKey(BoxRequest* box) {
  if (Fl::event() != FL_KEYBOARD && Fl::event() != FL_SHORTCUT) return false;
  if (!IsEnterSpaceOrEscape(Fl::event_key())) return false;
  Answer(box);
  return true;
}

void X11Presenter::Answer(BoxRequest* box) {
  auto it = std::find_if(boxes_.begin(), boxes_.end(), [box](const BoxView& b) { return b.box == box; });
  if (it == boxes_.end()) return;
  it->window->hide();
  Fl::delete_widget(it->window);  // this may run inside the window's own callback
  boxes_.erase(it);
  box->Answer(IDOK);
}

void X11Presenter::CloseBox(BoxRequest& box) {
  auto it = std::find_if(boxes_.begin(), boxes_.end(), [&box](const BoxView& b) { return b.box == &box; });
  if (it == boxes_.end()) return;
  if (!Gone()) {
    it->window->hide();
    Fl::delete_widget(it->window);
  }
  boxes_.erase(it);
}

}  // namespace

std::unique_ptr<Presenter> MakeX11Presenter(std::string* whyNot) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || name[0] == '\0') {
    if (whyNot != nullptr) *whyNot = "DISPLAY is not set";
    return nullptr;
  }
  // Opened here first: FLTK's own opening ends the process when the display is not there.
  Display* display = XOpenDisplay(name);
  if (display == nullptr) {
    if (whyNot != nullptr) *whyNot = std::string("cannot open display ") + name;
    return nullptr;
  }
  fl_open_display(display);
  XSetIOErrorHandler(OnDisplayLost);  // after FLTK's own, which it replaces
  XSetIOErrorExitHandler(display, InsteadOfExit, nullptr);
  Fl::scheme("none");
  return std::make_unique<X11Presenter>();
}

}  // namespace plat

// What the program finds in this presenter's module (platform/present/modules.cpp): the
// presenter, or nullptr and why not.
extern "C" plat::Presenter* KavroMakeX11Presenter(std::string* whyNot) { return plat::MakeX11Presenter(whyNot).release(); }
