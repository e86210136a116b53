// A real vsftpd started and stopped by a test: its own configuration file in a scratch
// directory, listening on 127.0.0.1 on a free port, in the foreground, serving a directory to
// anonymous users. vsftpd announces the size of a download in its 150 reply, which pyftpdlib
// does not, and it answers a cut-short upload the way production servers do.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "tests/tools/real_server.h"
#include "tests/tools/server_process.h"

class TempDir;

namespace ftptest {

class Vsftpd : public RealServer {
 public:
  // Empty when vsftpd can run here; otherwise why not (for GTEST_SKIP).
  static std::string Unavailable();

  // With a certificate and key (RealServerOptions): explicit TLS as strict servers run it,
  // required for logins and for data (anonymous and local users alike) unless tlsRequired is
  // false, and every data connection must resume the control connection's TLS session.
  struct Options : RealServerOptions {
    bool anonymous = true;  // anonymous logins (any password), served from the root directory
    bool upload = true;     // anonymous users may store files there, and make directories
    // TLS from the first byte on (a port of its own, as port 990 is); AUTH TLS is not needed.
    bool implicitTls = false;
    // Further vsftpd.conf lines, option -> value; they replace a default of the same name.
    // For example {"no_anon_password", "YES"} makes USER anonymous log in at once with 230.
    // Logins of system accounts need {"run_as_launching_user", "NO"}, {"local_enable", "YES"},
    // root, and a served directory the account may enter.
    std::map<std::string, std::string> extra;
  };

  // Starts serving `root`; port() is 0 when it did not come up (see error()).
  explicit Vsftpd(const std::string& root) : Vsftpd(root, Options{}) {}
  Vsftpd(const std::string& root, const Options& options);
  ~Vsftpd() override;
  Vsftpd(const Vsftpd&) = delete;
  Vsftpd& operator=(const Vsftpd&) = delete;

  int port() const override { return port_; }
  const std::string& error() const override { return error_; }
  std::string config() const override;
  // Anonymous: "anonymous" and a mail address; otherwise empty (the test names the account).
  std::string user() const override;
  std::string password() const override;
  void AddFile(const std::string& name, const std::string& bytes) const override;
  void Stop() override;

 private:
  std::unique_ptr<TempDir> home_;  // configuration, the empty chroot directory, vsftpd's output
  std::string root_;
  bool anonymous_ = true;
  ServerProcess process_;
  int port_ = 0;
  std::string error_;
};

}  // namespace ftptest
