// The active data connection: the listener, the PORT line (EPRT on IPv6) it announces, and the
// accept of the server's connection (passive mode is in passive.cpp).
#include "ftp/data/listener.h"

#include <cstdio>
#include <cstring>

#include "ftp/core/engine.h"
#include "ftp/core/failure.h"
#include "ftp/core/progress.h"
#include "ftp/core/report.h"
#include "ftp/core/session.h"
#include "ftp/data/data_tls.h"
#include "ftp/data/download.h"
#include "ftp/data/transfer.h"
#include "resources/ids.h"
#include "script/log.h"
#include "script/trace.h"

namespace {

constexpr long LISTEN_EVENTS = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;  // 0x3b

// The server's address: the peer of the control connection, or the address it was opened to.
uint32_t ServerAddress() {
  sockaddr_in peer{};
  int length = sizeof peer;
  if (getpeername(info.controlsock, reinterpret_cast<sockaddr*>(&peer), &length) != SOCKET_ERROR)
    return peer.sin_addr.s_addr;
  return info.remoteaddr.sin_addr.s_addr;
}

enum class Peer {
  Server,    // the server's own address
  Stranger,  // anyone else
  Gone,      // no peer to read: the server connected and reset at once
};

// The same over IPv6: the control connection's peer, or the address it was opened to.
bool FromServer6(const ext_sockaddr& peer) {
  ext_sockaddr server{};
  int length = sizeof server;
  if (getpeername(info.controlsock, &server.sa, &length) == SOCKET_ERROR) server = info.controlpeer;
  return ExtSameHost(peer, server) != FALSE;
}

// A connection on the data port from anyone but the server would be fed our upload or feed us
// a forged download.
Peer PeerOf(SOCKET accepted) {
  if (info.controlfamily == AF_INET6) {
    ext_sockaddr peer{};
    int length = sizeof peer;
    if (getpeername(accepted, &peer.sa, &length) == SOCKET_ERROR) return Peer::Gone;
    return FromServer6(peer) ? Peer::Server : Peer::Stranger;
  }
  sockaddr_in peer{};
  int length = sizeof peer;
  if (getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &length) == SOCKET_ERROR) return Peer::Gone;
  return peer.sin_addr.s_addr == ServerAddress() ? Peer::Server : Peer::Stranger;
}

// On an IPv6 control connection: a listener on the control connection's local address, and
// the line "EPRT |2|address|port|".
int16_t CreateListenSocket6(HWND hwnd, SessionInfo& session) {
  session.listensock = socket(AF_INET6, SOCK_STREAM, 0);
  if (session.listensock == INVALID_SOCKET) return static_cast<int16_t>(WSAGetLastError());
  if (WSAAsyncSelect(session.listensock, hwnd, WM_SOCKET_LISTEN, LISTEN_EVENTS) == SOCKET_ERROR)
    ErrorBox("WSAAsyncSelect() Error");
  ext_sockaddr local{};
  int length = sizeof local;
  if (getsockname(session.controlsock, &local.sa, &length) == SOCKET_ERROR) return static_cast<int16_t>(WSAGetLastError());
  ExtSetAddressPort(local, 0);  // the system picks a free port
  if (bind(session.listensock, &local.sa, ExtAddressLength(local)) == SOCKET_ERROR)
    return static_cast<int16_t>(WSAGetLastError());
  ext_sockaddr listening{};
  length = sizeof listening;
  getsockname(session.listensock, &listening.sa, &length);
  if (listen(session.listensock, 0) == SOCKET_ERROR) ErrorBox("Listen() Error");
  // The address without its scope: the server knows its own link.
  local.in6.sin6_scope_id = 0;
  char text[64] = {};  // the longest IPv6 text is 45 characters
  ExtAddressText(local, text, sizeof text);
  lstrcpyn(session.localaddr, text, sizeof session.localaddr);
  std::snprintf(session.portcommand, sizeof session.portcommand, "EPRT |2|%s|%u|\r\n", text,
                static_cast<unsigned>(ExtAddressPort(listening)));
  return 0;
}

