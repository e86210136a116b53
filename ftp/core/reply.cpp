// The reply checker: decides from server text whether the current command has completed.
//
// It does not parse replies line by line. It looks for the expected code (three digits and a
// space) and for a 4xx or 5xx code, both only at the start of a line. Shapes it must survive,
// as servers really send them:
//   a greeting split across reads:      "22" then "0 Service ready\r\n"
//   continuation lines of a reply:      "230-Welcome.\r\n230-Be nice.\r\n" then "230 Logged in.\r\n"
//   the size of a download in a 150:    "150 Opening BINARY mode data connection (512 bytes).\r\n"
//   the same without a full stop:       "150 Opening BINARY mode data connection for f (1500 bytes)\r\n"
//   a code inside a file name:          "150 Opening BINARY mode data connection for log_0226 (4000 bytes)."
//   a login at USER without password:   "230 Anonymous access granted\r\n" in place of "331 "
// The last characters of a text that did not complete the command are carried into the next
// check, so a code split across reads is still found. The carried text remembers whether it
// begins a line: "(1500 bytes)" leaves "500 bytes)" behind, which is no reply code.
#include "ftp/core/reply.h"

#include <strings.h>

#include <cstring>

#include "ftp/core/engine.h"
#include "ftp/core/failure.h"
#include "ftp/core/report.h"
#include "ftp/core/session.h"
#include "ftp/core/commands.h"

namespace {

constexpr int RECEIVE_LIMIT = 512;               // the control connection reads at most this
constexpr int NUMBER_TEXT_LIMIT = 47;            // the size rule's number text
constexpr char TRANSFER_DONE[] = "226 ";         // the size rule runs only while this is awaited

// A position begins a line when it follows a line feed; position 0 when the check began so.
bool LineStart(const char* text, int i, bool firstBeginsLine) { return i == 0 ? firstBeginsLine : text[i - 1] == '\n'; }

// The characters of the line that begins at i, up to its line end or the end of the text.
int LineLength(const char* text, int length, int i) {
  int end = i;
  while (end < length && text[end] != '\r' && text[end] != '\n') ++end;
  return end - i;
}

// A 4xx or 5xx code: the digit, two characters not looked at, a space.
bool IsErrorCode(const char* text, int length, int i) {
  if (text[i] != '4' && text[i] != '5') return false;
  return i + 3 < length && text[i + 3] == ' ';
}

bool CodeAt(const char* text, int length, int i, const char* code) {
  return i + 4 <= length && std::memcmp(text + i, code, 4) == 0;
}

// The code that completes the command at i, or nullptr: the one awaited, or the second one its
// row names (a server that logs in at USER answers "230 "; waiting for "331 " would never end).
const char* Matches(const char* text, int length, int i, const char* expect, const char* also) {
  if (CodeAt(text, length, i, expect)) return expect;
  if (also != nullptr && CodeAt(text, length, i, also)) return also;
  return nullptr;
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

// The size a preliminary reply announces for the transfer: the last "(N bytes)" before the
// reply that completes it. Only that form counts, and the last of it, since the name a server
// repeats may hold parentheses of its own ("for report(2023).csv (5 bytes).", or the address
// some servers give: "for f (192.0.2.1,1027) (5 bytes)."), which the size rule above takes for
// the size. A reply split inside "(N bytes)" announces nothing.
void TakeAnnouncedSize(const char* text, int end) {
  static const char WORD[] = " bytes)";
  const int wordLength = static_cast<int>(sizeof WORD - 1);
  for (int i = 0; i < end; ++i) {
    if (text[i] != '(') continue;
    int digits = i + 1;
    while (digits < end && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == i + 1 || digits + wordLength > end || strncasecmp(text + digits, WORD, wordLength) != 0) continue;
    bool negative = false;
    announcedsize = ParseNumber(text + i + 1, &negative);
  }
}

}  // namespace

char replycompleted[5];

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
  const bool firstBeginsLine = replymidline == 0;

  const char* also = code[3] != '\0' ? AlsoCompletes(code) : nullptr;
  int16_t result = 0;
  int completing = length;  // where the reply that completed the command begins
  for (int i = 0; i < length; ++i) {
    if (!LineStart(work, i, firstBeginsLine)) continue;
    if (IsErrorCode(work, length, i)) {
      NoteReply(work + i, LineLength(work, length, i));
      replyowed = 0;  // an error reply is a final one
      ReplyRefused(hwnd, work);
    }
    const char* matched = code[3] != '\0' ? Matches(work, length, i, code, also) : nullptr;
    if (matched != nullptr) {
      // Only the reply that completes a command awaiting it: one that a failure has already
      // cancelled keeps the reply that failed it.
      if (session.CommandInProgress != 0 && cancelcoming == 0) NoteReply(work + i, LineLength(work, length, i));
      std::memcpy(replycompleted, matched, sizeof replycompleted);
      result = 1;
      completing = i;
      break;
    }
  }

  if (session.filesize == 0 && std::memcmp(code, TRANSFER_DONE, 4) == 0) TakeSize(work, session);
  if (announcedsize == 0 && std::memcmp(code, TRANSFER_DONE, 4) == 0) TakeAnnouncedSize(work, completing);

  // What the next check begins with: the byte after this text, or the tail kept from it.
  int next = length;
  if (result == 1) {
    replytail[0] = '\0';
  } else {
    int keep = length < REPLYTAIL_LENGTH ? length : REPLYTAIL_LENGTH;
    next = length - keep;
    std::memcpy(replytail, work + next, static_cast<size_t>(keep));
    replytail[keep] = '\0';
  }
  if (next > 0) replymidline = LineStart(work, next, firstBeginsLine) ? 0 : 1;
  return result;
}
