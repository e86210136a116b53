// The session's words: CONN opens the control connection, USER and PASS log in (PASS asks for
// a password the line leaves out), TYPE sets binary, QUIT ends the session.
#include "ftp/words/session_words.h"

#include <cstdio>
#include <cstring>

#include "ftp/core/connect.h"
#include "ftp/core/control.h"
#include "ftp/core/engine.h"
#include "ftp/core/failure.h"
#include "ftp/core/reply.h"
#include "ftp/core/report.h"
#include "ftp/core/retry.h"
#include "ftp/core/sequencer.h"
#include "ftp/core/session.h"
#include "ftp/data/progress_text.h"
#include "ftp/words/args.h"
#include "ftp/words/password_sources.h"
#include "resources/ids.h"
#include "script/command.h"
#include "script/log.h"
#include "script/status.h"
#include "script/trace.h"

namespace {

// After a USER that the server answered "230 ": nothing is sent, nobody is asked, and the
// command completes within its own tick.
void PassAfterLogin(HWND hwnd) {
  loginatuser = 0;
  info.CommandInProgress = 1;
  NoteCommandEnded(info.commandnumber, true);
  WriteCommandStatus(info.commandnumber, info.scriptpath, STATUS_SUCCESS);
  NoteCommandDone(info.commandnumber, info.ccommand);
  info.commandnumber = CommandAfter(info.commandnumber);
  if (GetCommand(info) == -1) EngineFailAndCancel(hwnd, "Invalid Command");
  info.CommandInProgress = 0;
  WriteTrace(TRACE_TIMER_PASS);
}

}  // namespace

bool OpenControlConnection(HWND hwnd, uint16_t defaultPort) {
  SetDlgItemText(hwnd, IDC_SOURCE, "");
  SetDlgItemText(hwnd, IDC_DESTINATION, "");
  SetDlgItemText(hwnd, IDC_BYTES, "");
  ClearPercent(hwnd);
  cancelcoming = 0;  // a new control connection: nothing of it has failed yet
  info.login[0] = '\0';
  StartCommand(hwnd, "Connecting to Remote Host");
  int16_t code = ConnectToRemote(hwnd, info, defaultPort);
  if (code != 0) {
    char text[48];
    std::snprintf(text, sizeof text, "ConnectToRemote() Error %d", code);
    EngineFailAndCancel(hwnd, text);
  }
  SetDlgItemText(hwnd, IDC_REMOTEHOST, info.host);
  return code == 0;
}

void StartConn(HWND hwnd) {
  OpenControlConnection(hwnd, CONN_PORT);
  WriteTrace(TRACE_TIMER_CONN);
}

void StartUser(HWND hwnd) {
  StartCommand(hwnd, "Sending Command USER");
  const char* name = ReadFreeText(info.command);
  lstrcpyn(info.login, name != nullptr ? name : "", sizeof info.login);
  if (SendUser(hwnd, info) != 0) EngineFailAndCancel(hwnd, "SendUser() Error");
  WriteTrace(TRACE_TIMER_USER);
}

void StartPass(HWND hwnd) {
  if (loginatuser != 0) {
    PassAfterLogin(hwnd);
    return;
  }
  StartCommand(hwnd, "Sending Command PASS");
  int16_t result = SendPass(hwnd, info);
  if (result == 1 && Replaying() && info.password[0] != '\0') {
    // A retry's PASS without a password: the one it had before (typed at the prompt, or from a
    // file the settings name), never asked for twice.
    std::snprintf(info.command, sizeof info.command, "PASS %s", info.password);
    result = SendPass(hwnd, info);
    if (result != 0) EngineFailAndCancel(hwnd, "SendPass() Error");
  } else if (result == 1) {
    // The line gives none: a file the settings name comes before the prompt.
    StoredPassword stored = TakeStoredPassword(info);
    if (stored == StoredPassword::Refused) {
      EngineFailAndCancel(hwnd, "GetPassword() Error");
    } else if (stored == StoredPassword::Found || AskForPassword(hwnd, info) != 0) {
      if (SendPass(hwnd, info) != 0) EngineFailAndCancel(hwnd, "SendPass() Error");
    } else {
      if (stored == StoredPassword::NotFound) NoteWhy("%s", StoredPasswordMissing().c_str());
      EngineFailAndCancel(hwnd, "GetPassword() Error");
    }
  } else if (result != 0) {
    EngineFailAndCancel(hwnd, "SendPass() Error");
  }
  WriteTrace(TRACE_TIMER_PASS);
}

void StartType(HWND hwnd) {
  SetDlgItemText(hwnd, IDC_LOCALADDR, info.localaddr);
  StartCommand(hwnd, "Sending Command TYPE");
  if (SendType(hwnd, info) != 0) EngineFailAndCancel(hwnd, "SendType() Error");
  WriteTrace(TRACE_TIMER_TYPE);
}

void StartQuit(HWND hwnd) {
  WriteTrace(TRACE_TIMER_QUIT);
  StartCommand(hwnd, "Sending Command QUIT");
  if (SendQuit(hwnd, info) != 0) EngineFailAndCancel(hwnd, "SendQuit() Error");
}

bool UserCompleted(HWND) {
  // A server that logs in at USER: the PASS that follows is not sent.
  if (cancelcoming == 0 && std::memcmp(replycompleted, "230 ", 4) == 0) loginatuser = 1;
  return true;
}

bool QuitCompleted(HWND) {
  closesocket(info.controlsock);
  return true;
}

int16_t ConnectToRemote(HWND hwnd, SessionInfo& session, uint16_t defaultPort) {
  bool readable = ReadConnLine(session, defaultPort);
  // A new connection: nothing received before belongs to its replies, and its first byte
  // begins a line.
  ForgetReplies();
  if (!readable) return RESULT_BAD_HOST;
  return ConnectInTurn(hwnd, session);
}

int16_t SendUser(HWND, SessionInfo& session) { return SendCommandLine(session); }

int16_t SendPass(HWND, SessionInfo& session) {
  if (!HasPassword(session.command)) return 1;
  int16_t result = SendCommandLine(session);
  // The line is with the socket layer now, or held back in info.queued: this copy of the
  // password is no longer needed ("PASS" stays, for whoever reads the line).
  if (result == 0) explicit_bzero(session.command + 4, sizeof session.command - 4);
  return result;
}

int16_t SendType(HWND, SessionInfo& session) {
  if (ReadLevel(session.command) != 'I') return -2;
  return SendCommandLine(session);
}

int16_t SendQuit(HWND, SessionInfo& session) {
  // "QUIT please" goes out as "QUIT": anything behind the word is cut off.
  KeepWordAlone(session.command);
  return SendCommandLine(session);
}
