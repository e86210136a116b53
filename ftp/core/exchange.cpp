// Commands made of several exchanges: the reply reader that puts complete replies together for
// a command's handler, the lines it sends, what follows its main line, and its undo.
//
// Reply shapes the reader must survive, as servers send them:
//   a reply split across reads:        "2" then "13 4096\r\n"
//   continuation lines:                "211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n"
//   a line inside them that looks like an error reply: "211-x\r\n550 users\r\n211 End\r\n"
//   a preliminary reply, then the final one in the same read: "150 Wait\r\n200 Done\r\n"
//   a code without text:               "250\r\n"
//   the rest of the "226 " line a transfer completed on, read after it: "fer complete.\r\n"
#include "ftp/core/exchange.h"

#include <cstdio>
#include <cstring>

#include "ftp/core/control.h"
#include "ftp/core/engine.h"
#include "ftp/core/failure.h"
#include "ftp/core/progress.h"
#include "ftp/core/report.h"
#include "ftp/core/session.h"
#include "platform/plat.h"
#include "resources/ids.h"
#include "script/log.h"
#include "script/trace.h"

namespace {

constexpr size_t WORD_CAPACITY = 16;

// The open exchange.
ExchangeHandler handler;  // nullptr: no exchange is open
uint32_t linessent;       // lines sent, so that the reader knows whether a handler sent one
char exchangeword[WORD_CAPACITY];  // the first word of the line sent last, for traces and words

MainLineDone aftermain;  // what follows the main line, or nullptr

// The reply being put together: its complete lines, then the line still arriving.
struct Reader {
  char text[EXCHANGE_REPLY_CAPACITY + 1];
  size_t length;
  size_t lineStart;  // where the line still arriving begins
  int multiCode;     // the code of a reply whose continuation lines are coming; 0: none
  bool skipping;     // the rest of a line that began before the exchange took the replies over
};
Reader reader;
char handed[EXCHANGE_REPLY_CAPACITY + 1];  // the reply as its handler sees it

// The undo and its wait on the run's way out.
char undoline[SEND_LINE_CAPACITY];
UndoReport undoreport;
enum class UndoStage { Idle, AwaitOwed, AwaitReply, Done };
UndoStage undostage = UndoStage::Idle;
bool undocut;

void ResetReader() {
  reader.length = 0;
  reader.lineStart = 0;
  reader.multiCode = 0;
  reader.skipping = false;
}

// The reply checker read the replies so far; what it kept of them is where the stream stands.
// Whole lines it kept have been judged already. The line still arriving is the start of the
// next reply when it began a line; otherwise it is the rest of one the checker has seen.
void TakeOverFromChecker() {
  ResetReader();
  size_t tail = strnlen(replytail, REPLYTAIL_LENGTH);
  const char* lastEnd = static_cast<const char*>(memrchr(replytail, '\n', tail));
  if (lastEnd != nullptr) {
    size_t from = static_cast<size_t>(lastEnd + 1 - replytail);
    std::memcpy(reader.text, replytail + from, tail - from);
    reader.length = tail - from;
  } else if (replymidline != 0) {
    reader.skipping = true;
  } else {
    std::memcpy(reader.text, replytail, tail);
    reader.length = tail;
  }
  replytail[0] = '\0';
}

// The reply checker reads the replies again: from the start of a line.
void HandBackToChecker() {
  handler = nullptr;
  ResetReader();
  replytail[0] = '\0';
  replymidline = 0;
}

void KeepWord(const char* line) {
  size_t length = std::strcspn(line, " ");
  if (length >= sizeof exchangeword) length = sizeof exchangeword - 1;
  std::memcpy(exchangeword, line, length);
  exchangeword[length] = '\0';
}

void Trace(const char* prefix, const char* detail) {
  char text[64];
  std::snprintf(text, sizeof text, "%s%s\r\n", prefix, detail);
  WriteTrace(text);
}

// The three digits at the start of a line and what follows them: a space or a line end (a
// last line), or a hyphen (continuation lines follow). -1 for a line that begins otherwise.
int CodeOf(const char* line, size_t length, bool* continues) {
  if (length < 4) return -1;
  for (int i = 0; i < 3; ++i) {
    if (line[i] < '0' || line[i] > '9') return -1;
  }
  char after = line[3];
  if (after != ' ' && after != '-' && after != '\r' && after != '\n') return -1;
  int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  if (code < 100 || code > 599) return -1;
  *continues = after == '-';
  return code;
}

// A line has ended. The code of the reply it completes, or 0 while the reply goes on.
int LineEnded() {
  const char* line = reader.text + reader.lineStart;
  size_t length = reader.length - reader.lineStart;
  bool continues = false;
  int code = CodeOf(line, length, &continues);
  if (reader.multiCode == 0) {
    if (code < 0) {
      // No reply begins so: it is in the log, and answers nothing.
      reader.length = reader.lineStart;
      return 0;
    }
    if (!continues) return code;
    reader.multiCode = code;
  } else if (code == reader.multiCode && !continues) {
    return code;
  }
  reader.lineStart = reader.length;
  return 0;
}

// The complete reply goes to the handler. What the handler did says what the rest of the read
// is: more replies to the same exchange, or bytes that came before the next line was sent.
enum class AfterReply { GoOn, DropRest };

// The reply's last line, for the run's report: the one whose code decided the exchange.
void NoteFinalLine(const ExchangeReply& reply) {
  size_t end = reply.length;
  while (end > 0 && (reply.text[end - 1] == '\r' || reply.text[end - 1] == '\n')) --end;
  size_t start = end;
  while (start > 0 && reply.text[start - 1] != '\n') --start;
  NoteReply(reply.text + start, static_cast<int>(end - start));
}

AfterReply HandOver(HWND hwnd, int code) {
  std::memcpy(handed, reader.text, reader.length);
  handed[reader.length] = '\0';
  ExchangeReply reply{code, handed, reader.length};
  ResetReader();
  char digits[8];
  std::snprintf(digits, sizeof digits, "%d", code);
  Trace(TRACE_EXCHANGE_REPLY, digits);
  if (code >= 200) {
    replyowed = 0;
    NoteReplyTaken();
    NoteFinalLine(reply);
  }
  uint32_t before = linessent;
  ExchangeHandler current = handler;
  current(hwnd, reply);
  if (handler == nullptr) return AfterReply::DropRest;
  return code >= 200 && linessent != before ? AfterReply::DropRest : AfterReply::GoOn;
}

bool UndoRunning() { return undostage == UndoStage::AwaitOwed || undostage == UndoStage::AwaitReply; }

void TooLong(HWND hwnd) {
  NoteWhy("the server's reply to %s is longer than %zu KiB", exchangeword, EXCHANGE_REPLY_CAPACITY / 1024);
  CommandFailed(hwnd, "Reply Too Long");
}

}  // namespace

