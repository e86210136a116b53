// The control connection: the send rule every sender shares, its socket events, and what the
// reply that completes a command does (the command table says, for each word).
#include "ftp/core/control.h"

#include <algorithm>
#include <cstring>

#include "ftp/core/engine.h"
#include "ftp/core/exchange.h"
#include "ftp/core/failure.h"
#include "ftp/core/progress.h"
#include "ftp/core/reply.h"
#include "ftp/core/reply_line.h"
#include "ftp/core/report.h"
#include "ftp/core/retry.h"
#include "ftp/core/session.h"
#include "ftp/core/commands.h"
#include "resources/ids.h"
#include "script/command.h"
#include "script/log.h"
#include "script/status.h"
#include "script/trace.h"

namespace {

constexpr int RECEIVE_BLOCK = 512;
constexpr char LOST_CONNECTION[] = "Control Connection Closed";
// Control bytes a command may take without completing: enough for any real reply, and the
// most the log grows by for one command.
constexpr int64_t REPLY_LIMIT = 1024 * 1024;

// Control bytes received since the last command completed.
int64_t replybytes;

// CR LF after the line, in place. info.command has room for the longest script line and CR LF.
void AppendCrLf(char* line, size_t capacity) {
  size_t length = strnlen(line, capacity);
  if (length + 2 >= capacity) length = capacity - 3;
  line[length] = '\r';
  line[length + 1] = '\n';
  line[length + 2] = '\0';
}

// The server closed the control connection, or receiving on it failed. The script cannot go
// on, whether a command awaits its reply or the next one has yet to start, and the run ends
// at once; only a download still finishing is let finish first (the next step fails then).
// A close after QUIT is what QUIT asked for, "221 " or not.
void ControlLost(HWND hwnd) {
  controllost = 1;
  if (cancelcoming != 0 || info.scriptdone != 0) return;
  if (info.ccommand == QUIT && info.CommandInProgress != 0) {
    closesocket(info.controlsock);
    NoteProgress();
    replybytes = 0;
    FinishCommand(hwnd);
    return;
  }
  if (info.ccommand == NONE) return;  // the script has reached its end: nothing more is asked
  if (info.CommandInProgress == 0 && info.datainprogress != 0) {
    controlgone = 1;
    return;
  }
  EngineFailAndCancel(hwnd, LOST_CONNECTION);
}

}  // namespace

void CommandCompleted(HWND hwnd) {
  WriteTrace(TRACE_CONTROL_READ_MATCHED);
  NoteProgress();
  replybytes = 0;
  const CommandRow* row = CommandRowOf(info.ccommand);
  if (row != nullptr && row->onCompleted != nullptr && !row->onCompleted(hwnd)) return;
  FinishCommand(hwnd);
}

namespace {

void ControlRead(HWND hwnd) {
  WriteTrace(TRACE_CONTROL_READ_START);
  char block[RECEIVE_BLOCK];
  int n = recv(info.controlsock, block, sizeof block, 0);
  if (n == SOCKET_ERROR) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) ControlLost(hwnd);
    return;
  }
  // A flood is no reply: past REPLY_LIMIT bytes that complete nothing, the command fails, and
  // nothing more goes into the log.
  int take = static_cast<int>(std::min<int64_t>(n, REPLY_LIMIT - replybytes));
  if (take > 0) WriteLog(block, take);
  replybytes += take;
  // A command that reads its replies itself (ftp/core/exchange.h): the reply checker does not
  // judge them.
  if (ExchangeOpen()) {
    if (take > 0) ExchangeReceived(hwnd, block, take);
    if (take < n && ExchangeOpen()) EngineFailAndCancel(hwnd, "Reply Too Long");
    return;
  }
  bool wholeLine = WantsReplyLine(info);
  if (wholeLine) NoteReplyText(info, block, take);
  // A reply that arrives when no command awaits one (a server repeating itself) completes
  // nothing: it would otherwise record and skip the next command unseen.
  if ((take > 0 || n == 0) && CheckFor(hwnd, info.expect, block, take, info) == 1) {
    replyowed = 0;
    ForgetWaitingUpload();
    if (info.CommandInProgress == 0) return;
    if (wholeLine) {
      info.replyseen = 1;
      FinishReplyLine(hwnd);  // PASV and AUTH act on their whole reply line
    } else {
      CommandCompleted(hwnd);
    }
    return;
  }
  if (take < n) {
    EngineFailAndCancel(hwnd, "Reply Too Long");
    return;
  }
  if (wholeLine && info.replyseen != 0) {
    FinishReplyLine(hwnd);  // the rest of a line whose code has come
    return;
  }
  // A reply on the way to the completing one: what the command starts at it.
  const CommandRow* row = CommandRowOf(info.ccommand);
  if (row != nullptr && row->onInterim != nullptr) row->onInterim(hwnd);
}

