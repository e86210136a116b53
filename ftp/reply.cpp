// The reply checker: decides from server text whether the current command has completed.
//
// It does not parse replies line by line. It looks for the expected code (three digits and a
// space) anywhere in the text, and for a 4xx or 5xx code at the start of a line. Shapes it must
// survive, as servers really send them:
//   a greeting split across reads:      "22" then "0 Service ready\r\n"
//   continuation lines of a reply:      "230-Welcome.\r\n230-Be nice.\r\n" then "230 Logged in.\r\n"
//   the size of a download in a 150:    "150 Opening BINARY mode data connection (512 bytes).\r\n"
//   a login at USER without password:   "230 Anonymous access granted\r\n" in place of "331 "
// The last characters of a text that did not complete the command are carried into the next
// check, so a code split across reads is still found.
#include "ftp/reply.h"

#include <cstring>

#include "app/errorbox.h"
#include "ftp/engine.h"
#include "ftp/session.h"

namespace {

constexpr int RECEIVE_LIMIT = 512;               // the control connection reads at most this
constexpr int NUMBER_TEXT_LIMIT = 47;            // the size rule's number text
constexpr char TRANSFER_DONE[] = "226 ";         // the size rule runs only while this is awaited
constexpr char PASSWORD_WANTED[] = "331 ";       // USER's usual answer ...
constexpr char LOGGED_IN[] = "230 ";             // ... and the one of servers that need none

// A 4xx or 5xx code at the start of a line: the digit, two characters not looked at, a space.
bool IsErrorLine(const char* text, int length, int i) {
  if (text[i] != '4' && text[i] != '5') return false;
  if (i + 3 >= length || text[i + 3] != ' ') return false;
  return i == 0 || text[i - 1] == '\n';
}

bool CodeAt(const char* text, int length, int i, const char* code) {
  return i + 4 <= length && std::memcmp(text + i, code, 4) == 0;
}

bool Matches(const char* text, int length, int i, const char* expect) {
  if (CodeAt(text, length, i, expect)) return true;
  // A server that logs in at USER answers "230 "; waiting for "331 " would never end.
  return std::memcmp(expect, PASSWORD_WANTED, 4) == 0 && CodeAt(text, length, i, LOGGED_IN);
}

// The size of a transfer, from the first "(" of the text: "(512 bytes)" gives 512.
void TakeSize(const char* text, SessionInfo& session) {
  const char* open = std::strchr(text, '(');
  if (open == nullptr) return;
  char number[NUMBER_TEXT_LIMIT + 1];
  int length = 0;
  // A longer number text is cut to its first 47 characters.
  for (const char* p = open + 1; *p != '\0' && *p != ' ' && *p != ')' && length < NUMBER_TEXT_LIMIT; ++p)
    number[length++] = *p;
  number[length] = '\0';
  // A negative size is no size: 0 keeps the rule active.
  bool negative = false;
  uint64_t size = ParseNumber(number, &negative);
  session.filesize = negative ? 0 : size;
}

}  // namespace

int16_t CheckFor(HWND hwnd, const char* expect, const char* received, int count, SessionInfo& session) {
  // Local copies: the error box below runs the message loop, and a second read event may run a
  // check of its own meanwhile.
  char code[5] = {0};
  for (int i = 0; i < 4 && expect != nullptr && expect[i] != '\0'; ++i) code[i] = expect[i];

  char work[REPLYTAIL_LENGTH + RECEIVE_LIMIT + 1];
  int length = static_cast<int>(strnlen(replytail, REPLYTAIL_LENGTH));
  std::memcpy(work, replytail, static_cast<size_t>(length));
  if (count > RECEIVE_LIMIT) count = RECEIVE_LIMIT;
  // The received text ends at its count or at its first zero byte.
  for (int i = 0; i < count && received[i] != '\0'; ++i) work[length++] = received[i];
  work[length] = '\0';

  int16_t result = 0;
  for (int i = 0; i < length; ++i) {
    if (IsErrorLine(work, length, i)) {
      cancelcoming = 1;
      ErrorBox(work);
      PostCancel(hwnd);
    }
    if (code[3] != '\0' && Matches(work, length, i, code)) {
      result = 1;
      break;
    }
  }

  if (session.filesize == 0 && std::memcmp(code, TRANSFER_DONE, 4) == 0) TakeSize(work, session);

  if (result == 1) {
    replytail[0] = '\0';
  } else {
    int keep = length < REPLYTAIL_LENGTH ? length : REPLYTAIL_LENGTH;
    std::memcpy(replytail, work + length - keep, static_cast<size_t>(keep));
    replytail[keep] = '\0';
  }
  return result;
}
