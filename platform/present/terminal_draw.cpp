// Draws the window table in character cells with ncurses: the frame, its transfer dialog, a
// modal prompt over it and the message boxes on top.
#include <curses.h>

#include <algorithm>
#include <cwchar>

#include "platform/present/routing.h"
#include "platform/present/terminal_draw.h"

namespace plat::term {
namespace {

constexpr const char* DIALOG_CLASS = "#32770";

bool utf8Screen = false;

std::string Safe(const std::string& text) { return route::VisibleText(text, utf8Screen); }

// The bytes of the character that starts at i (1 outside UTF-8), and the cells it takes.
size_t CharAt(const std::string& s, size_t i, int* cells) {
  *cells = 1;
  if (!utf8Screen || static_cast<unsigned char>(s[i]) < 0x80) return 1;
  std::mbstate_t state{};
  wchar_t wide = 0;
  size_t n = std::mbrtowc(&wide, s.data() + i, s.size() - i, &state);
  if (n == 0 || n > s.size() - i) return 1;
  int width = wcwidth(wide);
  *cells = width < 0 ? 1 : width;
  return n;
}

// The cells a shown text takes.
int Columns(const std::string& s) {
  int total = 0;
  for (size_t i = 0; i < s.size();) {
    int cells = 1;
    i += CharAt(s, i, &cells);
    total += cells;
  }
  return total;
}

// The bytes of the longest start of s that fits the cells, never cutting a character.
size_t PrefixBytes(const std::string& s, int columns) {
  size_t i = 0;
  int used = 0;
  while (i < s.size()) {
    int cells = 1;
    size_t n = CharAt(s, i, &cells);
    if (used + cells > columns) break;
    used += cells;
    i += n;
  }
  return i;
}

bool IsDialog(const WindowData& w) { return w.dialog != nullptr || w.className == DIALOG_CLASS; }

// Writes text at a cell, clipped to a width and to the screen.
void PutText(int row, int col, const std::string& text, int width, attr_t attrs = A_NORMAL) {
  if (row < 0 || row >= LINES || width <= 0) return;
  std::string line = Safe(text);
  if (col < 0) {
    line.erase(0, PrefixBytes(line, -col));
    width += col;
    col = 0;
  }
  int room = std::min(width, COLS - col);
  if (room <= 0) return;
  line.resize(PrefixBytes(line, room));
  attron(attrs);
  mvaddnstr(row, col, line.c_str(), static_cast<int>(line.size()));
  attroff(attrs);
}

void PutChar(int row, int col, chtype ch) {
  if (row >= 0 && row < LINES && col >= 0 && col < COLS) mvaddch(row, col, ch);
}

void Fill(const Area& a) {
  for (int r = a.row; r < a.row + a.rows; ++r) {
    for (int c = a.col; c < a.col + a.cols; ++c) PutChar(r, c, ' ');
  }
}

// A box outline with a title set into its top edge, as a group box or a caption shows it.
void Outline(const Area& a, const std::string& title, attr_t titleAttrs) {
  if (a.rows < 2 || a.cols < 2) return;
  int bottom = a.row + a.rows - 1, right = a.col + a.cols - 1;
  for (int c = a.col + 1; c < right; ++c) {
    PutChar(a.row, c, ACS_HLINE);
    PutChar(bottom, c, ACS_HLINE);
  }
  for (int r = a.row + 1; r < bottom; ++r) {
    PutChar(r, a.col, ACS_VLINE);
    PutChar(r, right, ACS_VLINE);
  }
  PutChar(a.row, a.col, ACS_ULCORNER);
  PutChar(a.row, right, ACS_URCORNER);
  PutChar(bottom, a.col, ACS_LLCORNER);
  PutChar(bottom, right, ACS_LRCORNER);
  if (!title.empty()) PutText(a.row, a.col + 1, " " + title + " ", a.cols - 2, titleAttrs);
}

// "&Cancel" -> "Cancel" and the index of the marked letter (npos when none). "&&" is a '&'.
std::string StripMnemonic(const std::string& text, size_t* marked) {
  std::string out;
  *marked = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != '&' && *marked == std::string::npos) *marked = out.size();
    }
    out += text[i];
  }
  return out;
}

// Splits a line to fit the width, at a space where there is one, never inside a character.
void Wrap(std::string line, size_t width, std::vector<std::string>& out) {
  while (static_cast<size_t>(Columns(line)) > width) {
    size_t fits = PrefixBytes(line, static_cast<int>(width));
    size_t cut = line.rfind(' ', fits);
    if (cut == std::string::npos || cut == 0) cut = fits > 0 ? fits : 1;
    out.push_back(line.substr(0, cut));
    line.erase(0, line[cut] == ' ' ? cut + 1 : cut);
  }
  out.push_back(line);
}

