// The passive data connection: the port of the server's PASV (EPSV on IPv6) reply, and the
// connect to it.
//
// Reply shapes it must read, as servers send them:
//   "227 Entering Passive Mode (127,0,0,1,207,241)."     vsftpd, pyftpdlib (lower case "passive")
//   "227 Entering Passive Mode 10,0,0,7,4,1"             without parentheses
//   "229 Entering Extended Passive Mode (|||50123|)"
#include "ftp/data/passive.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "ftp/core/control.h"
#include "ftp/core/engine.h"
#include "ftp/core/failure.h"
#include "ftp/core/session.h"
#include "ftp/data/transfer.h"
#include "platform/net/winsock_ext.h"
#include "resources/ids.h"
#include "script/log.h"
#include "script/trace.h"

namespace {

// The server's address: the control connection's peer, or the address it was opened to.
ext_sockaddr ServerPeer() {
  ext_sockaddr peer{};
  int length = sizeof peer;
  if (getpeername(info.controlsock, &peer.sa, &length) != SOCKET_ERROR) return peer;
  return info.controlpeer;
}

void ShowLocalAddress(HWND hwnd) {
  ext_sockaddr local{};
  int length = sizeof local;
  if (getsockname(info.controlsock, &local.sa, &length) == SOCKET_ERROR) return;
  ExtAddressText(local, info.localaddr, sizeof info.localaddr);
  SetDlgItemText(hwnd, IDC_LOCALADDR, info.localaddr);
}

}  // namespace

bool OpenPassiveData(HWND hwnd, const char* line) {
  bool v6 = info.controlfamily == AF_INET6;
  uint16_t port = 0;
  if (!(v6 ? ParseEpsvPort(line, &port) : ParsePasvPort(line, &port))) {
    EngineFailAndCancel(hwnd, v6 ? "EPSV Reply Unreadable" : "PASV Reply Unreadable");
    return false;
  }
  // Always the control connection's peer: a reply that names another host is not followed.
  ext_sockaddr target = ServerPeer();
  ExtSetAddressPort(target, port);
  SOCKET s = socket(target.sa.sa_family, SOCK_STREAM, IPPROTO_TCP);
  int error = s == INVALID_SOCKET ? WSAGetLastError() : 0;
  if (error == 0 && connect(s, &target.sa, ExtAddressLength(target)) == SOCKET_ERROR) {
    error = WSAGetLastError();
    closesocket(s);
  }
  if (error != 0) {
    if (cancelcoming != 0 || cancelled != 0) return false;  // the run is ending already
    char text[48];
    std::snprintf(text, sizeof text, "PASV Connect Error %d", error);
    EngineFailAndCancel(hwnd, text);
    return false;
  }
  // An earlier transfer's socket that is still open would otherwise never be closed.
  if (info.datasock != 0 && info.datasock != INVALID_SOCKET) closesocket(info.datasock);
  info.datasock = s;
  ShowLocalAddress(hwnd);
  SetDlgItemText(hwnd, IDC_STATUSTEXT, "Passive Data Connection Open");
  if (info.tlsdata != 0) {
    info.datatlspending = 1;  // registered once its TLS has started
  } else {
    RegisterData(hwnd, s);
  }
  return true;
}

void ConnectPassive(HWND hwnd, const char* line, const char*) {
  WriteTrace(TRACE_CONTROL_READ_PASSIVE);
  if (OpenPassiveData(hwnd, line)) CommandCompleted(hwnd);
}

bool ParsePasvPort(const char* text, uint16_t* port) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p)) || (p > text && std::isdigit(static_cast<unsigned char>(p[-1]))))
      continue;
    unsigned numbers[6] = {};
    const char* q = p;
    int found = 0;
    for (; found < 6; ++found) {
      int digits = 0;
      unsigned value = 0;
      while (digits < 4 && std::isdigit(static_cast<unsigned char>(*q))) {
        value = value * 10 + static_cast<unsigned>(*q++ - '0');
        ++digits;
      }
      if (digits == 0 || digits > 3 || value > 255) break;
      numbers[found] = value;
      if (found < 5 && *q++ != ',') break;
    }
    if (found == 6 && !std::isdigit(static_cast<unsigned char>(*q))) {
      unsigned value = numbers[4] * 256 + numbers[5];
      if (value == 0) return false;
      *port = static_cast<uint16_t>(value);
      return true;
    }
  }
  return false;
}

bool ParseEpsvPort(const char* text, uint16_t* port) {
  const char* open = std::strchr(text, '(');
  if (open == nullptr) return false;
  char d = open[1];
  // The delimiter is any printable character but a digit, the same four times.
  if (d < 33 || d > 126 || std::isdigit(static_cast<unsigned char>(d)) || open[2] != d || open[3] != d) return false;
  const char* p = open + 4;
  unsigned value = 0;
  int digits = 0;
  while (std::isdigit(static_cast<unsigned char>(*p)) && digits < 6) {
    value = value * 10 + static_cast<unsigned>(*p++ - '0');
    ++digits;
  }
  if (digits == 0 || value == 0 || value > 65535 || p[0] != d || p[1] != ')') return false;
  *port = static_cast<uint16_t>(value);
  return true;
}
