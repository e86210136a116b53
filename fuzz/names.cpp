// Fuzz target: the names of a script line, quoted or not, from any line of any length. Each
// name read fits its field; a line without quotes reads as the words between single spaces;
// and the names read, written again in quotes ("" for a quote) and read once more, are the
// same names: what a quoted line says is what the reader takes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ftp/core/session.h"
#include "ftp/words/args.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string Text(const Word& word) {
  Check(word.length < sizeof word.text && std::strlen(word.text) == word.length);
  return std::string(word.text, word.length);
}

std::string Quoted(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// The words after the first space, split at single spaces; a trailing space ends the line.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> words;
  size_t space = line.find(' ');
  if (space == std::string::npos || space + 1 == line.size()) return words;
  size_t at = space + 1;
  for (;;) {
    size_t next = line.find(' ', at);
    words.push_back(line.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos || next + 1 == line.size()) return words;
    at = next + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A script line as the reader hands it over: C text of at most 255 characters.
  std::string line(reinterpret_cast<const char*>(data), size);
  line = line.substr(0, line.find('\0')).substr(0, COMMAND_CAPACITY - 3);

  TwoNames two;
  bool both = ReadTwoNames(line.c_str(), two);
  Word one;
  bool single = ReadOneName(line.c_str(), one);
  NamesProblem asTwo = LineNamesProblem(line.c_str(), Takes::TwoNames);
  NamesProblem asOne = LineNamesProblem(line.c_str(), Takes::OneName);
  Check(!both || asTwo == NamesProblem::None);
  Check(!single || asOne == NamesProblem::None);

  if (line.find('"') == std::string::npos) {
    std::vector<std::string> words = Split(line);
    Check((asTwo == NamesProblem::TooMany) == (words.size() > 2));
    Check(both == (words.size() == 2 && !words[1].empty()));
    if (both) Check(Text(two.remote) == words[0] && Text(two.local) == words[1]);
    Check(single == (words.size() == 1 && !words[0].empty()));
    if (single) Check(Text(one) == words[0]);
  }
  if (both) {
    std::string again = "RETR " + Quoted(Text(two.remote)) + " " + Quoted(Text(two.local));
    TwoNames reread;
    Check(ReadTwoNames(again.c_str(), reread));
    Check(Text(reread.remote) == Text(two.remote) && Text(reread.local) == Text(two.local));
  }
  if (single) {
    std::string again = "DELE " + Quoted(Text(one));
    Word reread;
    Check(ReadOneName(again.c_str(), reread) && Text(reread) == Text(one));
  }
  return 0;
}
