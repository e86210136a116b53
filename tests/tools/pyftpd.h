// A real FTP server (pyftpdlib under /usr/bin/python3) started and stopped by a test, on
// 127.0.0.1 (or ::1), in clear text or with explicit TLS, serving a scratch directory to anonymous and to a named user with write access.
#pragma once

#include <sys/types.h>

#include <string>

namespace ftptest {

class PyFtpd {
 public:
  static constexpr const char* kUser = "kavro";
  static constexpr const char* kPassword = "secret";

  // Empty when the server can run here; otherwise why not (for GTEST_SKIP).
  static std::string Unavailable();
  // The same for its TLS handler, which needs python3-openssl.
  static std::string TlsUnavailable();

  struct Options {
    std::string user = kUser;
    std::string password = kPassword;
    int rate = 0;  // data bytes a second, so a transfer can be watched; 0: as fast as it goes
    bool ipv6 = false;        // listen on ::1 instead of 127.0.0.1
    std::string tlsCertFile = {};  // with its key: explicit TLS, required for login and data
    std::string tlsKeyFile = {};
  };

  // Starts serving `root`; port() is 0 when it did not come up (see error()).
  explicit PyFtpd(const std::string& root) : PyFtpd(root, Options{}) {}
  PyFtpd(const std::string& root, const Options& options);
  ~PyFtpd();
  PyFtpd(const PyFtpd&) = delete;
  PyFtpd& operator=(const PyFtpd&) = delete;

  int port() const { return port_; }
  const std::string& error() const { return error_; }
  // Stops our own server process and waits for it (bounded); safe to call twice.
  void Stop();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
};

}  // namespace ftptest