int16_t SendExchange(HWND hwnd, const char* line, ExchangeHandler next) {
  (void)hwnd;
  char text[SEND_LINE_CAPACITY];
  int length = std::snprintf(text, sizeof text, "%s\r\n", line);
  if (length < 0 || length >= static_cast<int>(sizeof text)) return EXCHANGE_LINE_TOO_LONG;
  if (handler == nullptr) TakeOverFromChecker();
  handler = next;
  KeepWord(line);
  Trace(TRACE_EXCHANGE_SEND, exchangeword);
  ++linessent;
  if (SendLine(info, text, length) != 0) {
    HandBackToChecker();
    return -1;
  }
  return 0;
}

void EndExchanges() { HandBackToChecker(); }

void AfterMainLine(MainLineDone after) { aftermain = after; }

void CommandDone(HWND hwnd) {
  HandBackToChecker();
  aftermain = nullptr;
  FinishCommand(hwnd);
}

void CommandFailed(HWND hwnd, const char* box) {
  HandBackToChecker();
  aftermain = nullptr;
  EngineFailAndCancel(hwnd, box);
}

bool ExchangeOpen() { return handler != nullptr; }

void SetUndo(const char* line, UndoReport report) {
  lstrcpyn(undoline, line, sizeof undoline);
  undoreport = report;
}

void ClearUndo() {
  undoline[0] = '\0';
  undoreport = nullptr;
}

void ResetExchanges() {
  if (UndoRunning()) return;
  HandBackToChecker();
  aftermain = nullptr;
  ClearUndo();
  undostage = UndoStage::Idle;
}

