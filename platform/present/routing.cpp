// Where keys go and how shown text is made safe, for the presenters that have a person.
#include "platform/present/routing.h"

#include <algorithm>
#include <cstdio>

namespace plat::route {
namespace {

constexpr size_t PASSWORD_MAX = 31;  // the program reads at most 31 characters back

// The length of the well-formed UTF-8 sequence that starts at i, 0 when the bytes there are
// not one. C1 control characters (U+0080 to U+009F) count as not one: some terminals obey them.
size_t Utf8Length(std::string_view s, size_t i) {
  unsigned char lead = static_cast<unsigned char>(s[i]);
  size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) n = 2;
  if (lead >= 0xE0 && lead <= 0xEF) n = 3;
  if (lead >= 0xF0 && lead <= 0xF4) n = 4;
  if (lead == 0xC2) low = 0xA0;  // no C1 controls
  if (lead == 0xE0) low = 0xA0;  // no overlong forms
  if (lead == 0xED) high = 0x9F;  // no surrogates
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  if (n == 0 || i + n > s.size()) return 0;
  unsigned char second = static_cast<unsigned char>(s[i + 1]);
  if (second < low || second > high) return 0;
  for (size_t k = 2; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

}  // namespace

HWND ActiveDialog(const std::vector<HWND>& modals) {
  for (auto it = modals.rbegin(); it != modals.rend(); ++it) {
    if (GetWindowData(*it) != nullptr) return *it;
  }
  for (HWND top : TopLevelWindows()) {
    const WindowData* w = GetWindowData(top);
    if (w == nullptr || !w->visible) continue;
    for (HWND child : w->children) {
      const WindowData* c = GetWindowData(child);
      if (c != nullptr && c->visible && c->dialog != nullptr) return child;
    }
  }
  return 0;
}

HWND FocusInside(HWND dialog) {
  HWND focus = GetFocus();
  if (focus == 0 || dialog == 0) return 0;
  for (HWND h = focus; h != 0;) {
    if (h == dialog) return focus;
    const WindowData* w = GetWindowData(h);
    h = w != nullptr ? w->parent : 0;
  }
  return 0;
}

HWND FirstEdit(HWND dialog) {
  const WindowData* d = GetWindowData(dialog);
  if (d == nullptr) return 0;
  for (HWND child : d->children) {
    const WindowData* c = GetWindowData(child);
    if (c != nullptr && c->kind == ControlKind::Edit && c->enabled) return child;
  }
  return 0;
}

std::string VisibleText(std::string_view text, bool keepUtf8) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char ch = static_cast<unsigned char>(text[i]);
    size_t n = keepUtf8 && ch >= 0x80 ? Utf8Length(text, i) : 0;
    if (n > 0) {
      out.append(text.substr(i, n));
      i += n - 1;
    } else if (ch == '\t') {
      out += ' ';
    } else if (ch < 0x20 || ch >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", ch);
      out += hex;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

namespace {

// Where each character of a UTF-8 text begins, and the text's end.
std::vector<size_t> CharacterStarts(const std::string& text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  starts.push_back(text.size());
  return starts;
}

}  // namespace

std::string MiddleEllipsis(const std::string& text, double width, const std::function<double(std::string_view)>& measure,
                           std::string_view ellipsis) {
  if (measure(text) <= width) return text;
  std::vector<size_t> starts = CharacterStarts(text);
  std::string_view all(text);
  double room = width - measure(ellipsis);
  if (room <= 0) {
    // Not even the ellipsis and a character fit: as much of the start as fits.
    size_t k = 0;
    while (k + 1 < starts.size() && measure(all.substr(0, starts[k + 1])) <= width) ++k;
    return text.substr(0, starts[k]);
  }
  // Two thirds for the end, and at least the number the text ends in.
  double tailRoom = room - room / 3;
  size_t digits = text.find_last_not_of("0123456789%") + 1;
  double number = measure(all.substr(digits));
  if (digits < text.size() && number > tailRoom && number <= room) tailRoom = number;
  size_t tail = starts.size() - 1;  // index into starts of the tail's first character
  while (tail > 0 && measure(all.substr(starts[tail - 1])) <= tailRoom) --tail;
  double headRoom = room - measure(all.substr(starts[tail]));
  size_t head = 0;
  while (head + 1 < tail && measure(all.substr(0, starts[head + 1])) <= headRoom) ++head;
  return text.substr(0, starts[head]) + std::string(ellipsis) + text.substr(starts[tail]);
}

int BarPercent(std::string_view text) {
  if (text.size() < 2 || text.back() != '%') return -1;
  long value = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    if (value < 1000000) value = value * 10 + (text[i] - '0');
  }
  return static_cast<int>(value);
}

size_t PasswordLimit(int fitsInField) {
  return std::min(PASSWORD_MAX, static_cast<size_t>(std::max(fitsInField, 1)));
}

}  // namespace plat::route