Area ControlArea(const WindowData& c, int originRow, int originCol, const Scale& s) {
  Area a;
  a.row = originRow + s.Row(c.dlu.top);
  a.col = originCol + s.Col(c.dlu.left);
  a.rows = std::max(1, s.Row(c.dlu.bottom) - s.Row(c.dlu.top));
  a.cols = std::max(1, s.Col(c.dlu.right) - s.Col(c.dlu.left));
  return a;
}

// One row in the middle of a control's height: where a button or an edit line sits.
int MiddleRow(const WindowData& c, int originRow, const Scale& s) {
  return originRow + s.Row((c.dlu.top + c.dlu.bottom) / 2);
}

struct Painter {
  const Scene& scene;
  Scale scale;
  std::vector<Target> targets;
  int cursorRow = -1, cursorCol = -1;

  void Button(HWND dialog, const WindowData& c, int originRow, int originCol) {
    size_t marked = 0;
    std::string label = StripMnemonic(c.text, &marked);
    Area a = ControlArea(c, originRow, originCol, scale);
    int width = static_cast<int>(label.size()) + 4;
    int row = MiddleRow(c, originRow, scale);
    int col = a.col + std::max(0, (a.cols - width) / 2);
    bool isDefault = (c.style & 0x0F) == BS_DEFPUSHBUTTON;
    attr_t attrs = scene.focus == c.hwnd ? A_REVERSE : A_NORMAL;
    if (!c.enabled) attrs = A_DIM;
    attr_t edge = attrs | (isDefault ? A_BOLD : A_NORMAL);  // the default button stands out
    PutText(row, col, "[ ", 2, edge);
    PutText(row, col + 2, label, static_cast<int>(label.size()), attrs);
    if (marked != std::string::npos) {
      PutText(row, col + 2 + static_cast<int>(marked), label.substr(marked, 1), 1, attrs | A_UNDERLINE);
    }
    PutText(row, col + 2 + static_cast<int>(label.size()), " ]", 2, edge);
    targets.push_back({{row, col, 1, width}, dialog, c.controlId});
  }

  // The field shows one '*' per character typed, never the characters themselves.
  void Edit(const WindowData& c, int originRow, int originCol) {
    Area a = ControlArea(c, originRow, originCol, scale);
    int row = MiddleRow(c, originRow, scale);
    auto typed = scene.editLengths.find(c.hwnd);
    size_t count = typed != scene.editLengths.end() ? typed->second : 0;
    bool masked = (c.style & ES_PASSWORD) != 0;
    std::string shown = masked ? std::string(count, '*') : Safe(c.text);
    PutText(row, a.col, "[", 1);
    PutText(row, a.col + 1, shown + std::string(static_cast<size_t>(std::max(0, a.cols - 2)), '_'),
            a.cols - 2, A_UNDERLINE);
    PutText(row, a.col + a.cols - 1, "]", 1);
    if (scene.focus == c.hwnd) {
      cursorRow = row;
      cursorCol = a.col + 1 + std::min(static_cast<int>(shown.size()), a.cols - 3);
    }
  }

  void Control(HWND dialog, const WindowData& c, int originRow, int originCol) {
    if (!c.visible) return;
    Area a = ControlArea(c, originRow, originCol, scale);
    switch (c.kind) {
      case ControlKind::GroupBox:
        // The edge sits on the title's line; the band below holds the controls. Bands that
        // touch share no row, but the right edge may take the column the units end in.
        Outline({a.row, a.col, std::max(2, a.rows), a.cols + 1}, c.text, A_NORMAL);
        break;
      case ControlKind::Static:
        PutText(a.row, a.col, c.text, a.cols);
        break;
      case ControlKind::Button:
        Button(dialog, c, originRow, originCol);
        break;
      case ControlKind::Edit:
        Edit(c, originRow, originCol);
        break;
    }
  }

  // Group boxes first, so that a band's edge never covers a text that touches it.
  void Controls(const WindowData& dialog, int originRow, int originCol) {
    for (int pass = 0; pass < 2; ++pass) {
      for (HWND h : dialog.children) {
        const WindowData* c = GetWindowData(h);
        if (c == nullptr) continue;
        bool box = c->kind == ControlKind::GroupBox;
        if ((pass == 0) == box) Control(dialog.hwnd, *c, originRow, originCol);
      }
    }
  }

  Area ClientSize(const WindowData& dialog) const {
    return {0, 0, scale.Rows(dialog.dlu.bottom - dialog.dlu.top), scale.Col(dialog.dlu.right - dialog.dlu.left)};
  }

