// The cutting proxy: one poll loop over the listeners and every pair of connections it relays.
#include "tests/tools/cutting_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "tests/tools/loopback.h"

namespace ftptest {

namespace {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A blocking connect to 127.0.0.1:port; -1 when it fails.
int ConnectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void Reset(int fd) {
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);
}

// "227 Entering Passive Mode (127,0,0,1,p1,p2)." -> the port; 0 when the line is no such reply.
uint16_t PassivePort(const std::string& line) {
  int h[4], p[2];
  size_t open = line.find('(');
  if (line.compare(0, 4, "227 ") != 0 || open == std::string::npos ||
      std::sscanf(line.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]) != 6)
    return 0;
  return static_cast<uint16_t>(p[0] * 256 + p[1]);
}

}  // namespace

// A relayed connection: the client's end and the server's. A control pipe rewrites passive
// replies; a data pipe has a passive listener of ours until its client connects.
struct CuttingProxy::Pipe {
  int client = -1;
  int server = -1;
  bool control = true;
  std::string fromServer;  // control: a reply line not yet whole
  std::string fromClient;  // control: a command line not yet whole
  int listener = -1;       // data: our passive port, until the client comes
  uint16_t serverData = 0;  // data: the server's passive port behind it
  int64_t toClient = 0;     // data: bytes passed to the client
  ~Pipe() {
    for (int fd : {client, server, listener})
      if (fd >= 0) close(fd);
  }
};

CuttingProxy::CuttingProxy(CuttingProxyScript script) : script_(script) {
  listener_ = LoopbackListener(false, 16, &port_);
  if (listener_ < 0) throw std::runtime_error("cutting proxy: cannot listen on loopback");
  thread_ = std::thread([this] { Run(); });
}

CuttingProxy::~CuttingProxy() { Stop(); }

void CuttingProxy::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

std::vector<std::string> CuttingProxy::Transcript() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transcript_;
}

int CuttingProxy::Cuts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cuts_;
}

void CuttingProxy::Run() {
  std::vector<std::unique_ptr<Pipe>> pipes;
  int64_t deadline = NowMs() + script_.deadlineMs;
  char buffer[16384];
  while (!stop_ && NowMs() < deadline) {
    std::vector<pollfd> ready{{listener_, POLLIN, 0}};
    std::vector<std::pair<Pipe*, int>> owners{{nullptr, listener_}};
    for (auto& pipe : pipes) {
      for (int fd : {pipe->client, pipe->server, pipe->listener}) {
        if (fd < 0) continue;
        ready.push_back({fd, POLLIN, 0});
        owners.push_back({pipe.get(), fd});
      }
    }
    if (poll(ready.data(), ready.size(), 20) <= 0) continue;
    std::vector<Pipe*> finished;
    for (size_t i = 0; i < ready.size(); ++i) {
      if ((ready[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      auto [pipe, fd] = owners[i];
      if (pipe == nullptr) {  // a new control connection
        auto fresh = std::make_unique<Pipe>();
        fresh->client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        fresh->server = ConnectLoopback(script_.serverPort);
        if (fresh->client >= 0 && fresh->server >= 0) pipes.push_back(std::move(fresh));
        continue;
      }
      if (fd == pipe->listener) {  // the client's data connection to our passive port
        pipe->client = accept4(pipe->listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(pipe->listener);
        pipe->listener = -1;
        pipe->server = ConnectLoopback(pipe->serverData);
        if (pipe->client < 0 || pipe->server < 0) finished.push_back(pipe);
        continue;
      }
      bool fromServer = fd == pipe->server;
      int to = fromServer ? pipe->client : pipe->server;
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        finished.push_back(pipe);
        continue;
      }
      std::string bytes(buffer, static_cast<size_t>(n));
      if (!pipe->control) {
        if (fromServer && script_.cutAfter >= 0 && pipe->toClient + n >= script_.cutAfter && Cuts() < script_.cuts) {
          size_t part = static_cast<size_t>(script_.cutAfter - pipe->toClient);
          SendAll(to, bytes.data(), part);
          Reset(pipe->client);  // the client sees its data connection reset part-way
          pipe->client = -1;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            ++cuts_;
          }
          finished.push_back(pipe);
          continue;
        }
        if (fromServer) pipe->toClient += n;
        if (!SendAll(to, bytes.data(), bytes.size())) finished.push_back(pipe);
        continue;
      }
      // Control: whole lines, so that a passive reply can be rewritten and commands recorded.
      std::string& pending = fromServer ? pipe->fromServer : pipe->fromClient;
      pending += bytes;
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, end + 1);
        pending.erase(0, end + 1);
        uint16_t serverData = fromServer ? PassivePort(line) : 0;
        if (serverData != 0) {
          auto data = std::make_unique<Pipe>();
          data->control = false;
          data->serverData = serverData;
          uint16_t ours = 0;
          data->listener = LoopbackListener(false, 1, &ours);
          line = "227 Entering Passive Mode (127,0,0,1," + std::to_string(ours >> 8) + "," + std::to_string(ours & 0xFF) +
                 ").\r\n";
          pipes.push_back(std::move(data));
        } else if (!fromServer) {
          std::lock_guard<std::mutex> lock(mutex_);
          transcript_.push_back(line);
        }
        if (!SendAll(to, line.data(), line.size())) finished.push_back(pipe);
      }
    }
    std::erase_if(pipes, [&finished](const std::unique_ptr<Pipe>& pipe) {
      return std::find(finished.begin(), finished.end(), pipe.get()) != finished.end();
    });
  }
}

}  // namespace ftptest
