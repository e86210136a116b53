// A bare TCP peer on 127.0.0.1 for unit tests of the senders.
#include "tests/ftp/loopback_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

LoopbackPeer::LoopbackPeer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_, 4);
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

LoopbackPeer::~LoopbackPeer() {
  CloseConnection();
  if (listener_ >= 0) ::close(listener_);
}

bool LoopbackPeer::Accept(int deadlineMs) {
  pollfd wait{listener_, POLLIN, 0};
  if (::poll(&wait, 1, deadlineMs) != 1) return false;
  connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  return connection_ >= 0;
}

std::string LoopbackPeer::Take() {
  std::string bytes;
  if (connection_ < 0) return bytes;
  char block[4096];
  for (;;) {
    ssize_t n = ::recv(connection_, block, sizeof block, 0);
    if (n <= 0) break;
    bytes.append(block, static_cast<size_t>(n));
  }
  return bytes;
}

void LoopbackPeer::Send(const std::string& bytes) {
  if (connection_ >= 0) ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void LoopbackPeer::CloseConnection(bool reset) {
  if (connection_ >= 0 && reset) {
    linger hard{1, 0};
    ::setsockopt(connection_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  if (connection_ >= 0) ::close(connection_);
  connection_ = -1;
}

std::string LoopbackPeer::ClientAddress() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (connection_ < 0 || ::getpeername(connection_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  char text[INET_ADDRSTRLEN] = {0};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

int ConnectFrom(const char* localAddress, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, localAddress, &local.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void CloseDescriptor(int fd) {
  if (fd >= 0) ::close(fd);
}
