// TCP keepalive on a socket: probes from the system that carry no data, so that a connection
// that is silent for long (a control connection during a long transfer) is neither dropped by
// a NAT box or a firewall that forgets idle connections, nor kept for ever once its peer is gone.
#include "platform/net/internal.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace wsock {

using namespace plat::sock;

int ExtKeepAlive(SOCKET s, int idleSeconds, int intervalSeconds, int probes) {
  if (!Started()) return Fail(WSANOTINITIALISED);
  Socket* socket = Find(s);
  if (socket == nullptr) return Fail(WSAENOTSOCK);
  if (idleSeconds < 1 || intervalSeconds < 1 || probes < 1) return Fail(WSAEINVAL);
  int on = 1;
  if (::setsockopt(socket->fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      ::setsockopt(socket->fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) != 0 ||
      ::setsockopt(socket->fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds) != 0 ||
      ::setsockopt(socket->fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0) {
    return Fail(FromErrno(errno));
  }
  return 0;
}

}  // namespace wsock
