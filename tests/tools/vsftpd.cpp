// Writes vsftpd's configuration for one test and starts it through ServerProcess.
#include "tests/tools/vsftpd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/tools/tempdir.h"

namespace ftptest {

namespace {

constexpr const char* kVsftpd = "/usr/sbin/vsftpd";

std::string YesNo(bool value) { return value ? "YES" : "NO"; }

// The configuration: a server for one test, on loopback only, in the foreground. It runs as the
// user who started it (root or not), so anonymous users read and write the served directory
// with the test's own rights, without chroot or a change of user.
std::map<std::string, std::string> Settings(const std::string& root, const std::string& home,
                                            const Vsftpd::Options& options, int port) {
  std::map<std::string, std::string> settings = {
      {"listen", "YES"},
      {"listen_ipv6", "NO"},
      {"listen_address", "127.0.0.1"},
      {"listen_port", std::to_string(port)},
      {"background", "NO"},
      {"run_as_launching_user", "YES"},
      {"anonymous_enable", YesNo(options.anonymous)},
      {"anon_root", root},
      {"local_root", root},
      {"local_enable", "NO"},
      {"write_enable", YesNo(options.upload)},
      {"anon_upload_enable", YesNo(options.upload)},
      {"anon_other_write_enable", YesNo(options.upload)},
      {"anon_mkdir_write_enable", YesNo(options.upload)},
      {"anon_umask", "022"},
      {"local_umask", "022"},
      {"secure_chroot_dir", home + "/empty"},
      {"connect_from_port_20", "NO"},
      {"seccomp_sandbox", "NO"},
      {"xferlog_enable", "NO"},
      {"syslog_enable", "NO"},
      {"dirmessage_enable", "NO"},
      // Sessions a test leaves behind end by themselves.
      {"idle_session_timeout", "60"},
      {"data_connection_timeout", "60"},
  };
  if (options.ipv6) {
    settings["listen"] = "NO";
    settings["listen_ipv6"] = "YES";
    settings.erase("listen_address");
    settings["listen_address6"] = "::1";
  }
  if (!options.tlsCertFile.empty()) {
    settings["ssl_enable"] = "YES";
    settings["allow_anon_ssl"] = "YES";
    for (const char* option :
         {"force_anon_logins_ssl", "force_anon_data_ssl", "force_local_logins_ssl", "force_local_data_ssl"}) {
      settings[option] = YesNo(options.tlsRequired);
    }
    settings["require_ssl_reuse"] = "YES";
    settings["implicit_ssl"] = YesNo(options.implicitTls);
    settings["rsa_cert_file"] = options.tlsCertFile;
    settings["rsa_private_key_file"] = options.tlsKeyFile;
    settings["ssl_ciphers"] = "HIGH";  // the built-in default names a cipher OpenSSL 3 refuses
  }
  for (const auto& [option, value] : options.extra) settings[option] = value;
  return settings;
}

void WriteConfig(const std::string& path, const std::map<std::string, std::string>& settings) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& [option, value] : settings) out << option << "=" << value << "\n";
}

}  // namespace

std::string Vsftpd::Unavailable() {
  if (access(kVsftpd, X_OK) != 0) return "no /usr/sbin/vsftpd (apt-get install vsftpd)";
  // "-v" prints the version and ends: proof that the program starts here at all.
  if (RunToEnd({kVsftpd, "-v"}, {}, "/dev/null") != 0) return "/usr/sbin/vsftpd does not run here";
  return "";
}

Vsftpd::Vsftpd(const std::string& root, const Options& options)
    : home_(std::make_unique<TempDir>()), root_(root), anonymous_(options.anonymous) {
  std::string why = Unavailable();
  if (!why.empty()) {
    error_ = why;
    return;
  }
  mkdir(home_->file("empty").c_str(), 0755);
  std::string tlsConfig = WriteTlsVersionConfig(home_->path(), options.tlsVersion);
  std::vector<std::string> environment;
  if (!tlsConfig.empty()) environment.push_back("OPENSSL_CONF=" + tlsConfig);
  std::string config = home_->file("vsftpd.conf");
  bool implicit = options.implicitTls && !options.tlsCertFile.empty();
  port_ = StartOnFreePort(process_, options.ipv6, implicit, home_->file("output.txt"), [&](int port) {
    WriteConfig(config, Settings(root, home_->path(), options, port));
    return process_.Start({kVsftpd, config}, environment, home_->file("output.txt"));
  }, &error_);
  if (port_ == 0) error_ = "vsftpd: " + error_;
}

Vsftpd::~Vsftpd() { Stop(); }

std::string Vsftpd::config() const { return ReadTextFile(home_->file("vsftpd.conf")); }

std::string Vsftpd::user() const { return anonymous_ ? "anonymous" : ""; }

std::string Vsftpd::password() const { return anonymous_ ? "guest@example.org" : ""; }

void Vsftpd::AddFile(const std::string& name, const std::string& bytes) const {
  std::ofstream(root_ + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
}

void Vsftpd::Stop() { process_.Stop(); }

}  // namespace ftptest
