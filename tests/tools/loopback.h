// Listening on loopback for the test servers: 127.0.0.1 or ::1, on a port of the system's choice.
#pragma once

#include <cstdint>

namespace ftptest {

// A listening socket (close-on-exec, blocking); -1 when it cannot be made. *port is its port.
int LoopbackListener(bool ipv6, int backlog, uint16_t* port);

}  // namespace ftptest
