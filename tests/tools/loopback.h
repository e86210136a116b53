// Listening on loopback for the test servers: 127.0.0.1 or ::1, on a port of the system's choice.
#pragma once

#include <cstdint>

namespace ftptest {

// A listening socket (close-on-exec, blocking); -1 when it cannot be made. *port is its port.
int LoopbackListener(bool ipv6, int backlog, uint16_t* port);

// A port on 127.0.0.1 where a connect is refused, for as long as this lives: a socket bound to
// it that does not listen. A port bound and let go at once could be taken by any other test
// before the connect, and the connect would then reach that one.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace ftptest
