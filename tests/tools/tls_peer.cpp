// The TLS test server: OpenSSL over a blocking socket whose reads and writes time out, so
// every step is bounded without a loop of its own.
#include "tests/tools/tls_peer.h"

#include "tests/tools/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace ftptest {
namespace {

constexpr int STEP_TIMEOUT_MS = 5000;
constexpr int SLICE_MS = 20;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SetTimeouts(int fd) {
  timeval t{STEP_TIMEOUT_MS / 1000, (STEP_TIMEOUT_MS % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

std::string LastError(const char* what) {
  unsigned long code = ERR_get_error();
  char text[256] = {};
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

}  // namespace

std::string Ipv6Unavailable() {
  uint16_t port = 0;
  int fd = LoopbackListener(true, 1, &port);
  if (fd < 0) return "IPv6 loopback (::1) is not available here";
  ::close(fd);
  return "";
}

TlsPeer::TlsPeer(TlsPeerScript script) : script_(std::move(script)) {
  signal(SIGPIPE, SIG_IGN);  // a client that goes away must give EPIPE, not end the tests
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  ctx_ = ctx;
  if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, script_.certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, script_.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    error_ = LastError("certificate");
    return;
  }
  static const unsigned char id[] = "kavro-tls-peer";
  SSL_CTX_set_session_id_context(ctx, id, sizeof id - 1);
  if (script_.maxTls12) SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  listener_ = LoopbackListener(script_.ipv6, 8, &port_);
  if (listener_ < 0) {
    error_ = "cannot listen on loopback";
    return;
  }
  deadline_ = NowMs() + script_.deadlineMs;
  thread_ = std::thread([this] { Run(); });
}

TlsPeer::~TlsPeer() {
  Stop();
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void TlsPeer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

bool TlsPeer::WaitDone(int ms) {
  int64_t until = NowMs() + ms;
  while (!done_ && NowMs() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done_;
}

std::vector<TlsPeerConnection> TlsPeer::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

void TlsPeer::Run() {
  // Connections are served side by side, as a control and a data connection are.
  std::vector<std::thread> workers;
  for (int accepted = 0; accepted < script_.connections && !stop_ && NowMs() < deadline_;) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, SLICE_MS) != 1) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int index = accepted++;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.resize(static_cast<size_t>(accepted));
    }
    workers.emplace_back([this, fd, index] {
      TlsPeerConnection seen = Serve(fd);
      ::close(fd);
      std::lock_guard<std::mutex> lock(mutex_);
      seen_[static_cast<size_t>(index)] = seen;
    });
  }
  for (std::thread& worker : workers) worker.join();
  done_ = true;
}

TlsPeerConnection TlsPeer::Serve(int fd) {
  TlsPeerConnection seen;
  SetTimeouts(fd);
  if (script_.ftp && !script_.implicitTls) {
    const std::string greeting = "220 KAVRO TLS test server ready.\r\n";
    ::send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
    // Clear lines up to AUTH, one byte at a time so that nothing of the handshake is taken.
    std::string line;
    char c = 0;
    while (!stop_ && NowMs() < deadline_ && ::recv(fd, &c, 1, 0) == 1) {
      line += c;
      if (c != '\n') continue;
      seen.clearLines += line;
      bool auth = line.rfind("AUTH", 0) == 0;
      const std::string reply = auth ? "234 Proceed with negotiation.\r\n" : "530 Please login with AUTH TLS first.\r\n";
      ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      line.clear();
      if (auth) break;
    }
  }
  if (!script_.clearFirst.empty()) {
    ssize_t n = ::send(fd, script_.clearFirst.data(), script_.clearFirst.size(), MSG_NOSIGNAL);
    (void)n;
  }
  if (script_.silent) {
    // Holds the connection open, saying nothing, until told to stop or the deadline.
    while (!stop_ && NowMs() < deadline_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, SLICE_MS) == 1) {
        char sink[4096];
        if (::recv(fd, sink, sizeof sink, 0) <= 0) break;
      }
    }
    return seen;
  }
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  ERR_clear_error();
  if (SSL_accept(ssl) != 1) {
    seen.error = LastError("handshake");
    SSL_free(ssl);
    return seen;
  }
  seen.handshook = true;
  seen.resumed = SSL_session_reused(ssl) == 1;
  if (script_.ftp) {
    ServeFtp(fd, ssl, seen);
    SSL_free(ssl);
    return seen;
  }
  size_t sent = 0;
  while (sent < script_.send.size()) {
    int n = SSL_write(ssl, script_.send.data() + sent, static_cast<int>(script_.send.size() - sent));
    if (n <= 0) {
      seen.error = LastError("send");
      break;
    }
    sent += static_cast<size_t>(n);
  }
  if (script_.readToEnd) {
    // Held back until the test lets it read, so that the client's sends fill up and block.
    while (script_.readWhenReleased && !released_ && !stop_ && NowMs() < deadline_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    char buffer[16384];
    while (!stop_ && NowMs() < deadline_) {
      ERR_clear_error();
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n > 0) {
        seen.received.append(buffer, static_cast<size_t>(n));
        continue;
      }
      int failure = SSL_get_error(ssl, n);
      if (failure == SSL_ERROR_ZERO_RETURN) {
        seen.clientCloseNotify = true;
        seen.clientEnded = true;
      } else if (failure == SSL_ERROR_SYSCALL || failure == SSL_ERROR_SSL) {
        // OpenSSL 3 reports an end of stream without close_notify as an error.
        seen.clientEnded = ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING ||
                           ERR_peek_last_error() == 0;
        if (!seen.clientEnded) seen.error = LastError("read");
      }
      break;
    }
  }
  if (script_.closeNotify) SSL_shutdown(ssl);
  SSL_free(ssl);
  return seen;
}

