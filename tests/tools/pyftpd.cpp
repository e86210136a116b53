// Starts the pyftpdlib launcher as a child process, reads the port it prints, and stops only
// that child, waiting for it with a deadline.
#include "tests/tools/pyftpd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ftptest {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr int START_TIMEOUT_MS = 15000;
constexpr int STOP_TIMEOUT_MS = 5000;

std::string Launcher() { return std::string(KAVRO_SOURCE_DIR) + "/tests/tools/pyftpd_server.py"; }

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits for our child with a deadline; true when it has been reaped (its status in *status).
bool ReapWithin(pid_t pid, int ms, int* status = nullptr) {
  int64_t until = NowMs() + ms;
  while (NowMs() < until) {
    int got = 0;
    pid_t r = waitpid(pid, &got, WNOHANG);
    if (r == pid || r < 0) {
      if (status != nullptr) *status = r == pid ? got : -1;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

pid_t Spawn(const std::vector<std::string>& args, int stdoutFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The test binary blocks some signals for its message loop; the server must not inherit that.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

std::string PyFtpd::Unavailable() {
  if (access(kPython, X_OK) != 0) return "no /usr/bin/python3 (install Debian's python3-pyftpdlib)";
  pid_t pid = Spawn({kPython, "-c", "import pyftpdlib"}, -1);
  if (pid < 0) return "cannot start /usr/bin/python3";
  int status = -1;
  if (!ReapWithin(pid, START_TIMEOUT_MS, &status)) {
    kill(pid, SIGKILL);
    ReapWithin(pid, STOP_TIMEOUT_MS);
    return "/usr/bin/python3 did not answer";
  }
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "pyftpdlib is not installed for /usr/bin/python3 (apt-get install python3-pyftpdlib)";
  }
  return "";
}

std::string PyFtpd::TlsUnavailable() {
  std::string why = Unavailable();
  if (!why.empty()) return why;
  pid_t pid = Spawn({kPython, "-c", "import OpenSSL"}, -1);
  int status = -1;
  if (pid < 0 || !ReapWithin(pid, START_TIMEOUT_MS, &status)) {
    if (pid >= 0) {
      kill(pid, SIGKILL);
      ReapWithin(pid, STOP_TIMEOUT_MS);
    }
    return "/usr/bin/python3 did not answer";
  }
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "pyftpdlib's TLS handler needs python3-openssl (apt-get install python3-openssl)";
  }
  return "";
}

PyFtpd::PyFtpd(const std::string& root, const Options& options) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  std::vector<std::string> args = {kPython,  Launcher(), "--root", root, "--user", options.user, "--password",
                                   options.password, "--rate", std::to_string(options.rate), "--quiet"};
  if (options.ipv6) args.push_back("--ipv6");
  if (!options.tlsCertFile.empty()) {
    args.insert(args.end(), {"--tls-cert", options.tlsCertFile, "--tls-key", options.tlsKeyFile});
  }
  pid_ = Spawn(args, pipeFds[1]);
  close(pipeFds[1]);
  if (pid_ < 0) {
    close(pipeFds[0]);
    error_ = "cannot start the launcher";
    return;
  }
  std::string output;
  int64_t until = NowMs() + START_TIMEOUT_MS;
  while (NowMs() < until && output.find('\n') == std::string::npos) {
    pollfd p{pipeFds[0], POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[256];
    ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  if (output.rfind("PORT ", 0) == 0) port_ = std::atoi(output.c_str() + 5);
  if (port_ == 0) {
    error_ = "the server did not come up: " + output;
    Stop();
  }
}

PyFtpd::~PyFtpd() { Stop(); }

void PyFtpd::Stop() {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  if (!ReapWithin(pid_, STOP_TIMEOUT_MS)) {
    kill(pid_, SIGKILL);
    ReapWithin(pid_, STOP_TIMEOUT_MS);
  }
  pid_ = -1;
}

}  // namespace ftptest
