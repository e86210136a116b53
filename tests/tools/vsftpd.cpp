// Starts vsftpd as a child in a process group of its own, on a port picked free just before,
// waits for its greeting, and stops only that group, waiting for it with a deadline.
#include "tests/tools/vsftpd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/tools/tempdir.h"

namespace ftptest {

namespace {

constexpr const char* kVsftpd = "/usr/sbin/vsftpd";
constexpr int START_TIMEOUT_MS = 10000;
constexpr int STOP_TIMEOUT_MS = 5000;
// A port picked free can be taken by someone else before vsftpd binds it: try a few.
constexpr int START_ATTEMPTS = 5;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits with a deadline until our child has ended, without reaping it: while it is not reaped
// its id cannot name anyone else's process or group. True when it has ended.
bool EndedWithin(pid_t pid, int ms) {
  int64_t until = NowMs() + ms;
  while (NowMs() < until) {
    siginfo_t status{};
    if (waitid(P_PID, static_cast<id_t>(pid), &status, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    if (status.si_pid == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool Exited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

// 127.0.0.1 or ::1 with a port.
socklen_t Loopback(bool ipv6, int port, sockaddr_storage& storage) {
  storage = sockaddr_storage{};
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    a->sin6_addr = in6addr_loopback;
    return sizeof *a;
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&storage);
  a->sin_family = AF_INET;
  a->sin_port = htons(static_cast<uint16_t>(port));
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sizeof *a;
}

// A port on loopback on which nothing listens right now.
int PickPort(bool ipv6) {
  sockaddr_storage address;
  socklen_t length = Loopback(ipv6, 0, address);
  int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  }
  close(fd);
  return port;
}

// One connection to the port: true when a "220" greeting comes back before the deadline.
bool Greets(bool ipv6, int port, int64_t until) {
  sockaddr_storage address;
  socklen_t length = Loopback(ipv6, port, address);
  int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool greeted = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
    std::string text;
    while (NowMs() < until && text.find('\n') == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[256];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    greeted = text.rfind("220", 0) == 0;
  }
  close(fd);
  return greeted;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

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
    for (const char* option : {"ssl_enable", "allow_anon_ssl", "force_anon_logins_ssl", "force_anon_data_ssl",
                               "force_local_logins_ssl", "force_local_data_ssl", "require_ssl_reuse"}) {
      settings[option] = "YES";
    }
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

// fork and exec, so the child can ask to be ended with the test process (a crashed test must
// not leave a server behind) and lead a process group of its own (its sessions go with it).
pid_t Spawn(const std::string& argument, const std::string& output) {
  std::string program = kVsftpd;
  std::vector<char*> argv = {program.data(), const_cast<char*>(argument.c_str()), nullptr};
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  // Only async-signal-safe calls from here on: the test process has other threads.
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);  // the test binary blocks some signals for its loop
  int null = open("/dev/null", O_RDONLY);
  if (null >= 0) dup2(null, 0);
  int log = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (log >= 0) {
    dup2(log, 1);
    dup2(log, 2);
  }
  execv(argv[0], argv.data());
  _exit(127);
}

}  // namespace

std::string Vsftpd::Unavailable() {
  if (access(kVsftpd, X_OK) != 0) return "no /usr/sbin/vsftpd (apt-get install vsftpd)";
  // "-v" prints the version and ends: proof that the program starts here at all.
  pid_t pid = Spawn("-v", "/dev/null");
  if (pid < 0) return "cannot start /usr/sbin/vsftpd";
  if (!EndedWithin(pid, START_TIMEOUT_MS)) {
    kill(-pid, SIGKILL);
    EndedWithin(pid, STOP_TIMEOUT_MS);
  }
  int status = -1;
  bool reaped = waitpid(pid, &status, WNOHANG) == pid;
  if (!reaped || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "/usr/sbin/vsftpd does not run here";
  return "";
}

Vsftpd::Vsftpd(const std::string& root, const Options& options) : home_(std::make_unique<TempDir>()) {
  std::string why = Unavailable();
  if (!why.empty()) {
    error_ = why;
    return;
  }
  mkdir(home_->file("empty").c_str(), 0755);
  for (int attempt = 0; attempt < START_ATTEMPTS && port_ == 0; ++attempt) {
    int port = PickPort(options.ipv6);
    if (port != 0 && StartOn(root, options, port)) port_ = port;
  }
}

bool Vsftpd::StartOn(const std::string& root, const Options& options, int port) {
  std::string config = home_->file("vsftpd.conf");
  WriteConfig(config, Settings(root, home_->path(), options, port));
  pid_ = Spawn(config, home_->file("output.txt"));
  if (pid_ < 0) {
    error_ = "cannot start " + std::string(kVsftpd);
    return false;
  }
  int64_t until = NowMs() + START_TIMEOUT_MS;
  while (NowMs() < until) {
    if (Exited(pid_)) {
      pid_ = -1;
      error_ = "vsftpd ended at once: " + ReadText(home_->file("output.txt"));
      return false;
    }
    if (Greets(options.ipv6, port, until)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "vsftpd did not greet on port " + std::to_string(port) + ": " + ReadText(home_->file("output.txt"));
  Stop();
  return false;
}

Vsftpd::~Vsftpd() { Stop(); }

std::string Vsftpd::config() const { return ReadText(home_->file("vsftpd.conf")); }

void Vsftpd::Stop() {
  if (pid_ < 0) return;
  // The group is the one the child made for itself: our server and the sessions it forked.
  // It is signalled only while the server is not yet reaped, so its id is still ours.
  kill(-pid_, SIGTERM);
  if (!EndedWithin(pid_, STOP_TIMEOUT_MS)) kill(-pid_, SIGKILL);
  EndedWithin(pid_, STOP_TIMEOUT_MS);
  kill(-pid_, SIGKILL);  // sessions still open after their listener has gone
  int status = 0;
  if (EndedWithin(pid_, STOP_TIMEOUT_MS)) waitpid(pid_, &status, WNOHANG);
  pid_ = -1;
}

}  // namespace ftptest