void TlsPeer::ServeFtp(int, void* handle, TlsPeerConnection& seen) {
  SSL* ssl = static_cast<SSL*>(handle);
  std::string line;
  int passive = -1;        // the listener of the last PASV
  std::string portTarget;  // "h1,h2,h3,h4,p1,p2" of the last PORT
  char c = 0;
  auto say = [ssl](const std::string& reply) { SSL_write(ssl, reply.data(), static_cast<int>(reply.size())); };
  if (script_.implicitTls) say("220 KAVRO implicit TLS test server ready.\r\n");
  while (!stop_ && NowMs() < deadline_ && SSL_read(ssl, &c, 1) == 1) {
    line += c;
    if (c != '\n') continue;
    seen.received += line;
    std::string word = line.substr(0, 4);
    std::string argument = line.size() > 7 ? line.substr(5, line.size() - 7) : "";
    line.clear();
    if (word == "PASV") {
      if (passive >= 0) ::close(passive);
      uint16_t port = 0;
      passive = LoopbackListener(false, 1, &port);
      say("227 Entering Passive Mode (127,0,0,1," + std::to_string(port >> 8) + "," + std::to_string(port & 0xFF) +
          ").\r\n");
      continue;
    }
    if (word == "PORT") portTarget = argument;
    if (word == "SIZE") {
      auto file = script_.files.find(argument);
      say(file == script_.files.end() ? "550 No such file.\r\n" : "213 " + std::to_string(file->second.size()) + "\r\n");
      continue;
    }
    if (word == "RETR") {
      auto file = script_.files.find(argument);
      if (file == script_.files.end()) {
        say("550 No such file.\r\n");
        continue;
      }
      int64_t size = script_.announcedSize >= 0 ? script_.announcedSize : static_cast<int64_t>(file->second.size());
      say(script_.announceSize ? "150 Opening BINARY mode data connection for " + argument + " (" +
                                     std::to_string(size) + " bytes).\r\n"
                               : "150 Opening BINARY mode data connection for " + argument + ".\r\n");
      int data = DataConnection(passive, portTarget);
      portTarget.clear();
      if (data < 0) {
        say("425 Can't open data connection.\r\n");
        continue;
      }
      SendDownload(data, file->second, seen);
      say("226 Transfer complete.\r\n");
      continue;
    }
    if (word == "STOR") {
      say("150 Ok to send data.\r\n");
      int data = DataConnection(passive, portTarget);
      portTarget.clear();
      if (data < 0) {
        say("425 Can't open data connection.\r\n");
        continue;
      }
      ReceiveUpload(data, seen);
      say("226 Transfer complete.\r\n");
      continue;
    }
    say(word == "USER"   ? "331 Password required.\r\n"
        : word == "PASS" ? "230 Logged in.\r\n"
        : word == "QUIT" ? "221 Goodbye.\r\n"
                         : "200 Ok.\r\n");
    if (word == "QUIT") {
      SSL_shutdown(ssl);
      break;
    }
  }
  if (passive >= 0) ::close(passive);
}

