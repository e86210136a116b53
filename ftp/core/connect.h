// Opening the control connection: the addresses of the CONN host, tried one after the other.
#pragma once

#include <cstdint>

#include "platform/win.h"

struct SessionInfo;

constexpr int16_t RESULT_NO_ADDRESS = 7;  // a name whose entry holds no address
constexpr int16_t RESULT_BAD_HOST = 8;    // neither a name nor an address

// Connects to info.host and info.port and registers the control socket. An IPv6 address
// (from brackets) is the one address tried. Otherwise the IPv4 addresses come first, exactly
// as before (the name's addresses, or the dotted text), and only when none of them connects
// (or the name has no IPv4 address) the name's IPv6 addresses. 0, RESULT_*, or the Windows
// Sockets error of the last try. Records the peer and its family in info.
int16_t ConnectInTurn(HWND hwnd, SessionInfo& info);
// The socket layer's error of the last CONN's name look-up (WSAHOST_NOT_FOUND, WSATRY_AGAIN,
// ...), 0 when it found the name or none was made.
int LastLookupError();
