// The words for the server's files and its own commands: CWD, DELE, RENAME (RNFR, then RNTO)
// and SITE. Names may be quoted (ftp/words/args.h); SITE's text goes out as written, for the
// server to read. Replies as servers send them:
//   CWD:    "250 Directory successfully changed."    "550 Failed to change directory."
//   DELE:   "250 Delete operation successful."       "550 x: No such file or directory"
//   RNFR:   "350 Ready for RNTO."  then RNTO: "250 Rename successful."
//   SITE:   "200 SITE CHMOD command successful"       "500 'SITE HELLO' not understood"
#include "ftp/words/remote_files.h"

#include <cstdio>
#include <cstring>

#include "ftp/core/exchange.h"
#include "ftp/core/failure.h"
#include "ftp/core/sequencer.h"
#include "ftp/core/session.h"
#include "ftp/words/args.h"
#include "ftp/words/replies.h"
#include "script/log.h"
#include "script/trace.h"

namespace {

// The names of the command under way (RENAME: the name now, and the new one).
Word first;
Word second;

// The command fails in the server's words; `format` has one or two %s for the names.
void Refused(HWND hwnd, const ExchangeReply& reply, const char* format) {
  char what[2 * LINE_TEXT_CAPACITY + 64];
  std::snprintf(what, sizeof what, format, first.text, second.text);
  FailOnReply(hwnd, reply, what);
}

void CwdReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (Positive(reply)) {
    CommandDone(hwnd);
    return;
  }
  Refused(hwnd, reply, "the server would not change to the directory %s");
}

void DeleReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (Positive(reply)) {
    CommandDone(hwnd);
    return;
  }
  Refused(hwnd, reply, "the server would not delete %s");
}

void RntoReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (Positive(reply)) {
    CommandDone(hwnd);
    return;
  }
  Refused(hwnd, reply, "the server would not rename %s to %s");
}

void RnfrReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (reply.code != 350) {
    Refused(hwnd, reply, "the server would not rename %s (it refused RNFR, as for a name that is not there)");
    return;
  }
  if (SendVerb(hwnd, "RNTO", second.text, RntoReply) != 0) CommandFailed(hwnd, "SendRename() Error");
}

void SiteReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (Positive(reply)) {
    CommandDone(hwnd);
    return;
  }
  Refused(hwnd, reply, "the server refused SITE %s");
}

}  // namespace

void StartCwd(HWND hwnd) {
  StartCommand(hwnd, "Sending Command CWD");
  if (!ReadOneName(info.command, first) || SendVerb(hwnd, "CWD", first.text, CwdReply) != 0) {
    EngineFailAndCancel(hwnd, "SendCwd() Error");
  }
  WriteTrace(TRACE_TIMER_CWD);
}

void StartDele(HWND hwnd) {
  StartCommand(hwnd, "Sending Command DELE");
  if (!ReadOneName(info.command, first) || SendVerb(hwnd, "DELE", first.text, DeleReply) != 0) {
    EngineFailAndCancel(hwnd, "SendDele() Error");
  }
  WriteTrace(TRACE_TIMER_DELE);
}

void StartRename(HWND hwnd) {
  StartCommand(hwnd, "Sending Command RENAME");
  TwoNames names;
  bool readable = ReadTwoNames(info.command, names) && names.remote.length > 0;
  if (readable) {
    first = names.remote;
    second = names.local;
  }
  if (!readable || SendVerb(hwnd, "RNFR", first.text, RnfrReply) != 0) EngineFailAndCancel(hwnd, "SendRename() Error");
  WriteTrace(TRACE_TIMER_RENAME);
}

void StartSite(HWND hwnd) {
  StartCommand(hwnd, "Sending Command SITE");
  const char* text = ReadFreeText(info.command);
  bool readable = text != nullptr && text[0] != '\0';
  if (readable) CopyWord(first.text, sizeof first.text, text, std::strlen(text));
  // The server reads its own command: the line goes out as written.
  if (!readable || SendExchange(hwnd, info.command, SiteReply) != 0) EngineFailAndCancel(hwnd, "SendSite() Error");
  WriteTrace(TRACE_TIMER_SITE);
}
