// MKD: a remote directory and every missing parent, one level at a time ("in", "in/2027",
// "in/2027/01"). A level that is there already is no error, but servers word that each in
// their own way, and a refusal alike:
//   vsftpd:     "550 Create directory operation failed."   (there, or not allowed)
//   ProFTPD:    "550 in: File exists"
//   pure-ftpd:  "550 Can't create directory: File exists"
// so the reply's text is not read: a level that MKD did not make is there when it can be
// entered. The check goes into it with CWD and back with CWD to the directory PWD named before,
// so that the session's directory - from which later names are taken - is what it was.
#include "ftp/words/make_dirs.h"

#include <cstdio>
#include <cstring>

#include "ftp/core/exchange.h"
#include "ftp/core/failure.h"
#include "ftp/core/report.h"
#include "ftp/core/sequencer.h"
#include "ftp/core/session.h"
#include "ftp/words/args.h"
#include "ftp/words/replies.h"
#include "script/log.h"
#include "script/trace.h"

namespace {

constexpr size_t SHOWN = 256;  // of a reply's first line, in words

Word path;               // the directory as the line names it
size_t levelEnd;         // the level under way is path.text[0, levelEnd)
char level[LINE_TEXT_CAPACITY];
char home[SEND_LINE_CAPACITY];  // the session's directory, from PWD; "" until asked
char refusal[EXCHANGE_REPLY_CAPACITY + 1];  // MKD's reply to the level under way, for the box

// Where the level after `from` ends: at the end of its name, so that "in//2027/" has the
// levels "in" and "in//2027". 0 when no name follows. A path of slashes alone is one level.
size_t NextLevelEnd(size_t from) {
  size_t at = from;
  while (at < path.length && path.text[at] == '/') ++at;
  if (at == path.length) return from == 0 && path.length > 0 ? path.length : 0;
  while (at < path.length && path.text[at] != '/') ++at;
  return at;
}

void MkdReply(HWND hwnd, const ExchangeReply& reply);

void SendLevel(HWND hwnd) {
  CopyWord(level, sizeof level, path.text, levelEnd);
  if (SendVerb(hwnd, "MKD", level, MkdReply) != 0) CommandFailed(hwnd, "SendMkd() Error");
}

// The level is there: the next one, or the command is done.
void LevelThere(HWND hwnd) {
  size_t next = NextLevelEnd(levelEnd);
  if (next == 0) {
    CommandDone(hwnd);
    return;
  }
  levelEnd = next;
  SendLevel(hwnd);
}

// The refusal of MKD stands: the level is not there.
void Refused(HWND hwnd) {
  char line[SHOWN];
  size_t length = std::strcspn(refusal, "\r\n");
  if (length >= sizeof line) length = sizeof line - 1;
  std::memcpy(line, refusal, length);
  line[length] = '\0';
  NoteWhy("the server would not make the directory %s, and it is not there to be entered: %s", level, line);
  CommandFailed(hwnd, refusal);
}

void BackReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (Positive(reply)) {
    LevelThere(hwnd);
    return;
  }
  char what[LINE_TEXT_CAPACITY + SEND_LINE_CAPACITY + 128];
  std::snprintf(what, sizeof what,
                "the server entered %s but would not go back to %s, from where the script's later names are taken",
                level, home);
  FailOnReply(hwnd, reply, what);
}

void EnterReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (!Positive(reply)) {
    Refused(hwnd);
    return;
  }
  if (SendVerb(hwnd, "CWD", home, BackReply) != 0) CommandFailed(hwnd, "SendMkd() Error");
}

// The directory a 257 reply names: '257 "/home/x" is the current directory', a quote in it
// doubled. false when the reply names none.
bool QuotedPath(const ExchangeReply& reply, char* out, size_t capacity) {
  const char* p = std::strchr(reply.text, '"');
  if (p == nullptr) return false;
  size_t length = 0;
  for (++p; *p != '\0' && *p != '\r' && *p != '\n'; ++p) {
    if (*p == '"' && p[1] != '"') {
      out[length] = '\0';
      return length > 0;
    }
    if (*p == '"') ++p;
    if (length + 1 >= capacity) return false;
    out[length++] = *p;
  }
  return false;
}

void PwdReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (reply.code != 257 || !QuotedPath(reply, home, sizeof home)) {
    home[0] = '\0';
    char what[LINE_TEXT_CAPACITY + 128];
    std::snprintf(what, sizeof what,
                  "the server would not make the directory %s, and whether it is there cannot be checked: PWD names no "
                  "directory to come back to",
                  level);
    NoteWhy("%s", what);
    CommandFailed(hwnd, refusal);
    return;
  }
  if (SendVerb(hwnd, "CWD", level, EnterReply) != 0) CommandFailed(hwnd, "SendMkd() Error");
}

void MkdReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (Positive(reply)) {
    LevelThere(hwnd);
    return;
  }
  // Made or not, the level may be there: it is, when it can be entered.
  lstrcpyn(refusal, reply.text, sizeof refusal);
  int16_t sent = home[0] == '\0' ? SendExchange(hwnd, "PWD", PwdReply) : SendVerb(hwnd, "CWD", level, EnterReply);
  if (sent != 0) CommandFailed(hwnd, "SendMkd() Error");
}

}  // namespace

void StartMkd(HWND hwnd) {
  StartCommand(hwnd, "Sending Command MKD");
  home[0] = '\0';
  levelEnd = 0;
  bool readable = ReadOneName(info.command, path);
  if (readable) levelEnd = NextLevelEnd(0);
  if (!readable || levelEnd == 0) {
    EngineFailAndCancel(hwnd, "SendMkd() Error");
  } else {
    SendLevel(hwnd);
  }
  WriteTrace(TRACE_TIMER_MKD);
}
