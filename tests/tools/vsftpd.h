// A real vsftpd started and stopped by a test: its own configuration file in a scratch
// directory, listening on 127.0.0.1 on a free port, in the foreground, serving a directory to
// anonymous users. vsftpd announces the size of a download in its 150 reply, which pyftpdlib
// does not, and it answers a cut-short upload the way production servers do.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

class TempDir;

namespace ftptest {

class Vsftpd {
 public:
  // Empty when vsftpd can run here; otherwise why not (for GTEST_SKIP).
  static std::string Unavailable();

  struct Options {
    bool anonymous = true;  // anonymous logins (any password), served from the root directory
    bool upload = true;     // anonymous users may store files there
    // Further vsftpd.conf lines, option -> value; they replace a default of the same name.
    // For example {"no_anon_password", "YES"} makes USER anonymous log in at once with 230.
    // Logins of system accounts need {"run_as_launching_user", "NO"}, {"local_enable", "YES"},
    // root, and a served directory the account may enter.
    std::map<std::string, std::string> extra;
    bool ipv6 = false;  // listen on ::1 instead of 127.0.0.1
    // With its key: explicit TLS as strict servers run it, required for logins and for data
    // (anonymous and local users alike), and every data connection must resume the control
    // connection's TLS session. Empty: clear text only.
    std::string tlsCertFile;
    std::string tlsKeyFile;
  };

  // Starts serving `root`; port() is 0 when it did not come up (see error()).
  explicit Vsftpd(const std::string& root) : Vsftpd(root, Options{}) {}
  Vsftpd(const std::string& root, const Options& options);
  ~Vsftpd();
  Vsftpd(const Vsftpd&) = delete;
  Vsftpd& operator=(const Vsftpd&) = delete;

  int port() const { return port_; }
  const std::string& error() const { return error_; }
  // The configuration file as written, for a test's message.
  std::string config() const;
  // Stops our own server and the sessions it started (its process group), and waits for it,
  // bounded; safe to call twice.
  void Stop();

 private:
  bool StartOn(const std::string& root, const Options& options, int port);

  std::unique_ptr<TempDir> home_;  // configuration, the empty chroot directory, vsftpd's output
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
};

}  // namespace ftptest
