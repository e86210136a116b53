// Which failures pass with time. One table from the box texts of the failures that end a run to
// whether a wait can mend them; every text it does not name is permanent, and so are the
// server's replies but those below.
//
//   a connect refused, unreachable or timed out      ConnectToRemote() Error 10061, 10060, ...
//   a name server that failed for now                ConnectToRemote() Error 8 after WSATRY_AGAIN
//   the same for a passive data connection           PASV Connect Error 10061, ...
//   no progress for Timeout seconds                  Server Timeout
//   the control connection closed or reset           Control Connection Closed
//   a data connection reset or closed short          Receive Error, Send Error
//   a TLS handshake cut off (not one that failed     TLS Error: the server reset the connection
//   its checks: a retry must never turn a refused      during the TLS handshake, ...
//   server into a trusted one)
//   a "transient negative completion" reply          421, 425, 426, 450, 451, 452, any 4xx
//   a 530 that says the server is busy               "530 Too many users", "530 Try again later"
#include "ftp/core/transient.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "ftp/core/session.h"

namespace {

// The connect errors of a peer that is not there now: refused (restarting, its listen queue
// full), unreachable, timed out, or the connection dropped as it was made.
bool ConnectPasses(long error) {
  switch (error) {
    case WSAENETDOWN:
    case WSAENETUNREACH:
    case WSAENETRESET:
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAETIMEDOUT:
    case WSAECONNREFUSED:
    case WSAEHOSTDOWN:
    case WSAEHOSTUNREACH:
    case WSATRY_AGAIN:
      return true;
    default:
      return false;
  }
}

enum class Shape {
  Exact,     // the whole text
  Numbered,  // the text, then a number
  Prefix,    // the text, then anything
};

struct Rule {
  const char* text;
  Shape shape;
  bool (*passes)(long number, int lookupError);
};

bool Always(long, int) { return true; }

const Rule RULES[] = {
    {"ConnectToRemote() Error ", Shape::Numbered,
     [](long number, int lookup) { return ConnectPasses(number) || (number == 8 && lookup == WSATRY_AGAIN); }},
    {"PASV Connect Error ", Shape::Numbered, [](long number, int) { return ConnectPasses(number); }},
    {"Server Timeout", Shape::Exact, Always},
    {"Control Connection Closed", Shape::Exact, Always},
    {"Receive Error", Shape::Exact, Always},
    {"Send Error", Shape::Exact, Always},
    {"TLS Error: the server reset the connection during the TLS handshake", Shape::Exact, Always},
    {"TLS Error: the server closed the connection during the TLS handshake", Shape::Exact, Always},
    {"TLS Error: the connection failed during the TLS handshake (", Shape::Prefix, Always},
    {"TLS Error ", Shape::Numbered,
     [](long number, int) { return number == WSAECONNRESET || number == WSAECONNABORTED; }},
};

// The number a text ends in after `head`; false when anything else follows it.
bool NumberAfter(const char* text, size_t head, long* number) {
  const char* digits = text + head;
  if (*digits == '-') ++digits;
  if (*digits < '0' || *digits > '9') return false;
  char* end = nullptr;
  *number = std::strtol(text + head, &end, 10);
  return *end == '\0';
}

// The rule of a text, and the number of a numbered one; nullptr when no rule names it.
const Rule* RuleOf(const char* text, long* number) {
  for (const Rule& rule : RULES) {
    size_t length = std::strlen(rule.text);
    if (std::strncmp(text, rule.text, length) != 0) continue;
    if (rule.shape == Shape::Exact && text[length] == '\0') return &rule;
    if (rule.shape == Shape::Prefix) return &rule;
    if (rule.shape == Shape::Numbered && NumberAfter(text, length, number)) return &rule;
  }
  return nullptr;
}

// The first line of a reply text that the reply checker takes for a refusal: a 4 or 5 at the
// start of a line and a space three characters on. nullptr when there is none.
const char* ErrorLine(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    bool lineStart = p == text || p[-1] == '\n';
    if (lineStart && (*p == '4' || *p == '5') && p[1] != '\0' && p[2] != '\0' && p[3] == ' ') return p;
  }
  return nullptr;
}

// A 530 that speaks of a busy server rather than of a wrong login: the texts servers give when
// they have too many users (as lftp's ftp:retry-530 knows them).
bool BusyLogin(const char* line, size_t length) {
  static const char* const BUSY[] = {"too many",     "overloaded",        "try again later", "try back later",
                                     "maximum number", "already connected", "simultaneous login"};
  for (const char* words : BUSY) {
    size_t n = std::strlen(words);
    for (size_t at = 0; at + n <= length; ++at) {
      if (strncasecmp(line + at, words, n) == 0) return true;
    }
  }
  return false;
}

bool ReplyPasses(const char* line) {
  if (line[0] == '4') return true;  // the protocol's "transient negative completion"
  size_t length = std::strcspn(line, "\r\n");
  return std::strncmp(line, "530", 3) == 0 && BusyLogin(line, length);
}

}  // namespace

bool IsTransient(const char* text, int lookupError) {
  if (text == nullptr) return false;
  long number = 0;
  if (const Rule* rule = RuleOf(text, &number)) return rule->passes(number, lookupError);
  const char* line = ErrorLine(text);
  return line != nullptr && ReplyPasses(line);
}

const char* FailureInShort(const char* text, char* out, int capacity) {
  const char* line = ErrorLine(text);
  if (line == nullptr) line = text;
  size_t length = std::strcspn(line, "\r\n");
  if (length >= static_cast<size_t>(capacity)) length = static_cast<size_t>(capacity) - 1;
  std::memcpy(out, line, length);
  out[length] = '\0';
  return out;
}
