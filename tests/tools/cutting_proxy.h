// An FTP proxy on 127.0.0.1 for tests, between a client and a real server: it passes the
// control connection on byte for byte, but for the server's passive replies ("227 Entering
// Passive Mode (...)"), which it rewrites to a data port of its own so that the data
// connections go through it too. It can cut a download's data connection part-way, with a
// reset to the client, as a middlebox does: the server sees its data connection closed under
// it. It records the client's command lines. One thread; every wait bounded.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ftptest {

struct CuttingProxyScript {
  uint16_t serverPort = 0;  // the real server, on 127.0.0.1
  int64_t cutAfter = -1;    // >= 0: reset a data connection once this many bytes went to the client
  int cuts = 1;             // for the first this many data connections that reach cutAfter
  int deadlineMs = 60000;   // the proxy ends by itself after this much real time
};

class CuttingProxy {
 public:
  explicit CuttingProxy(CuttingProxyScript script);
  ~CuttingProxy();
  CuttingProxy(const CuttingProxy&) = delete;
  CuttingProxy& operator=(const CuttingProxy&) = delete;

  uint16_t port() const { return port_; }
  // Ends the thread and closes every connection; safe to call twice.
  void Stop();
  // The lines the client sent on its control connections, CR LF included, in order.
  std::vector<std::string> Transcript() const;
  // How many data connections were cut.
  int Cuts() const;

 private:
  struct Pipe;
  void Run();

  CuttingProxyScript script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> transcript_;
  int cuts_ = 0;
};

}  // namespace ftptest
