// A TLS server on loopback for tests of the client side: it accepts connections on 127.0.0.1
// or ::1 and serves them side by side, performs the server's handshake with a given certificate, sends
// and receives as told, and records what it saw. Every wait is bounded; the thread ends by
// itself at its deadline.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ftptest {

struct TlsPeerScript {
  std::string certFile;
  std::string keyFile;
  bool ipv6 = false;
  int connections = 1;      // accepted and served side by side, sharing one session cache
  std::string clearFirst;   // sent in clear right after the accept, before any TLS
  bool silent = false;      // accepts and never answers the handshake
  bool maxTls12 = false;    // offers TLS 1.2 at most
  std::string send;         // sent once the handshake is done
  bool readToEnd = false;   // then reads until the client closes (after `send`)
  bool readWhenReleased = false;  // readToEnd starts only once Release() is called
  bool closeNotify = true;  // ends with close_notify; false: a TCP close only
  int deadlineMs = 20000;
  // A minimal FTP server instead: greets, answers AUTH TLS with 234 in clear (see implicitTls),
  // then after the handshake answers USER 331, PASS 230, QUIT 221 (and closes), anything else 200, recording
  // every line it got. PASV opens a data listener on 127.0.0.1 (227), PORT names where to
  // connect (200), and STOR (150) takes that data connection with TLS on it and reads the
  // upload to its end, then ends with close_notify and answers 226.
  bool ftp = false;
  // ftp: >= 0: STOR reads this many bytes of the upload, then closes the data connection with
  // the rest unread (the kernel resets it) and answers 226 all the same.
  int64_t uploadCloseAfter = -1;
  // ftp: when set, STOR reads nothing of the upload until this holds (asked every few
  // milliseconds, within the deadline), so that a test can have the whole file wait in the
  // socket buffers first.
  std::function<bool()> readUploadWhen;
  // ftp: TLS from the first byte (implicit TLS, as on port 990): no clear greeting and no
  // AUTH; the greeting comes over TLS once the handshake is done.
  bool implicitTls = false;
  // ftp: RETR sends files[name] over a TLS data connection: 150 (with "(N bytes)" unless
  // announceSize is false; announcedSize >= 0 names another size than the file's), the data,
  // the data connection's end, then 226. A name it does not have gets 550.
  std::map<std::string, std::string> files;
  bool announceSize = true;
  int64_t announcedSize = -1;
  // ftp: a download's data connection ends with close_notify; false: with a TCP close alone,
  // as IIS ends it.
  bool dataCloseNotify = true;
};

struct TlsPeerConnection {
  bool handshook = false;
  bool resumed = false;
  std::string received;          // plaintext from the client (ftp: every line after the handshake)
  std::string clearLines;        // ftp: the lines before the handshake
  bool clientCloseNotify = false;  // the client ended with close_notify
  bool clientEnded = false;        // the client's end of stream came (with or without it)
  std::string upload;              // ftp: the bytes the last STOR read
  std::vector<bool> dataResumed;   // ftp: for each data connection, whether its TLS resumed a session
  std::string error;
};

class TlsPeer {
 public:
  explicit TlsPeer(TlsPeerScript script);
  ~TlsPeer();
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  uint16_t port() const { return port_; }
  const std::string& error() const { return error_; }
  // Waits (bounded) until every connection asked for has been served; false on the deadline.
  bool WaitDone(int ms = 10000);
  std::vector<TlsPeerConnection> Connections() const;
  void Stop();
  void Release() { released_ = true; }

 private:
  void Run();
  TlsPeerConnection Serve(int fd);
  void ServeFtp(int fd, void* ssl, TlsPeerConnection& seen);
  // ftp: the data connection of a STOR, from the passive listener or to the PORT target; -1
  // when none could be had.
  int DataConnection(int& passive, const std::string& portTarget);
  void ReceiveUpload(int data, TlsPeerConnection& seen);
  void SendDownload(int data, const std::string& content, TlsPeerConnection& seen);

  TlsPeerScript script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::string error_;
  void* ctx_ = nullptr;  // SSL_CTX
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<bool> released_{false};
  int64_t deadline_ = 0;
  mutable std::mutex mutex_;
  std::vector<TlsPeerConnection> seen_;
  std::thread thread_;
};

// Empty when ::1 can be used here; otherwise why not (for GTEST_SKIP).
std::string Ipv6Unavailable();

}  // namespace ftptest
