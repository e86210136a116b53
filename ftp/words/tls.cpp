// The TLS words: FTPS, AUTH TLS, PBSZ and PROT, and the TLS handshake of the control
// connection, which FTPS and AUTH TLS share with all its checks.
//
// Reply shape AUTH must read, as servers send it:
//   "234 AUTH TLS successful."                          then nothing until our ClientHello
// FTPS reads nothing in clear: an implicit TLS server (port 990) waits for our ClientHello and
// greets over TLS ("220 ..."), which completes the command as CONN's greeting does.
#include "ftp/words/tls.h"

#include <cstdio>
#include <cstring>

#include "ftp/core/control.h"
#include "ftp/core/failure.h"
#include "ftp/core/progress.h"
#include "ftp/core/sequencer.h"
#include "ftp/core/session.h"
#include "ftp/data/data_tls.h"
#include "ftp/words/args.h"
#include "ftp/words/session_words.h"
#include "platform/net/winsock_ext.h"
#include "script/log.h"
#include "script/trace.h"

namespace {

constexpr char SETTINGS[] = "Settings";
constexpr int FINGERPRINT_CAPACITY = 160;

// [Settings] CAFile, relative to the script's directory unless absolute. false when the
// combined path does not fit.
bool CaFile(char (&path)[PATH_CAPACITY]) {
  char value[PATH_CAPACITY];
  GetPrivateProfileString(SETTINGS, "CAFile", "", value, sizeof value, info.scriptpath);
  path[0] = '\0';
  if (value[0] == '\0' || value[0] == '/') {
    lstrcpyn(path, value, sizeof path);
    return std::strlen(value) < sizeof path;
  }
  const char* slash = std::strrchr(info.scriptpath, '/');
  int directory = slash != nullptr ? static_cast<int>(slash - info.scriptpath) : 0;
  int length = std::snprintf(path, sizeof path, "%.*s/%s", directory, info.scriptpath, value);
  return length >= 0 && length < static_cast<int>(sizeof path);
}

// The control connection's TLS handshake and the check of the server's certificate: CAFile,
// Fingerprint and the host of the CONN or FTPS line, TLS 1.2 at least, and no way around
// them. true once it is established; otherwise the run has failed (or is being cancelled).
// `clearText`: the box for clear text the socket layer already holds, or nullptr for the
// general one.
bool ProtectControlConnection(HWND hwnd, const char* clearText) {
  char cafile[PATH_CAPACITY];
  if (!CaFile(cafile)) {
    EngineFailAndCancel(hwnd, "TLS Error: the CAFile path is too long");
    return false;
  }
  char fingerprint[FINGERPRINT_CAPACITY];
  GetPrivateProfileString(SETTINGS, "Fingerprint", "", fingerprint, sizeof fingerprint, info.scriptpath);
  ExtTlsOptions options{};
  options.host = info.host;
  options.cafile = cafile;
  options.fingerprint = fingerprint;
  options.wait = TRUE;
  if (ExtStartTls(info.controlsock, &options) == SOCKET_ERROR) {
    int error = WSAGetLastError();
    if (error == WSAEINTR) return false;  // cancelled: the run is ending already
    // Clear text the socket layer holds already: the server did not wait for TLS.
    if (clearText != nullptr && error == WSAEINVAL && ExtTlsStatus(info.controlsock) == EXT_TLS_NONE) {
      EngineFailAndCancel(hwnd, clearText);
      return false;
    }
    TlsFailed(hwnd, info.controlsock, error);
    return false;
  }
  info.tlscontrol = 1;
  return true;
}

}  // namespace

void StartFtps(HWND hwnd) {
  if (OpenControlConnection(hwnd, FTPS_PORT)) {
    NoteProgress();  // connected: the handshake has a Timeout of its own
    if (ProtectControlConnection(hwnd, "TLS Error: the server greeted in clear text")) info.tlsimplicit = 1;
  }
  WriteTrace(TRACE_TIMER_FTPS);
}

void StartAuth(HWND hwnd) {
  StartCommand(hwnd, "Sending Command AUTH");
  info.replyseen = 0;
  info.replytext[0] = '\0';
  // After FTPS nothing is sent: the words say why (app/words.cpp).
  if (SendAuth(hwnd, info) != 0) EngineFailAndCancel(hwnd, "SendAuth() Error");
  WriteTrace(TRACE_TIMER_AUTH);
}

void StartPbsz(HWND hwnd) {
  StartCommand(hwnd, "Sending Command PBSZ");
  if (SendPbsz(hwnd, info) != 0) EngineFailAndCancel(hwnd, "SendPbsz() Error");
  WriteTrace(TRACE_TIMER_PBSZ);
}

void StartProt(HWND hwnd) {
  StartCommand(hwnd, "Sending Command PROT");
  int16_t result = SendProt(hwnd, info);
  if (result == PROT_P_WITHOUT_TLS) {
    EngineFailAndCancel(hwnd, "PROT P Without AUTH TLS");
  } else if (result != 0) {
    EngineFailAndCancel(hwnd, "SendProt() Error");
  }
  WriteTrace(TRACE_TIMER_PROT);
}

void StartControlTls(HWND hwnd, const char*, const char* rest) {
  WriteTrace(TRACE_CONTROL_READ_TLS);
  // Bytes behind the 234 line came in clear; they must not be taken for protected replies.
  if (*rest != '\0') {
    EngineFailAndCancel(hwnd, "TLS Error: clear text after the server agreed to TLS");
    return;
  }
  if (ProtectControlConnection(hwnd, nullptr)) CommandCompleted(hwnd);
}

bool ProtCompleted(HWND) {
  info.tlsdata = ReadLevel(info.command) == 'P' ? 1 : 0;
  return true;
}

int16_t SendAuth(HWND, SessionInfo& session) {
  // A second TLS start on a connection that has been TLS from its first byte is no request a
  // server expects; it could only confuse it.
  if (session.tlsimplicit != 0) return AUTH_ALREADY_PROTECTED;
  return SendCommandLine(session);
}

int16_t SendPbsz(HWND, SessionInfo& session) { return SendCommandLine(session); }

int16_t SendProt(HWND, SessionInfo& session) {
  char level = ReadLevel(session.command);
  if (level != 'P' && level != 'C') return PROT_NOT_P_OR_C;
  if (level == 'P' && session.tlscontrol == 0) return PROT_P_WITHOUT_TLS;
  return SendCommandLine(session);
}