void ControlClosed(HWND hwnd) {
  // Replies still queued behind the close are read first; the close is looked at again after.
  char peek[RECEIVE_BLOCK];
  if (recv(info.controlsock, peek, sizeof peek, MSG_PEEK) > 0) {
    PostMessage(hwnd, WM_SOCKET_CONTROL, info.controlsock, MAKELPARAM(FD_CLOSE, 0));
    return;
  }
  ControlLost(hwnd);
}

}  // namespace

void FinishCommand(HWND hwnd) {
  // A failure has already cancelled this command (a box shown while its reply was on its way):
  // the run is ending, and the command keeps its "Fail".
  if (cancelcoming != 0) return;
  // A command with exchanges after its main line runs them now; it counts once they are done.
  if (RunAfterMainLine(hwnd)) return;
  NoteCommandEnded(info.commandnumber, true);
  WriteCommandStatus(info.commandnumber, info.scriptpath, STATUS_SUCCESS);
  NoteCommandDone(info.commandnumber, info.ccommand);
  NextCommand(hwnd);
}

void NextCommand(HWND hwnd) {
  GoToCommand(hwnd, CommandAfter(info.commandnumber));
  WriteTrace(TRACE_CONTROL_READ_NOT_IN_PROGRESS);
}

void GoToCommand(HWND hwnd, int16_t number) {
  info.commandnumber = number;
  if (GetCommand(info) == -1) EngineFailAndCancel(hwnd, "Invalid Command");
  info.CommandInProgress = 0;
}

void ForgetReplies() {
  replytail[0] = '\0';
  replymidline = 0;
  replybytes = 0;
  controlgone = 0;
  controllost = 0;
  replyowed = 0;
}

void NoteReplyTaken() {
  NoteProgress();
  replybytes = 0;
}

int16_t SendLine(SessionInfo& session, const char* line, int length) {
  if (send(session.controlsock, line, length, 0) != SOCKET_ERROR) {
    replyowed = 1;
    return 0;
  }
  if (WSAGetLastError() != WSAEWOULDBLOCK) return -1;
  lstrcpyn(session.queued, line, sizeof session.queued);
  replyowed = 1;
  return 0;
}

int16_t SendCommandLine(SessionInfo& session) {
  AppendCrLf(session.command, sizeof session.command);
  return SendLine(session, session.command, static_cast<int>(std::strlen(session.command)));
}

void SendQueuedCommand(SessionInfo& session) {
  // Wiped whole once sent: the line held back may be the PASS line.
  if (send(session.controlsock, session.queued, static_cast<int>(std::strlen(session.queued)), 0) != SOCKET_ERROR)
    explicit_bzero(session.queued, sizeof session.queued);
}

void ControlSocketEvent(HWND hwnd, LPARAM lParam) {
  switch (LOWORD(lParam)) {
    case FD_READ:
      ControlRead(hwnd);
      break;
    case FD_WRITE:
      WriteTrace(TRACE_CONTROL_WRITE_START);
      if (info.queued[0] != '\0') {
        WriteTrace(TRACE_CONTROL_WRITE_QUEUED);
        SendQueuedCommand(info);
      }
      break;
    case FD_CONNECT:
      WriteTrace(TRACE_CONTROL_CONNECT_START);
      SetDlgItemText(hwnd, IDC_LOCALADDR, info.localaddr);
      break;
    case FD_CLOSE:
      ControlClosed(hwnd);
      break;
    default:
      break;
  }
}