  // The frame: a box titled with its caption, holding its visible child dialogs.
  Area Frame(const WindowData& frame) {
    std::vector<const WindowData*> dialogs;
    Area inner{1, 1, 0, 0};
    for (HWND h : frame.children) {
      const WindowData* d = GetWindowData(h);
      if (d == nullptr || !d->visible || !IsDialog(*d)) continue;
      dialogs.push_back(d);
      Area size = ClientSize(*d);
      inner.rows = std::max(inner.rows, scale.Row(d->dlu.top) + size.rows);
      inner.cols = std::max(inner.cols, scale.Col(d->dlu.left) + size.cols);
    }
    inner.rows = std::max(inner.rows, 3);
    inner.cols = std::max(inner.cols, static_cast<int>(frame.text.size()) + 6);
    Area outer{0, 0, inner.rows + 2, inner.cols + 2};
    Fill(outer);
    Outline(outer, frame.text, A_BOLD);
    for (const WindowData* d : dialogs) {
      Controls(*d, inner.row + scale.Row(d->dlu.top), inner.col + scale.Col(d->dlu.left));
    }
    return inner;
  }

  // A captioned top-level dialog (the password prompt), placed by its units from its owner's
  // client area and pulled back onto the screen where it would stick out.
  void Popup(const WindowData& dialog, const Area& ownerClient) {
    Area size = ClientSize(dialog);
    Area outer{ownerClient.row + scale.Row(dialog.dlu.top), ownerClient.col + scale.Col(dialog.dlu.left),
               size.rows + 2, size.cols + 2};
    outer.row = std::max(0, std::min(outer.row, LINES - outer.rows));
    outer.col = std::max(0, std::min(outer.col, COLS - outer.cols));
    Fill(outer);
    Outline(outer, dialog.text, A_BOLD);
    Controls(dialog, outer.row + 1, outer.col + 1);
  }

  // A message box in the middle of the screen: title, text lines, OK.
  void Box(const BoxRequest& box, bool topmost) {
    std::vector<std::string> lines;
    std::string text = box.text;
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Wrap(Safe(line), static_cast<size_t>(std::max(10, COLS - 8)), lines);
      start = end + 1;
    }
    int width = Columns(Safe(box.title)) + 6;
    for (const std::string& l : lines) width = std::max(width, Columns(l) + 6);
    width = std::max(width, 16);
    width = std::min(width, std::max(16, COLS - 2));
    Area outer{0, 0, static_cast<int>(lines.size()) + 5, width};
    outer.row = std::max(0, (LINES - outer.rows) / 2);
    outer.col = std::max(0, (COLS - outer.cols) / 2);
    Fill(outer);
    Outline(outer, box.title, A_BOLD);
    for (size_t i = 0; i < lines.size(); ++i) {
      PutText(outer.row + 2 + static_cast<int>(i), outer.col + 3, lines[i], width - 6);
    }
    int okRow = outer.row + outer.rows - 2;
    int okCol = outer.col + (width - 6) / 2;
    PutText(okRow, okCol, "[ OK ]", 6, topmost ? A_REVERSE : A_NORMAL);
    if (topmost) targets.push_back({{okRow, okCol, 1, 6}, 0, IDOK});
  }
};

}  // namespace

void SetUtf8Screen(bool utf8) { utf8Screen = utf8; }

Scale ScaleFor(int screenRows, int screenCols) {
  // 169 x 118 units: 57 x 20 cells at three by six, plus the frame's edge.
  if (screenRows >= 22 && screenCols >= 59) return Scale{3, 6};
  return Scale{4, 8};
}

std::vector<Target> DrawScene(const Scene& scene) {
  Painter p{scene, ScaleFor(LINES, COLS), {}};
  erase();
  Area frameClient{1, 1, 0, 0};
  std::vector<const WindowData*> popups;
  for (HWND h : TopLevelWindows()) {
    const WindowData* w = GetWindowData(h);
    if (w == nullptr || !w->visible) continue;
    if (IsDialog(*w)) {
      popups.push_back(w);
    } else {
      frameClient = p.Frame(*w);
    }
  }
  for (const WindowData* w : popups) p.Popup(*w, frameClient);
  for (size_t i = 0; i < scene.boxes.size(); ++i) p.Box(*scene.boxes[i], i + 1 == scene.boxes.size());
  if (p.cursorRow >= 0 && scene.boxes.empty()) {
    move(p.cursorRow, p.cursorCol);
    curs_set(1);
  } else {
    curs_set(0);
  }
  return p.targets;
}

size_t EditLimit(const WindowData& edit, const Scale& scale) {
  return route::PasswordLimit(scale.Col(edit.dlu.right) - scale.Col(edit.dlu.left) - 2);  // less the brackets
}

}  // namespace plat::term
