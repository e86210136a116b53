// A bare TCP peer on 127.0.0.1 for unit tests of the senders: it accepts one connection and
// hands back exactly the bytes it received. No FTP behaviour at all.
#pragma once

#include <cstdint>
#include <string>

class LoopbackPeer {
 public:
  LoopbackPeer();  // listening on 127.0.0.1, a port of the system's choice
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  uint16_t port() const { return port_; }
  // Accepts the waiting connection; false when none came within the deadline.
  bool Accept(int deadlineMs = 2000);
  // Whatever has arrived by now, without waiting.
  std::string Take();
  // Sends bytes to the client.
  void Send(const std::string& bytes);
  // Closes the accepted connection; with reset, the client sees a reset, not an end of stream.
  void CloseConnection(bool reset = false);
  // The peer address of the accepted connection, dotted.
  std::string ClientAddress() const;

 private:
  int listener_ = -1;
  int connection_ = -1;
  uint16_t port_ = 0;
};

// Connects to 127.0.0.1:port from the given local address (e.g. "127.0.0.2"); -1 on failure.
// The caller closes it with CloseDescriptor.
int ConnectFrom(const char* localAddress, uint16_t port);
void CloseDescriptor(int fd);