// The transfer's data connection is gone before it began, and no other will come: the
// command's reply, whatever it says, cannot make the transfer whole.
void DataConnectionGone(HWND hwnd) {
  NoteWhy("the server reset the data connection as soon as it had made it");
  closesocket(info.listensock);
  if (transferkind == TRANSFER_DOWNLOAD) {
    DownloadFailed(hwnd, "Receive Error");
  } else if (transferkind == TRANSFER_LISTING) {
    EngineFailAndCancel(hwnd, "Receive Error");
  } else {
    EngineFailAndCancel(hwnd, "Send Error");
  }
}

}  // namespace

int16_t CreateListenSocket(HWND hwnd, SessionInfo& session) {
  if (session.controlfamily == AF_INET6) return CreateListenSocket6(hwnd, session);
  session.listensock = socket(AF_INET, SOCK_STREAM, 0);
  if (session.listensock == INVALID_SOCKET) return static_cast<int16_t>(WSAGetLastError());
  if (WSAAsyncSelect(session.listensock, hwnd, WM_SOCKET_LISTEN, LISTEN_EVENTS) == SOCKET_ERROR)
    ErrorBox("WSAAsyncSelect() Error");

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;  // the system picks a free port
  address.sin_addr.s_addr = INADDR_ANY;
  if (bind(session.listensock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR)
    return static_cast<int16_t>(WSAGetLastError());

  // The address announced is the local end of the control connection: the interface through
  // which the server reaches us. If the call fails the address stays 0.0.0.0.
  int length = sizeof address;
  getsockname(session.controlsock, reinterpret_cast<sockaddr*>(&address), &length);
  sockaddr_in listening{};
  length = sizeof listening;
  getsockname(session.listensock, reinterpret_cast<sockaddr*>(&listening), &length);

  if (listen(session.listensock, 0) == SOCKET_ERROR) ErrorBox("Listen() Error");

  FormatPortLine(session, address.sin_addr.s_addr, ntohs(listening.sin_port));
  return 0;
}

void FormatPortLine(SessionInfo& session, uint32_t address, uint16_t port) {
  // The address is in network order, which is the order of dotted notation.
  const auto* h = reinterpret_cast<const unsigned char*>(&address);
  std::snprintf(session.portcommand, sizeof session.portcommand, "PORT %d,%d,%d,%d,%d,%d\r\n", h[0], h[1], h[2],
                h[3], port >> 8, port & 0xFF);
  std::snprintf(session.localaddr, sizeof session.localaddr, "%d.%d.%d.%d", h[0], h[1], h[2], h[3]);
}

void ListenSocketEvent(HWND hwnd, LPARAM lParam) {
  if (LOWORD(lParam) != FD_ACCEPT) return;
  WriteTrace(TRACE_LISTEN_ACCEPT_START);
  SOCKET accepted = accept(info.listensock, nullptr, nullptr);
  Peer peer = accepted != INVALID_SOCKET ? PeerOf(accepted) : Peer::Server;
  if (peer != Peer::Server) {
    // A stranger is turned away without a word, and so is a connection gone before any
    // transfer was started; the listener waits on for the server.
    closesocket(accepted);
    if (peer == Peer::Gone && transferkind != TRANSFER_NONE) DataConnectionGone(hwnd);
    return;
  }
  NoteProgress();  // the server has connected
  // An earlier transfer's socket that is still open would otherwise never be closed.
  if (info.datasock != 0 && info.datasock != INVALID_SOCKET) closesocket(info.datasock);
  info.datasock = accepted;
  if (accepted == INVALID_SOCKET) {
    int error = WSAGetLastError();
    info.failed = 1;
    char text[16];
    std::snprintf(text, sizeof text, "%d", error);
    MessageBox(0, text, "KAVRO", MB_OK);
  }
  SetDlgItemText(hwnd, IDC_STATUSTEXT, "Accepting Data Connection");
  // Under PROT P the connection's TLS starts before its events do.
  if (accepted != INVALID_SOCKET && StartAcceptedTls(hwnd, accepted) != ACCEPTED_REGISTER) {
    closesocket(info.listensock);
    return;
  }
  RegisterData(hwnd, info.datasock);
  closesocket(info.listensock);
}
