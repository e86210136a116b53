// Opening the control connection: the addresses of the CONN host, tried one after the other
// until one connects.
#include "ftp/core/connect.h"

#include <cstring>

#include "ftp/core/engine.h"
#include "ftp/core/failure.h"
#include "ftp/core/progress.h"
#include "ftp/core/session.h"
#include "resources/ids.h"

namespace {

constexpr long CONTROL_EVENTS = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;  // 0x3b

// The control connection carries nothing while a long transfer runs, and NAT boxes and
// firewalls forget a connection after a few minutes of silence: its 226 would never come.
// TCP's own probes (no FTP bytes) keep it known, and give a dead one up within 135 s.
constexpr int KEEPALIVE_IDLE_SECONDS = 60;
constexpr int KEEPALIVE_INTERVAL_SECONDS = 15;
constexpr int KEEPALIVE_PROBES = 5;

int16_t ConnectOnce(HWND hwnd, SessionInfo& session, ext_sockaddr address, bool* tried) {
  ExtSetAddressPort(address, session.port);
  if (*tried) closesocket(session.controlsock);
  *tried = true;
  session.controlsock = socket(address.sa.sa_family, SOCK_STREAM, IPPROTO_TCP);
  if (session.controlsock == INVALID_SOCKET) return static_cast<int16_t>(WSAGetLastError());
  // The PASS line goes this way: once the kernel has it, the socket layer keeps no copy.
  ExtForgetSent(session.controlsock);
  // A reply that follows another at once ("150 ...", "226 ...") is not held up by a server
  // waiting for the first one's acknowledgement.
  ExtAcknowledgeAtOnce(session.controlsock);
  ExtKeepAlive(session.controlsock, KEEPALIVE_IDLE_SECONDS, KEEPALIVE_INTERVAL_SECONDS, KEEPALIVE_PROBES);
  if (connect(session.controlsock, &address.sa, ExtAddressLength(address)) == SOCKET_ERROR)
    return static_cast<int16_t>(WSAGetLastError());
  if (WSAAsyncSelect(session.controlsock, hwnd, WM_SOCKET_CONTROL, CONTROL_EVENTS) == SOCKET_ERROR)
    return static_cast<int16_t>(WSAGetLastError());
  session.controlpeer = address;
  session.controlfamily = address.sa.sa_family;
  return 0;
}

// Whether the last try ended because Timeout passed while it waited.
bool lasttimedout;
int lookuperror;

// One try: a socket of the address's family, the blocking connect, the registration, bounded
// by Timeout of its own. The socket of a failed try stays in info.controlsock until the next
// try (or the clean-up) closes it.
int16_t TryAddress(HWND hwnd, SessionInfo& session, ext_sockaddr address, bool* tried) {
  NoteProgress();  // a new wait begins: this address gets the whole Timeout
  connecttrying = 1;
  connecttimedout = 0;
  int16_t result = ConnectOnce(hwnd, session, address, tried);
  lasttimedout = result == WSAEINTR && connecttimedout != 0;
  connecttrying = 0;
  connecttimedout = 0;
  return lasttimedout ? static_cast<int16_t>(WSAETIMEDOUT) : result;
}

ext_sockaddr V4Address(uint32_t networkOrder) {
  ext_sockaddr address{};
  address.in4.sin_family = AF_INET;
  address.in4.sin_addr.s_addr = networkOrder;
  return address;
}

// A cancelled connect ends the tries: the run is ending.
bool GoOn(int16_t result) { return result != 0 && result != WSAEINTR; }

// The addresses in turn, until one connects.
int16_t TryInTurn(HWND hwnd, SessionInfo& session) {
  lasttimedout = false;
  lookuperror = 0;
  // A new connection speaks clear text until its AUTH TLS, and PROT P must come again.
  session.tlscontrol = 0;
  session.tlsimplicit = 0;
  session.tlsdata = 0;
  session.datatlspending = 0;
  std::memset(&session.remoteaddr, 0, sizeof session.remoteaddr);
  session.remoteaddr.sin_family = AF_INET;
  session.remoteaddr.sin_port = htons(session.port);
  bool tried = false;

  ext_sockaddr literal{};
  if (ExtParseAddress(session.host, &literal) == 0 && literal.sa.sa_family == AF_INET6) {
    return TryAddress(hwnd, session, literal, &tried);
  }

  int16_t result = RESULT_BAD_HOST;
  bool askForIpv6 = false;
  if (hostent* entry = gethostbyname(session.host)) {
    if (entry->h_length == 0) return RESULT_NO_ADDRESS;
    for (int i = 0; entry->h_addr_list[i] != nullptr && (i == 0 || GoOn(result)); ++i) {
      uint32_t address = 0;
      std::memcpy(&address, entry->h_addr_list[i], sizeof address);
      if (i == 0) session.remoteaddr.sin_addr.s_addr = address;
      result = TryAddress(hwnd, session, V4Address(address), &tried);
    }
    askForIpv6 = GoOn(result);
  } else {
    // A name that exists without an IPv4 address may still have IPv6 ones.
    lookuperror = WSAGetLastError();
    askForIpv6 = lookuperror == WSANO_DATA;
    uint32_t address = inet_addr(session.host);
    if (address != INADDR_NONE) {
      session.remoteaddr.sin_addr.s_addr = address;
      result = TryAddress(hwnd, session, V4Address(address), &tried);
      askForIpv6 = false;  // dotted text is an IPv4 address and nothing else
    }
  }
  if (!askForIpv6) return result;

  ext_sockaddr found[EXT_MAX_ADDRESSES];
  int count = ExtResolveAll(session.host, found, EXT_MAX_ADDRESSES);
  if (count == SOCKET_ERROR) lookuperror = WSAGetLastError();
  for (int i = 0; i < count && (result == RESULT_BAD_HOST || GoOn(result)); ++i) {
    if (found[i].sa.sa_family != AF_INET6) continue;
    result = TryAddress(hwnd, session, found[i], &tried);
  }
  return result;
}

}  // namespace

int LastLookupError() { return lookuperror; }

int16_t ConnectInTurn(HWND hwnd, SessionInfo& session) {
  int16_t result = TryInTurn(hwnd, session);
  // The last address left timed out: the run ends as any other wait on the server that passed
  // its Timeout (and the step's own box is not shown after this one).
  if (result != 0 && lasttimedout) EngineFailAndCancel(hwnd, "Server Timeout");
  return result;
}
