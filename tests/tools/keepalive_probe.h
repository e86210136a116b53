// What this process's own socket on a local port says of its TCP keepalive, read from the
// descriptor itself: a test sees the option as the system keeps it, not as the program asked.
#pragma once

#include <cstdint>
#include <optional>

namespace ftptest {

struct KeepAlive {
  bool on = false;
  int idleSeconds = 0;
  int intervalSeconds = 0;
  int probes = 0;
};

// The keepalive of the TCP socket of this process bound to 127.0.0.1:localPort (a client's end,
// which its peer learns as the connection's remote port); nullopt when there is none.
std::optional<KeepAlive> KeepAliveOfLocalPort(uint16_t localPort);

}  // namespace ftptest
