// The active presenter, the metrics every presenter starts from, and the one-line box form.
#include "platform/present/presenter.h"

#include "platform/plat.h"

#include <cstdio>

namespace plat {
namespace {

std::unique_ptr<Presenter> active;

void AppendHex(std::string& out, const char* format, unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

// Length of the valid UTF-8 sequence at text[i] (2 to 4 bytes), 0 when it is not one, with
// its code point. Overlong forms, surrogates and values past U+10FFFF are not valid.
size_t Utf8Sequence(const std::string& text, size_t i, unsigned& codePoint) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t length = 0;
  unsigned minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF) return 0;
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
  return length;
}

// Control characters are shown, never sent: a server's reply must not drive the terminal.
void AppendVisible(std::string& out, const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '\r') {
        out += "\\r";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7F) {
        AppendHex(out, "\\x%02X", c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    unsigned codePoint = 0;
    size_t length = Utf8Sequence(text, i, codePoint);
    if (length == 0) {
      AppendHex(out, "\\x%02X", c);
      ++i;
    } else if (codePoint <= 0x9F) {
      AppendHex(out, "\\u%04X", codePoint);  // C1 controls (U+0080..U+009F)
      i += length;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
}

}  // namespace

void Presenter::Notice(const std::string& line, Priority priority) { SayOnStderr(priority, VisibleLine(line)); }

int Presenter::SystemMetric(int index) const {
  switch (index) {
    case SM_CXSCREEN:
      return 640;
    case SM_CYSCREEN:
      return 480;
    case SM_CYCAPTION:
    case SM_CYMENU:
      return 18;
    default:
      return 0;
  }
}

Presenter& GetPresenter() {
  if (!active) active = MakeHeadlessPresenter();
  return *active;
}

void SetPresenter(std::unique_ptr<Presenter> presenter) {
  active = presenter ? std::move(presenter) : MakeHeadlessPresenter();
}

const char* PresenterName() { return GetPresenter().Name(); }

void Notice(const std::string& line, Priority priority) { GetPresenter().Notice(line, priority); }

void ShutdownPresenter() { GetPresenter().Shutdown(); }

std::vector<std::string> BoxLines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < text.size(); ++i) {
    bool pair = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    if (text[i] != '\n' && !pair) {
      lines.back() += text[i];
      continue;
    }
    if (pair) ++i;
    if (i + 1 < text.size()) lines.emplace_back();
  }
  return lines;
}

std::string VisibleLine(const std::string& text) {
  std::string line;
  AppendVisible(line, text);
  return line;
}

std::string HeadlessBoxText(const std::string& title, const std::string& text) {
  std::string out = VisibleLine(title) + ": ";
  std::string indent(out.size(), ' ');
  std::vector<std::string> lines = BoxLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += lines[i].empty() ? "\n" : "\n" + indent;
    AppendVisible(out, lines[i]);
  }
  return out;
}

}  // namespace plat
