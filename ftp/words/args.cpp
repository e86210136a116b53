// The argument readers: one for each kind of argument a command word takes.
#include "ftp/words/args.h"

#include <cstdio>
#include <cstring>

#include "ftp/core/engine.h"
#include "ftp/core/session.h"

namespace {

// What was wrong with the last CONN line that ReadConnLine refused ("" when none was).
char connproblem[LINE_TEXT_CAPACITY + 64];

void SetConnProblem(const char* format, const char* detail = "") {
  std::snprintf(connproblem, sizeof connproblem, format, detail);
}

// atol of the port text, keeping the low 16 bits.
uint16_t ParsePort(const char* text) {
  bool negative = false;
  uint64_t value = ParseNumber(text, &negative);
  return static_cast<uint16_t>(negative ? 0 - value : value);
}

// A host in brackets is an IPv6 address, and only a ":" behind the bracket starts the port.
bool ReadBracketedHost(SessionInfo& session, uint16_t defaultPort) {
  session.port = defaultPort;
  const char* start = session.command + 6;
  const char* close = std::strchr(start, ']');
  if (close == nullptr) {
    SetConnProblem("its bracket is not closed");
    return false;
  }
  if (close[1] != '\0' && close[1] != ':') {
    SetConnProblem("only :port may follow the closing bracket");
    return false;
  }
  // What the brackets hold is an address or nothing: never a name to look up, such as
  // " ::1 " with its spaces, which a resolver might still find.
  char inside[LINE_TEXT_CAPACITY];
  CopyWord(inside, sizeof inside, start, static_cast<size_t>(close - start));
  ext_sockaddr literal{};
  if (ExtParseAddress(inside, &literal) != 0) {
    SetConnProblem("[%s] is no IPv6 address (a name is never put in brackets)", inside);
    return false;
  }
  lstrcpyn(session.host, inside, sizeof session.host);
  session.port = close[1] == ':' ? ParsePort(close + 2) : defaultPort;
  return true;
}

// The names after a line's command word, as many as there are up to `most`. An empty word at
// the very end of the line (a trailing space) is no name; any other empty word is one.
constexpr int MOST_NAMES = 2;
struct Names {
  Word word;  // the command word as written
  Word name[MOST_NAMES];
  int count = 0;
  NamesProblem problem = NamesProblem::None;
};

void Append(Word& word, char c) {
  if (word.length + 1 < sizeof word.text) word.text[word.length++] = c;
  word.text[word.length] = '\0';
}

// One name from p: quoted or not. Returns where it ends (a space or the line's end), or
// nullptr with the problem set.
const char* ReadName(const char* p, Word& name, NamesProblem& problem) {
  name.length = 0;
  name.text[0] = '\0';
  if (*p != '"') {
    for (; *p != '\0' && *p != ' '; ++p) Append(name, *p);
    return p;
  }
  for (++p;; ++p) {
    if (*p == '\0') {
      problem = NamesProblem::Unclosed;
      return nullptr;
    }
    if (*p == '"' && p[1] == '"') {
      Append(name, '"');
      ++p;
    } else if (*p == '"') {
      break;
    } else {
      Append(name, *p);
    }
  }
  ++p;
  if (*p != '\0' && *p != ' ') {
    problem = NamesProblem::AfterQuote;
    return nullptr;
  }
  return p;
}

Names ReadNames(const char* line, int most) {
  Names names;
  const char* space = std::strchr(line, ' ');
  size_t wordLength = space != nullptr ? static_cast<size_t>(space - line) : std::strlen(line);
  CopyWord(names.word.text, sizeof names.word.text, line, wordLength);
  names.word.length = std::strlen(names.word.text);
  if (space == nullptr) return names;
  const char* p = space + 1;
  if (*p == '\0') return names;  // "RETR ": the word and a trailing space
  for (;;) {
    if (names.count == most) {
      names.problem = NamesProblem::TooMany;
      return names;
    }
    p = ReadName(p, names.name[names.count++], names.problem);
    if (p == nullptr || *p == '\0') return names;
    ++p;                           // the space after the name
    if (*p == '\0') return names;  // a trailing space
  }
}

int NamesTaken(Takes takes) {
  switch (takes) {
    case Takes::OneName:
      return 1;
    case Takes::TwoNames:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

void KeepWordAlone(char* line) { line[strnlen(line, 4)] = '\0'; }

const char* ConnLineProblem() { return connproblem; }

bool ReadConnLine(SessionInfo& session, uint16_t defaultPort) {
  // The host runs from the sixth character to the first ":" or the end of the line.
  session.host[0] = '\0';
  connproblem[0] = '\0';
  if (std::strlen(session.command) > 5 && session.command[5] == '[') return ReadBracketedHost(session, defaultPort);
  const char* portText = nullptr;
  if (std::strlen(session.command) > 5) {
    const char* start = session.command + 5;
    const char* colon = std::strchr(start, ':');
    size_t length = colon != nullptr ? static_cast<size_t>(colon - start) : std::strlen(start);
    CopyWord(session.host, sizeof session.host, start, length);
    if (colon != nullptr) portText = colon + 1;
  }
  session.port = portText != nullptr ? ParsePort(portText) : defaultPort;
  return true;
}

NamesProblem LineNamesProblem(const char* line, Takes takes) {
  int most = NamesTaken(takes);
  return most == 0 ? NamesProblem::None : ReadNames(line, most).problem;
}

bool ReadOneName(const char* line, Word& name) {
  Names names = ReadNames(line, 1);
  if (names.problem != NamesProblem::None || names.count != 1 || names.name[0].length == 0) return false;
  name = names.name[0];
  return true;
}

bool ReadTwoNames(const char* line, TwoNames& words) {
  Names names = ReadNames(line, 2);
  if (names.problem != NamesProblem::None || names.count != 2 || names.name[1].length == 0) return false;
  words.word = names.word;
  words.remote = names.name[0];
  words.local = names.name[1];
  return true;
}

const char* ReadFreeText(const char* line) {
  const char* space = std::strchr(line, ' ');
  return space != nullptr ? space + 1 : nullptr;
}

char ReadLevel(const char* line) { return std::strlen(line) >= 6 ? line[5] : '\0'; }

bool HasPassword(const char* line) { return std::strlen(line) >= 5; }

void CopyWord(char* dest, size_t capacity, const char* word, size_t length) {
  if (length >= capacity) length = capacity - 1;
  std::memcpy(dest, word, length);
  dest[length] = '\0';
}
