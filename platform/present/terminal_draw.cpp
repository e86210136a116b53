// Draws the window table in character cells with ncurses: the frame, its transfer dialog, a
// modal prompt over it and the message boxes on top.
#include <curses.h>

#include <algorithm>
#include <cwchar>
#include <string_view>

#include "platform/present/routing.h"
#include "platform/present/terminal_draw.h"

namespace plat::term {
namespace {

constexpr const char* DIALOG_CLASS = "#32770";

bool utf8Screen = false;

std::string Safe(const std::string& text) { return route::VisibleText(text, utf8Screen); }

// The bytes of the character that starts at i (1 outside UTF-8), and the cells it takes.
size_t CharAt(std::string_view s, size_t i, int* cells) {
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
int Columns(std::string_view s) {
  int total = 0;
  for (size_t i = 0; i < s.size();) {
    int cells = 1;
    i += CharAt(s, i, &cells);
    total += cells;
  }
  return total;
}

// The bytes of the longest start of s that fits the cells, never cutting a character.
size_t PrefixBytes(std::string_view s, int columns) {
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

// Shown text that does not fit its cells, shortened in the middle.
std::string Fit(const std::string& shown, int columns) {
  return route::MiddleEllipsis(shown, columns, [](std::string_view piece) { return Columns(piece); },
                               utf8Screen ? "\u2026" : "...");
}

// Writes shown (already safe) text at a cell, clipped to a width and to the screen.
void PutShown(int row, int col, std::string line, int width, attr_t attrs = A_NORMAL) {
  if (row < 0 || row >= LINES || width <= 0) return;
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

// Writes text at a cell, made safe, clipped to a width and to the screen.
void PutText(int row, int col, const std::string& text, int width, attr_t attrs = A_NORMAL) {
  PutShown(row, col, Safe(text), width, attrs);
}

// A percentage field drawn as a bar of its own cells: the filled part in reverse video, the
// rest underlined, the program's text over it. No bar when the text is no percentage.
void PutBar(int row, int col, const std::string& text, int width) {
  std::string shown = Fit(Safe(text), width);
  int percent = route::BarPercent(text);
  if (percent < 0) {
    PutShown(row, col, shown, width);
    return;
  }
  int filled = (std::min(percent, 100) * width + 50) / 100;
  std::string cells = shown + std::string(static_cast<size_t>(std::max(0, width - Columns(shown))), ' ');
  size_t split = PrefixBytes(cells, filled);
  PutShown(row, col, cells.substr(0, split), filled, A_REVERSE);
  PutShown(row, col + filled, cells.substr(split), width - filled, A_UNDERLINE);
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
  int buttonsRow = -1;  // the row of the frame's dialog buttons, once the frame is drawn

  void Button(HWND dialog, const WindowData& c, int originRow, int originCol) {
    Area a = ControlArea(c, originRow, originCol, scale);
    int col = a.col + std::max(0, (a.cols - ButtonWidth(c)) / 2);
    ButtonAt(dialog, c, MiddleRow(c, originRow, scale), col);
  }

  static int ButtonWidth(const WindowData& c) {
    size_t marked = 0;
    return static_cast<int>(StripMnemonic(c.text, &marked).size()) + 4;
  }

  // "[ Cancel ]" with its letter marked, at a cell; a click target.
  void ButtonAt(HWND dialog, const WindowData& c, int row, int col) {
    size_t marked = 0;
    std::string label = StripMnemonic(c.text, &marked);
    int width = static_cast<int>(label.size()) + 4;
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
    EditAt(c, MiddleRow(c, originRow, scale), a.col, a.cols);
  }

  // "[****____]" in the cells given, the cursor kept there when it has the focus.
  void EditAt(const WindowData& c, int row, int col, int cols) {
    Area a{row, col, 1, cols};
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
        if (c.progressBar) {
          PutBar(a.row, a.col, c.text, a.cols);
        } else {
          PutShown(a.row, a.col, Fit(Safe(c.text), a.cols), a.cols);
        }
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
  // The frame's outline at this scale: its edge around its visible dialogs.
  Area FrameSize(const WindowData& frame) const {
    Area inner{1, 1, 0, 0};
    for (const WindowData* d : DialogsOf(frame)) {
      Area size = ClientSize(*d);
      inner.rows = std::max(inner.rows, scale.Row(d->dlu.top) + size.rows);
      inner.cols = std::max(inner.cols, scale.Col(d->dlu.left) + size.cols);
    }
    inner.rows = std::max(inner.rows, 3);
    inner.cols = std::max(inner.cols, static_cast<int>(frame.text.size()) + 6);
    return inner;
  }

  Area Frame(const WindowData& frame) {
    std::vector<const WindowData*> dialogs = DialogsOf(frame);
    Area inner = FrameSize(frame);
    Area outer{0, 0, inner.rows + 2, inner.cols + 2};
    Fill(outer);
    Outline(outer, frame.text, A_BOLD);
    for (const WindowData* d : dialogs) {
      int originRow = inner.row + scale.Row(d->dlu.top), originCol = inner.col + scale.Col(d->dlu.left);
      Controls(*d, originRow, originCol);
      Figures(*d, originRow, originCol);
      for (HWND h : d->children) {
        const WindowData* c = GetWindowData(h);
        if (c == nullptr || !c->visible || c->kind != ControlKind::Button) continue;
        int row = MiddleRow(*c, originRow, scale);
        buttonsRow = buttonsRow < 0 ? row : std::min(buttonsRow, row);
      }
    }
    return inner;
  }

  // The first of the forms that fits the columns; "" when none does.
  static std::string FittingForm(const std::vector<std::string>& forms, int columns) {
    for (const std::string& form : forms) {
      if (Columns(Safe(form)) <= columns) return Safe(form);
    }
    return "";
  }

  // The transfer's figures on the row under the band that holds the count, centred in its
  // width, where that row is free.
  void Figures(const WindowData& dialog, int originRow, int originCol) {
    if (scene.figures.empty() || scene.figuresControl == 0) return;
    const WindowData* count = GetWindowData(scene.figuresControl);
    if (count == nullptr || count->parent != dialog.hwnd) return;
    const WindowData* band = nullptr;
    for (HWND h : dialog.children) {
      const WindowData* c = GetWindowData(h);
      bool holds = c != nullptr && c->visible && c->kind == ControlKind::GroupBox && c->dlu.left <= count->dlu.left &&
                   c->dlu.top <= count->dlu.top && c->dlu.right >= count->dlu.right && c->dlu.bottom >= count->dlu.bottom;
      if (holds) band = c;
    }
    if (band == nullptr) return;
    Area a = ControlArea(*band, originRow, originCol, scale);
    int row = a.row + std::max(2, a.rows);  // the band's edge is its last row
    for (HWND h : dialog.children) {
      const WindowData* c = GetWindowData(h);
      if (c == nullptr || !c->visible || c == band) continue;
      Area other = ControlArea(*c, originRow, originCol, scale);
      int top = c->kind == ControlKind::Button || c->kind == ControlKind::Edit ? MiddleRow(*c, originRow, scale) : other.row;
      int bottom = c->kind == ControlKind::GroupBox ? other.row + std::max(2, other.rows) - 1 : top;
      if (row >= top && row <= bottom) return;  // taken
    }
    std::string shown = FittingForm(scene.figures, a.cols - 1);
    if (shown.empty()) return;
    PutShown(row, a.col + (a.cols + 1 - Columns(shown)) / 2, shown, Columns(shown));
  }

  // A captioned top-level dialog (the password prompt), centred on its owner (the frame with
  // the transfer dialog) and pulled back onto the screen where it would stick out.
  void Popup(const WindowData& dialog, const Area& over) {
    Area size = ClientSize(dialog);
    Area outer{0, 0, size.rows + 2, size.cols + 2};
    outer.row = over.row + (over.rows - outer.rows) / 2;
    outer.col = over.col + (over.cols - outer.cols) / 2;
    outer.row = std::max(0, std::min(outer.row, LINES - outer.rows));
    outer.col = std::max(0, std::min(outer.col, COLS - outer.cols));
    Fill(outer);
    Outline(outer, dialog.text, A_BOLD);
    Controls(dialog, outer.row + 1, outer.col + 1);
  }

  // ---- The compact form, for a screen smaller than the dialog needs -------------------------

  // The visible controls of a dialog by rows: those that share a top edge (a label and its
  // value, the byte count and the percentage) in one row, left to right; group boxes left out.
  static std::vector<std::vector<const WindowData*>> ControlRows(const WindowData& dialog) {
    std::vector<const WindowData*> controls;
    for (HWND h : dialog.children) {
      const WindowData* c = GetWindowData(h);
      if (c != nullptr && c->visible && c->kind != ControlKind::GroupBox) controls.push_back(c);
    }
    std::stable_sort(controls.begin(), controls.end(), [](const WindowData* a, const WindowData* b) {
      return a->dlu.top != b->dlu.top ? a->dlu.top < b->dlu.top : a->dlu.left < b->dlu.left;
    });
    std::vector<std::vector<const WindowData*>> rows;
    for (const WindowData* c : controls) {
      if (rows.empty() || rows.back().front()->dlu.top != c->dlu.top) rows.emplace_back();
      rows.back().push_back(c);
    }
    return rows;
  }

  // One row of controls on one line: texts that do not fit give way, widest first, shortened
  // in the middle; buttons and fields keep their size; a bar takes the rest of the line.
  void CompactRow(const std::vector<const WindowData*>& controls, int row, int col, int width, bool cancelHint) {
    struct Piece {
      const WindowData* c;
      std::string shown;
      int cells;
    };
    std::vector<Piece> pieces;
    for (const WindowData* c : controls) {
      if (c->kind == ControlKind::Button) {
        pieces.push_back({c, "", ButtonWidth(*c)});
      } else if (c->kind == ControlKind::Edit) {
        pieces.push_back({c, "", std::min(std::max(8, width / 2), 34)});
      } else {
        std::string shown = Safe(c->text);
        pieces.push_back({c, shown, Columns(shown)});
      }
    }
    auto total = [&pieces] {
      int sum = pieces.empty() ? 0 : static_cast<int>(pieces.size()) - 1;
      for (const Piece& p : pieces) sum += p.cells;
      return sum;
    };
    for (int excess = total() - width; excess > 0; excess = total() - width) {
      Piece* widest = nullptr;
      for (Piece& p : pieces) {
        if (p.c->kind == ControlKind::Static && p.cells > 1 && (widest == nullptr || p.cells > widest->cells)) widest = &p;
      }
      if (widest == nullptr) break;
      widest->shown = Fit(widest->shown, std::max(1, widest->cells - excess));
      widest->cells = Columns(widest->shown);
    }
    if (!pieces.empty() && pieces.back().c->progressBar) pieces.back().cells += std::max(0, width - total());
    int x = col;
    for (const Piece& p : pieces) {
      if (p.c->kind == ControlKind::Button) {
        ButtonAt(p.c->parent, *p.c, row, x);
        if (cancelHint && p.c->controlId == IDCANCEL) CancelHint(row, x + p.cells, col + width - x - p.cells);
      } else if (p.c->kind == ControlKind::Edit) {
        EditAt(*p.c, row, x, p.cells);
      } else if (p.c->progressBar) {
        PutBar(row, x, p.c->text, p.cells);
      } else {
        PutShown(row, x, p.shown, p.cells);
      }
      x += p.cells + 1;
    }
  }

  // Which keys press Cancel, beside it, in as many words as there is room for.
  static void CancelHint(int row, int col, int room) {
    for (const char* hint : {"  Enter, Esc or C", "  Esc or C", "  Esc"}) {
      if (Columns(hint) <= room) {
        PutText(row, col, hint, room);
        return;
      }
    }
  }

  // A window as lines inside an outline that takes the whole screen. When the lines do not all
  // fit, the first go (the addresses before the transfer, the status and the buttons).
  void Compact(const WindowData& window, const std::vector<const WindowData*>& dialogs, bool cancelHint) {
    Area outer{0, 0, LINES, COLS};
    Fill(outer);
    Outline(outer, window.text, A_BOLD);
    int width = COLS - 4;
    // A text alone in its row (a sentence, a host name) is wrapped rather than shortened.
    struct Line {
      std::vector<const WindowData*> controls;
      std::string text;
    };
    std::vector<Line> lines;
    size_t figuresAt = std::string::npos;  // the line under the count's, for the figures
    for (const WindowData* d : dialogs) {
      for (auto& row : ControlRows(*d)) {
        const WindowData* only = row.size() == 1 ? row[0] : nullptr;
        std::string shown = only != nullptr ? Safe(only->text) : "";
        bool holdsCount = false;
        for (const WindowData* c : row) holdsCount = holdsCount || (c->hwnd == scene.figuresControl && c->hwnd != 0);
        if (only == nullptr || only->kind != ControlKind::Static || only->progressBar || Columns(shown) <= width) {
          lines.push_back({std::move(row), ""});
        } else {
          std::vector<std::string> parts;
          Wrap(shown, static_cast<size_t>(std::max(1, width)), parts);
          for (std::string& part : parts) lines.push_back({{}, std::move(part)});
        }
        if (holdsCount) figuresAt = lines.size();
      }
    }
    size_t room = static_cast<size_t>(std::max(0, LINES - 2));
    // The figures only where there is room to spare: they take no line from the dialog's own.
    std::string figures = FittingForm(scene.figures, width);
    if (figuresAt <= lines.size() && !figures.empty() && lines.size() < room) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(figuresAt), {{}, figures});
    }
    if (lines.size() > room) lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines.size() - room));
    for (size_t i = 0; i < lines.size(); ++i) {
      int row = 1 + static_cast<int>(i);
      if (lines[i].controls.empty()) {
        PutShown(row, 2, lines[i].text, width);
      } else {
        CompactRow(lines[i].controls, row, 2, width, cancelHint);
      }
    }
  }

  // The visible dialogs a frame holds.
  static std::vector<const WindowData*> DialogsOf(const WindowData& frame) {
    std::vector<const WindowData*> dialogs;
    for (HWND h : frame.children) {
      const WindowData* d = GetWindowData(h);
      if (d != nullptr && d->visible && IsDialog(*d)) dialogs.push_back(d);
    }
    return dialogs;
  }

  // A message box centred on the area given (the transfer dialog's frame), and above the row of
  // the dialog's buttons (Cancel) where it fits there: title, the text line by line, then the
  // program's words about it, and OK. The words are wrapped to the width of the dialog (or of
  // the text, when that is wider); a box taller than the screen gives up the end of the words
  // first, so its text and its OK always show.
  void Box(const BoxRequest& box, bool topmost, const Area& over, int buttonsRow) {
    int widest = std::max(10, COLS - 8);
    std::vector<std::string> lines;
    for (const std::string& line : BoxLines(box.text)) Wrap(Safe(line), static_cast<size_t>(widest), lines);
    int textCols = Columns(Safe(box.title));
    for (const std::string& l : lines) textCols = std::max(textCols, Columns(l));
    if (!box.context.empty()) {
      int wordsCols = std::max(10, std::min(widest, std::max(textCols, over.cols - 6)));
      std::vector<std::string> words;
      Wrap(Safe(box.context), static_cast<size_t>(wordsCols), words);
      size_t room = static_cast<size_t>(std::max(0, LINES - 5));
      if (lines.size() + 1 < room) {
        lines.emplace_back();
        size_t fit = std::min(words.size(), room - lines.size());
        if (fit < words.size()) {
          // The last line that fits shows the rest shortened in the middle: its start, and the
          // very end of the words (a reason, a server's reply).
          std::string rest = words[fit - 1];
          for (size_t i = fit; i < words.size(); ++i) rest += " " + words[i];
          words[fit - 1] = Fit(rest, wordsCols);
        }
        lines.insert(lines.end(), words.begin(), words.begin() + static_cast<std::ptrdiff_t>(fit));
      }
    }
    int width = Columns(Safe(box.title)) + 6;
    for (const std::string& l : lines) width = std::max(width, Columns(l) + 6);
    width = std::max(width, 16);
    width = std::min(width, std::max(16, COLS - 2));
    Area outer{0, 0, static_cast<int>(lines.size()) + 5, width};
    outer.row = std::max(0, std::min(over.row + (over.rows - outer.rows) / 2, LINES - outer.rows));
    outer.col = std::max(0, std::min(over.col + (over.cols - outer.cols) / 2, COLS - outer.cols));
    if (buttonsRow >= 0 && outer.row + outer.rows > buttonsRow && buttonsRow - outer.rows >= over.row) {
      outer.row = buttonsRow - outer.rows;
    }
    Fill(outer);
    Outline(outer, box.title, A_BOLD);
    for (size_t i = 0; i < lines.size(); ++i) {
      PutShown(outer.row + 2 + static_cast<int>(i), outer.col + 3, lines[i], width - 6);
    }
    int okRow = outer.row + outer.rows - 2;
    int okCol = outer.col + (width - 6) / 2;
    PutText(okRow, okCol, "[ OK ]", 6, topmost ? A_REVERSE : A_NORMAL);
    if (topmost) targets.push_back({{okRow, okCol, 1, 6}, 0, IDOK});
  }
};

}  // namespace

void SetUtf8Screen(bool utf8) { utf8Screen = utf8; }

Scale ScaleFor(int, int) {
  // 169 x 118 units: 57 x 20 cells at three by six, plus the frame's edge. A denser scale
  // would run the byte count into its band's edge; a smaller screen gets the compact form.
  return Scale{3, 6};
}

std::vector<Target> DrawScene(const Scene& scene) {
  Painter p{scene, ScaleFor(LINES, COLS), {}};
  erase();
  std::vector<const WindowData*> frames, popups;
  for (HWND h : TopLevelWindows()) {
    const WindowData* w = GetWindowData(h);
    if (w == nullptr || !w->visible) continue;
    (IsDialog(*w) ? popups : frames).push_back(w);
  }
  // Below the size the dialog needs at its densest, a cut dialog would hide what matters.
  bool compact = false;
  for (const WindowData* f : frames) {
    Area inner = p.FrameSize(*f);
    compact = compact || inner.rows + 2 > LINES || inner.cols + 2 > COLS;
  }
  // Prompts and boxes open centred on the frame, or on the screen when there is none (yet).
  Area over{0, 0, LINES, COLS};
  for (const WindowData* f : frames) {
    if (compact) {
      p.Compact(*f, Painter::DialogsOf(*f), true);
    } else {
      Area inner = p.Frame(*f);
      over = {0, 0, inner.rows + 2, inner.cols + 2};
    }
  }
  for (const WindowData* w : popups) {
    if (compact) {
      p.Compact(*w, {w}, false);
    } else {
      p.Popup(*w, over);
    }
  }
  for (size_t i = 0; i < scene.boxes.size(); ++i) {
    p.Box(*scene.boxes[i], i + 1 == scene.boxes.size(), over, p.buttonsRow);
  }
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
