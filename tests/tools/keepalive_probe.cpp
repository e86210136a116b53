// The keepalive probe: every descriptor of /proc/self/fd that is an IPv4 TCP socket bound to
// the port, looked at with getsockopt.
#include "tests/tools/keepalive_probe.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>

namespace ftptest {

namespace {

bool BoundTo(int fd, uint16_t port) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
  return local.sin_family == AF_INET && ntohs(local.sin_port) == port;
}

int Option(int fd, int level, int name) {
  int value = 0;
  socklen_t length = sizeof value;
  return getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
}

}  // namespace

std::optional<KeepAlive> KeepAliveOfLocalPort(uint16_t localPort) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  std::optional<KeepAlive> found;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd == dirfd(dir) || Option(fd, SOL_SOCKET, SO_TYPE) != SOCK_STREAM || !BoundTo(fd, localPort)) continue;
    found = KeepAlive{Option(fd, SOL_SOCKET, SO_KEEPALIVE) == 1, Option(fd, IPPROTO_TCP, TCP_KEEPIDLE),
                      Option(fd, IPPROTO_TCP, TCP_KEEPINTVL), Option(fd, IPPROTO_TCP, TCP_KEEPCNT)};
    break;
  }
  closedir(dir);
  return found;
}

}  // namespace ftptest
