// Fuzz target: the netrc grammar. Any text is looked through without reading past its end,
// and a password it finds lies inside it and is not empty; a password of any bytes, quoted
// the way the grammar reads quotes, is found back exactly, whatever entries stand around it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ftp/words/netrc.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The token the grammar reads as `text`: in quotes, with what a quote cannot hold escaped.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  // The input as a netrc of its own, for the host and login most seeds name.
  std::string text(input);
  NetrcAnswer answer = FindNetrcPassword(text.data(), text.size(), "ftp.example.com", "kavro");
  if (answer.outcome == NetrcOutcome::Found) {
    Check(!answer.password.empty());
    Check(answer.password.data() >= text.data() &&
          answer.password.data() + answer.password.size() <= text.data() + text.size());
  }
  if (answer.outcome == NetrcOutcome::Malformed) Check(answer.line >= 1 && answer.problem[0] != '\0');

  // The input as a password, between an entry for another login and one for another host.
  if (input.empty()) return 0;
  std::string file = "machine ftp.example.com login alice password a\n"
                     "machine FTP.EXAMPLE.COM login kavro password " + Quoted(input) +
                     " # the one\nmachine other.example.com login kavro password o\n";
  answer = FindNetrcPassword(file.data(), file.size(), "ftp.example.com", "kavro");
  Check(answer.outcome == NetrcOutcome::Found && !answer.fromDefault);
  Check(answer.password == input);
  return 0;
}