void ExchangeReceived(HWND hwnd, const char* bytes, int count) {
  // A run that is ending takes no more answers, but for those its undo awaits.
  if (cancelcoming != 0 && !UndoRunning()) return;
  for (int i = 0; i < count && handler != nullptr; ++i) {
    char c = bytes[i];
    if (reader.skipping) {
      reader.skipping = c != '\n';
      continue;
    }
    if (c == '\0') continue;  // the reply is handed over as text
    if (reader.length >= EXCHANGE_REPLY_CAPACITY) {
      TooLong(hwnd);
      return;
    }
    reader.text[reader.length++] = c;
    if (c != '\n') continue;
    int code = LineEnded();
    if (code == 0) continue;
    if (HandOver(hwnd, code) == AfterReply::GoOn) continue;
    // What is left of this read came before the server had the next line: it answers nothing.
    // When it ends inside a line, the rest of that line is not taken for a reply either.
    bool midLine = i + 1 < count && bytes[count - 1] != '\n';
    if (handler != nullptr) {
      reader.skipping = midLine;
    } else if (midLine) {
      replymidline = 1;
    }
    return;
  }
}

bool RunAfterMainLine(HWND hwnd) {
  if (aftermain == nullptr) return false;
  MainLineDone after = aftermain;
  aftermain = nullptr;
  after(hwnd);
  return true;
}

bool AfterMainLinePending() { return aftermain != nullptr; }

// ---- Undo ---------------------------------------------------------------------------------

namespace {

void UndoReplied(HWND, const ExchangeReply& reply) {
  if (reply.code < 200) return;
  undostage = UndoStage::Done;
  handler = nullptr;
  if (undoreport != nullptr) undoreport(reply.code, reply.text);
}

// The reply the command was still owed has come: the undo line may go now.
void OwedReplyCame(HWND hwnd, const ExchangeReply& reply) {
  if (reply.code < 200) return;
  undostage = UndoStage::AwaitReply;
  if (SendExchange(hwnd, undoline, UndoReplied) != 0) {
    undostage = UndoStage::Done;
    if (undoreport != nullptr) undoreport(-1, "");
  }
}

// A transfer still under way is ended with a reset, so that the server does not take the part
// it has for the whole file, and answers its command before it reads the undo line. Nothing
// of it may move on meanwhile: an upload whose data connection came now would start.
void StopTransfer() {
  linger reset{1, 0};
  setsockopt(info.datasock, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
  closesocket(info.datasock);
  closesocket(info.listensock);
  info.datasock = 0;
  info.listensock = 0;
  transferkind = TRANSFER_NONE;
  info.storsent = 0;
  info.datawrite = 0;
}

int UndoWaitMs() {
  int timeout = TimeoutSeconds();
  return timeout > 0 && timeout * 1000 < UNDO_WAIT_MS ? timeout * 1000 : UNDO_WAIT_MS;
}

}  // namespace

void RunUndo(HWND hwnd) {
  if (undoline[0] == '\0' || UndoRunning()) return;
  UndoReport report = undoreport;
  // The run is ending: nothing that happens in the wait may fail it again with a box.
  cancelcoming = 1;
  if (controllost != 0 || info.controlsock == 0) {
    ClearUndo();
    if (report != nullptr) report(-1, "");
    return;
  }
  StopTransfer();
  undocut = false;
  if (replyowed != 0) {
    // Owed to an open exchange, its reader has part of it already; owed to the main line, the
    // reply checker had what came of it.
    if (handler == nullptr) TakeOverFromChecker();
    handler = OwedReplyCame;
    undostage = UndoStage::AwaitOwed;
  } else {
    handler = nullptr;
    undostage = UndoStage::AwaitReply;
    if (SendExchange(hwnd, undoline, UndoReplied) != 0) {
      undostage = UndoStage::Done;
      if (report != nullptr) report(-1, "");
    }
  }
  if (undostage != UndoStage::Done) {
    // The wait wakes at its end even when nothing else comes.
    int limit = UndoWaitMs();
    SetTimer(hwnd, ID_TIMER_UNDO, static_cast<UINT>(limit), nullptr);
    DWORD start = GetTickCount();
    plat::RunNestedLoop([&] {
      return undostage == UndoStage::Done || undocut || controllost != 0 || IsWindow(hwnd) == FALSE ||
             static_cast<int64_t>(static_cast<DWORD>(GetTickCount() - start)) >= limit;
    });
    KillTimer(hwnd, ID_TIMER_UNDO);
    if (undostage != UndoStage::Done && report != nullptr) report(controllost != 0 ? -1 : 0, "");
  }
  undostage = UndoStage::Idle;
  HandBackToChecker();
  ClearUndo();
}

bool UndoUnderWay() { return UndoRunning(); }

void CutUndoShort() { undocut = true; }
