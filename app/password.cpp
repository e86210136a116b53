// The password prompt, for a PASS line that gives no password. The password goes only into
// info.password and the command line; it is never logged, shown or written to a file, and
// it is wiped from both (and from the prompt's field) once it is no longer needed.
#include "app/password.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "ftp/core/session.h"
#include "resources/ids.h"

namespace {

// The name the USER line before this PASS gave (after the CONN that opened this session),
// "" when there is none. The script is read again: the record keeps no user name.
std::string UserBeforePass(const SessionInfo& session) {
  char key[32];
  char line[LINE_TEXT_CAPACITY];
  for (int number = session.commandnumber - 1; number >= 1; --number) {
    std::snprintf(key, sizeof key, "FTPCommand%d", number);
    GetPrivateProfileString("KAVRO", key, "", line, sizeof line, session.scriptpath);
    if (std::strncmp(line, "CONN", 4) == 0) return "";
    if (std::strncmp(line, "USER", 4) == 0) {
      const char* space = std::strchr(line, ' ');
      return space != nullptr ? std::string(space + 1) : "";
    }
  }
  return "";
}

// What the prompt names: user@host, as a person writes it (an IPv6 address in brackets), or
// the host alone when no USER line names the user.
std::string PromptTarget(const SessionInfo& session) {
  std::string host = session.host;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string user = UserBeforePass(session);
  return user.empty() ? host : user + "@" + host;
}

}  // namespace

int16_t GetPassword(HWND dialog, SessionInfo& session) {
  FARPROC proc = MakeProcInstance(PASSDLGPROC, hinstance);
  // The prompt opens over the frame; a prompt that cannot be shown returns at once, and the
  // answer is then what info.password already holds.
  DialogBox(hinstance, "PASSDLG", GetParent(dialog), proc);
  FreeProcInstance(proc);
  return session.password[0] != '\0' ? 1 : 0;
}

void ForgetPassword(SessionInfo& session) {
  explicit_bzero(session.password, sizeof session.password);
  explicit_bzero(session.command, sizeof session.command);
  explicit_bzero(session.queued, sizeof session.queued);
}

BOOL PASSDLGPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      SetDlgItemText(hwnd, IDC_PASSHOST, PromptTarget(info).c_str());
      return TRUE;  // the focus goes to the password field, the first tab stop
    case WM_COMMAND:
      if (LOWORD(static_cast<LPARAM>(wParam)) == IDOK) {
        GetDlgItemText(hwnd, IDC_PASSWORD, info.password, PASSWORD_PROMPT_LIMIT);
        std::snprintf(info.command, sizeof info.command, "PASS %s", info.password);
        EndDialog(hwnd, 0);
        return TRUE;
      }
      if (LOWORD(static_cast<LPARAM>(wParam)) == IDCANCEL) {
        EndDialog(hwnd, 0);
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      return TRUE;  // answered as handled: the prompt stays open
    case WM_DESTROY:
      return TRUE;
    default:
      return FALSE;
  }
}