int TlsPeer::DataConnection(int& passive, const std::string& portTarget) {
  int data = -1;
  if (passive >= 0) {
    pollfd p{passive, POLLIN, 0};
    if (::poll(&p, 1, STEP_TIMEOUT_MS) == 1) data = ::accept4(passive, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(passive);
    passive = -1;
    return data;
  }
  int h[4], p[2];
  if (std::sscanf(portTarget.c_str(), "%d,%d,%d,%d,%d,%d", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]) != 6 ||
      h[0] != 127) {
    return -1;  // this server connects to loopback only
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(((p[0] & 0xFF) << 8) | (p[1] & 0xFF)));
  to.sin_addr.s_addr = htonl(static_cast<uint32_t>((h[0] << 24) | (h[1] << 16) | (h[2] << 8) | h[3]));
  data = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  SetTimeouts(data);
  if (::connect(data, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(data);
    return -1;
  }
  return data;
}

void TlsPeer::SendDownload(int data, const std::string& content, TlsPeerConnection& seen) {
  SetTimeouts(data);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, data);
  ERR_clear_error();
  if (SSL_accept(ssl) == 1) {
    seen.dataResumed.push_back(SSL_session_reused(ssl) == 1);
    size_t sent = 0;
    while (sent < content.size() && !stop_ && NowMs() < deadline_) {
      int n = SSL_write(ssl, content.data() + sent, static_cast<int>(content.size() - sent));
      if (n <= 0) {
        seen.error = LastError("data send");
        break;
      }
      sent += static_cast<size_t>(n);
    }
    // With close_notify, or (as IIS ends a download) with the TCP close alone.
    if (script_.dataCloseNotify) SSL_shutdown(ssl);
  } else {
    seen.error = LastError("data handshake");
  }
  SSL_free(ssl);
  ::close(data);
}

void TlsPeer::ReceiveUpload(int data, TlsPeerConnection& seen) {
  SetTimeouts(data);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, data);
  ERR_clear_error();
  seen.upload.clear();
  bool cut = false;
  if (SSL_accept(ssl) == 1) {
    seen.dataResumed.push_back(SSL_session_reused(ssl) == 1);
    while (script_.readUploadWhen && !script_.readUploadWhen() && !stop_ && NowMs() < deadline_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    char buffer[16384];
    while (!stop_ && NowMs() < deadline_) {
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) break;  // close_notify, or an end without it
      seen.upload.append(buffer, static_cast<size_t>(n));
      cut = script_.uploadCloseAfter >= 0 && static_cast<int64_t>(seen.upload.size()) >= script_.uploadCloseAfter;
      if (cut) break;
    }
    // What is read to its end gets close_notify; a cut-short read leaves the rest unread, and
    // the close below becomes a reset.
    if (!cut) SSL_shutdown(ssl);
  } else {
    seen.error = LastError("data handshake");
  }
  SSL_free(ssl);
  ::close(data);
}

}  // namespace ftptest
