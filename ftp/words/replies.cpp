// What the words that read their own replies share.
#include "ftp/words/replies.h"

#include <cstdio>
#include <cstring>

#include "ftp/core/report.h"
#include "ftp/core/session.h"

namespace {

// Sends a verb and a name as one line and turns a refusing reply into a short explanation before
// the command is failed.
constexpr size_t SHOWN = 200;  // of a server's line, in words

}  // namespace

int16_t SendVerb(HWND hwnd, const char* verb, const char* name, ExchangeHandler handler) {
  char line[SEND_LINE_CAPACITY];
  int length = std::snprintf(line, sizeof line, "%s %s", verb, name);
  // snprintf returns the length the whole line needs, so a result equal to the buffer's size
  // already means a cut line, which must not be sent.
  if (length < 0 || length >= static_cast<int>(sizeof line)) return EXCHANGE_LINE_TOO_LONG;
  return SendExchange(hwnd, line, handler);
}

void FirstLine(const ExchangeReply& reply, char* line, size_t capacity) {
  size_t length = std::strcspn(reply.text, "\r\n");
  if (length > SHOWN) length = SHOWN;
  // Keeps a byte for the ending zero; capacity must be at least 1, as 0 would wrap around.
  if (length >= capacity) length = capacity - 1;
  std::memcpy(line, reply.text, length);
  line[length] = '\0';
}

void FailOnReply(HWND hwnd, const ExchangeReply& reply, const char* what) {
  char line[SHOWN + 1];
  FirstLine(reply, line, sizeof line);
  NoteWhy("%s: %s", what, line);
  CommandFailed(hwnd, reply.text);
}
