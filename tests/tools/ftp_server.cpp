// The scripted FTP server: one thread, blocking work in small poll slices, every wait bounded
// by the session's deadline and by Stop().
#include "tests/tools/ftp_server.h"

#include "tests/tools/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "tests/tools/paced_clock.h"

namespace ftptest {

namespace {

constexpr int SLICE_MS = 20;
constexpr int CONNECT_TIMEOUT_MS = 3000;
constexpr int CLIENT_CLOSE_WAIT_MS = 2000;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// "RETR a.txt\r\n" -> word "RETR", argument "a.txt".
void SplitLine(const std::string& line, std::string* word, std::string* argument) {
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  size_t space = text.find(' ');
  *word = Upper(text.substr(0, space));
  *argument = space == std::string::npos ? "" : text.substr(space + 1);
}

sockaddr_in Loopback(const std::string& ip, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  return address;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// A close that the peer sees as a reset, not as the end of the stream.
void ResetFd(int& fd) {
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  CloseFd(fd);
}

// The text cut into the pieces the marker separates.
Pieces SplitAt(const std::string& text, const std::string& marker) {
  Pieces pieces;
  size_t start = 0;
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + marker.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

FtpServer::FtpServer(ServerScript script) : script_(std::move(script)) {
  for (const std::string& dir : script_.dirs) dirs_.insert(Resolve(dir));
  uint16_t port = 0;
  listener_ = LoopbackListener(script_.ipv6, 4, &port);
  if (listener_ < 0) throw std::runtime_error("scripted FTP server: cannot listen on loopback");
  port_ = port;
  deadline_ = NowMs() + script_.deadlineMs;
  if (script_.pacedClock != nullptr) script_.pacedClock->SetBusy([this] { return Busy(); });
  thread_ = std::thread([this] { Run(); });
}

FtpServer::~FtpServer() { Stop(); }

void FtpServer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (script_.pacedClock != nullptr) script_.pacedClock->SetBusy(nullptr);
  CloseFd(listener_);
  CloseFd(strangerFd_);
  CloseFd(dataFd_);
  CloseFd(passiveFd_);
  for (int& fd : unansweredFds_) CloseFd(fd);
  unansweredFds_.clear();
}

bool FtpServer::Expired() const { return stop_ || NowMs() > deadline_; }

namespace {

// Polls one descriptor in small slices until it is ready, the time is up or `expired` says so.
template <typename Expired>
bool WaitFor(int fd, short events, int timeoutMs, Expired expired) {
  int64_t until = NowMs() + timeoutMs;
  while (!expired() && NowMs() < until) {
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, SLICE_MS);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
  return false;
}

template <typename Expired>
bool SendAll(int fd, const char* data, size_t size, Expired expired) {
  size_t sent = 0;
  while (sent < size) {
    if (!WaitFor(fd, POLLOUT, 60000, expired)) return false;
    ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
    if (n > 0) sent += static_cast<size_t>(n);
  }
  return true;
}

template <typename Expired>
void Pause(int ms, Expired expired) {
  int64_t until = NowMs() + ms;
  while (!expired() && NowMs() < until) usleep(2000);
}

}  // namespace

// While alive, the server is not busy: it waits on purpose, or for the client's move.
class FtpServer::Idle {
 public:
  explicit Idle(FtpServer& server) : server_(server), was_(server.handling_.exchange(false)) {}
  ~Idle() { server_.handling_ = was_; }
  Idle(const Idle&) = delete;
  Idle& operator=(const Idle&) = delete;

 private:
  FtpServer& server_;
  bool was_;
};

// The script's own pauses are silence, not work: the client's clock may skip over them.
void FtpServer::Silence(int ms) {
  Idle idle(*this);
  Pause(ms, [this] { return Expired(); });
}

bool FtpServer::Busy() const {
  if (handling_) return true;
  int control = controlFd_;
  int unread = 0;
  if (control >= 0 && ioctl(control, FIONREAD, &unread) == 0 && unread > 0) return true;
  pollfd pending{listener_, POLLIN, 0};
  return poll(&pending, 1, 0) > 0;
}

void FtpServer::Run() {
  auto expired = [this] { return Expired(); };
  while (!Expired()) {
    if (!WaitFor(listener_, POLLIN, 60000, expired)) continue;
    // Busy from before the accept: once the connection has left the queue, nothing else would
    // say that the greeting is still to come.
    handling_ = true;
    int control = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (control < 0) {
      handling_ = false;
      continue;
    }
    int connection = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      clientConnected_ = true;
      connection = ++connections_;
    }
    if (connection <= script_.turnAway) {
      Answer(control, script_.turnAwayLine);
      handling_ = false;
      CloseFd(control);
      continue;
    }
    if (connection <= script_.turnAway + script_.unanswered) {
      unansweredFds_.push_back(control);
      handling_ = false;
      continue;
    }
    controlFd_ = control;
    Serve(control);
    controlFd_ = -1;
    CloseFd(control);
    SendStrangerOff();
  }
}

void FtpServer::Serve(int control) {
  Answer(control, script_.greeting);
  handling_ = false;
  std::string pending;
  char buffer[4096];
  while (!Expired()) {
    // Wait on both connections, as an event-driven server does: data that wakes the server
    // while no command line waits is early.
    pollfd ready[2] = {{control, POLLIN, 0}, {dataFd_, POLLIN, 0}};
    int count = dataFd_ >= 0 ? 2 : 1;
    if (poll(ready, count, SLICE_MS) <= 0) continue;
    if ((ready[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
      WatchEarlyData();
      continue;
    }
    // Busy from before the read: once the bytes have left the socket, nothing else would say
    // that a line is being answered.
    handling_ = true;
    ssize_t n = recv(control, buffer, sizeof buffer, 0);
    if (n <= 0) {
      handling_ = false;
      return;  // the client closed (or reset) the control connection
    }
    pending.append(buffer, static_cast<size_t>(n));
    bool goOn = true;
    size_t end;
    while (goOn && (end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end + 1);
      pending.erase(0, end + 1);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        transcript_.push_back(line);
      }
      goOn = HandleLine(control, line);
    }
    handling_ = false;
    if (!goOn) return;
  }
}

// false: the control connection is to be closed.
bool FtpServer::HandleLine(int control, const std::string& line) {
  std::string word, argument;
  SplitLine(line, &word, &argument);
  if (script_.onLine) script_.onLine(word, control);
  if (word == script_.dropAt) return false;
  if (script_.silent.count(word) != 0) return true;
  if (word == script_.dripAt) {
    Drip(control);
    return true;
  }
  if (word == "PORT") Port(control, argument);  // also wanted before an override answers
  auto first = script_.replyFirst.find(word);
  if (first != script_.replyFirst.end() && !first->second.empty()) {
    std::string answer = first->second.front();
    first->second.erase(first->second.begin());
    if (!answer.empty()) Answer(control, answer);
    return !answer.empty() && answer.compare(0, 3, "421") != 0;
  }
  if (word == script_.closeAfter && script_.pacedClock != nullptr) script_.pacedClock->Hold(true);
  std::string passive = word == "PASV" || word == "EPSV" ? Passive(word) : "";
  auto override = script_.reply.find(word);
  if (override != script_.reply.end()) {
    Answer(control, override->second);
    return word != "QUIT" && word != script_.closeAfter;
  }
  if (word == "USER") {
    Answer(control, "331 Password required for " + argument + ".\r\n");
  } else if (word == "PASS") {
    Answer(control, "230 User logged in.\r\n");
  } else if (word == "TYPE") {
    Answer(control, "200 Type set to " + argument + ".\r\n");
  } else if (word == "PORT" && script_.connectAtPort) {
    Answer(control, dataFd_ >= 0 ? "200 Active data connection established.\r\n"
                                 : "425 Can't open data connection.\r\n");
  } else if (word == "PORT") {
    Answer(control, target_.port != 0 ? "200 PORT command successful.\r\n"
                                      : "501 Illegal PORT command.\r\n");
  } else if (word == "PASV" || word == "EPSV") {
    Answer(control, SplitAt(passive, "{split}"));
  } else if (word == "RETR") {
    Retr(control, argument);
  } else if (word == "STOR") {
    Stor(control, argument);
  } else if (word == "QUIT") {
    Answer(control, "221 Goodbye.\r\n");
    return false;
  } else if (word == "REST") {
    restAt_ = std::atoll(argument.c_str());
    Answer(control, "350 Restarting at " + std::to_string(restAt_) + ". Send STORE or RETRIEVE to initiate transfer.\r\n");
  } else if (FileWord(control, word, argument) || DirWord(control, word, argument)) {
    // answered
  } else {
    Answer(control, "502 Command not implemented.\r\n");
  }
  return word != script_.closeAfter;
}

// A reply that never ends: continuation lines, slowly or as a flood; the session ends first.
void FtpServer::Drip(int control) {
  Idle idle(*this);  // a reply that never completes is no move of the server's
  auto expired = [this] { return Expired(); };
  if (script_.floodBytes > 0) {
    std::string flood;
    while (static_cast<int64_t>(flood.size()) < script_.floodBytes) flood += script_.dripLine;
    SendAll(control, flood.data(), flood.size(), expired);
    return;
  }
  // With a paced clock the lines come every dripMs of the client's pump time, exactly.
  PacedClock* clock = script_.pacedClock;
  if (clock != nullptr) clock->Hold(true);
  while (!Expired()) {
    if (!SendAll(control, script_.dripLine.data(), script_.dripLine.size(), expired)) break;
    if (clock == nullptr) {
      Silence(script_.dripMs);
      continue;
    }
    clock->Grant(script_.dripMs);
    while (!clock->Spent() && !Expired()) usleep(1000);
  }
  if (clock != nullptr) clock->Hold(false);
}

void FtpServer::Answer(int control, const Pieces& pieces) {
  auto expired = [this] { return Expired(); };
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) Silence(script_.pauseMs);
    if (i > 0 && script_.clientRead) {
      while (!script_.clientRead(controlSent_) && !Expired()) usleep(2000);
    }
    SendAll(control, pieces[i].data(), pieces[i].size(), expired);
    controlSent_ += pieces[i];
  }
}

// "h1,h2,h3,h4,p1,p2". Only loopback targets are accepted: this server connects nowhere else.
void FtpServer::Port(int, const std::string& argument) {
  target_ = DataTarget{};
  int h[4], p[2];
  if (std::sscanf(argument.c_str(), "%d,%d,%d,%d,%d,%d", &h[0], &h[1], &h[2], &h[3], &p[0],
                  &p[1]) != 6 ||
      h[0] != 127) {
    return;
  }
  target_.ip = std::to_string(h[0]) + "." + std::to_string(h[1]) + "." + std::to_string(h[2]) +
               "." + std::to_string(h[3]);
  target_.port = static_cast<uint16_t>(((p[0] & 0xFF) << 8) | (p[1] & 0xFF));
  if (script_.stranger) MeetStranger();
  if (script_.connectAtPort) {
    CloseFd(dataFd_);
    dataFd_ = ConnectData(script_.slowBuffer);
    if (dataFd_ >= 0 && !script_.dataHello.empty()) {
      auto expired = [this] { return Expired(); };
      SendAll(dataFd_, script_.dataHello.data(), script_.dataHello.size(), expired);
    }
  }
}

// A server that opened the data connection at PORT reads it only once the transfer command has
// come; anything there before that is taken as a broken client, and the connection is reset.
void FtpServer::WatchEarlyData() {
  if (dataFd_ < 0) return;
  pollfd p{dataFd_, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return;
  ResetFd(dataFd_);
  std::lock_guard<std::mutex> lock(mutex_);
  earlyData_ = true;
}

// The data connection for a transfer: the one opened at PORT, or a new one after the opening
// reply. -1 (and a 425 sent) when there is none. `reset` as for ConnectData.
int FtpServer::TakeData(int control, int bufferSize, const std::string& opening, bool* reset) {
  int data = -1;
  if (passiveFd_ >= 0) {
    Answer(control, opening);
    data = AcceptPassive(bufferSize);
  } else if (script_.connectAtPort) {
    data = dataFd_;
    dataFd_ = -1;
    if (data >= 0) Answer(control, "125 Data connection already open. Transfer starting.\r\n");
  } else {
    Answer(control, opening);
    data = ConnectData(bufferSize, reset);
  }
  if (data < 0) Answer(control, "425 Can't open data connection.\r\n");
  return data;
}

std::string FtpServer::Passive(const std::string& word) {
  CloseFd(passiveFd_);
  uint16_t port = 0;
  passiveFd_ = LoopbackListener(script_.ipv6, 1, &port);
  if (passiveFd_ < 0) return "425 Can't open passive connection.\r\n";
  std::string reply = word == "EPSV" ? script_.epsvReply : script_.pasvReply;
  ReplaceAll(reply, "{p1}", std::to_string(port >> 8));
  ReplaceAll(reply, "{p2}", std::to_string(port & 0xFF));
  ReplaceAll(reply, "{port}", std::to_string(port));
  return reply;
}

// The connection to the passive listener (each serves one); -1 when none comes in time.
int FtpServer::AcceptPassive(int bufferSize) {
  auto expired = [this] { return Expired(); };
  int data = -1;
  if (WaitFor(passiveFd_, POLLIN, CONNECT_TIMEOUT_MS, expired)) {
    data = accept4(passiveFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (data >= 0 && bufferSize > 0) setsockopt(data, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
  }
  CloseFd(passiveFd_);
  return data;
}

// Opens the data connection to the PORT target from 127.0.0.1; -1 when it cannot be made.
// A client may reset the connection as soon as it has accepted it (an upload whose local
// read failed), even before this side has seen its connect complete: that connection was
// made, and when `reset` is given it is returned with *reset set, because the reset has
// been consumed here and a later recv would read it as an orderly end.
int FtpServer::ConnectData(int bufferSize, bool* reset) {
  auto expired = [this] { return Expired(); };
  if (target_.port == 0) return -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (bufferSize > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
  sockaddr_in from = Loopback("127.0.0.1", 0);
  bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in to = Loopback(target_.ip, target_.port);
  target_ = DataTarget{};  // each PORT serves one connection
  int r = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  if (r != 0 && errno != EINPROGRESS) {
    CloseFd(fd);
    return -1;
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (!WaitFor(fd, POLLOUT, CONNECT_TIMEOUT_MS, expired) ||
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    CloseFd(fd);
    return -1;
  }
  bool madeThenReset = error == ECONNRESET || error == EPIPE;
  if (madeThenReset && reset != nullptr) {
    *reset = true;
    return fd;
  }
  if (error != 0) {
    CloseFd(fd);
    return -1;
  }
  return fd;
}

void FtpServer::Retr(int control, const std::string& name) {
  auto expired = [this] { return Expired(); };
  auto file = script_.files.find(name);
  int64_t from = restAt_;
  restAt_ = 0;
  if (file == script_.files.end()) {
    Answer(control, "550 " + name + ": No such file or directory.\r\n");
    return;
  }
  const std::string content = file->second.substr(std::min<size_t>(static_cast<size_t>(from), file->second.size()));
  std::string opening = "150 Opening BINARY mode data connection for " + name;
  int64_t announced = script_.announcedSize >= 0 ? script_.announcedSize : static_cast<int64_t>(content.size());
  if (script_.sizeInReply) opening += " (" + std::to_string(announced) + " bytes)";
  int data = TakeData(control, 0, opening + (script_.fullStop ? "." : "") + "\r\n");
  if (data < 0) return;
  if (script_.stallDataAfter >= 0) {
    size_t part = std::min(content.size(), static_cast<size_t>(script_.stallDataAfter));
    SendAll(data, content.data(), part, expired);
    Silence(script_.deadlineMs);  // until the session ends: the client gives up first
    CloseFd(data);
    return;
  }
  if (script_.resetDataAfter >= 0 && (script_.resetTimes < 0 || resets_ < script_.resetTimes) &&
      (script_.resetOnly.empty() || script_.resetOnly == name)) {
    ++resets_;
    size_t part = std::min(content.size(), static_cast<size_t>(script_.resetDataAfter));
    if (part > 0) {
      SendAll(data, content.data(), part, expired);
      Silence(script_.pauseMs);  // the part is read before the reset
      Idle idle(*this);          // the client's move
      while (script_.resetWhen && !script_.resetWhen() && !Expired()) usleep(2000);
    }
    ResetFd(data);
    Answer(control, script_.resetReply);
    return;
  }
  std::string sent = content;
  if (from > 0 && script_.shortAfterRest >= 0) sent.resize(std::min(sent.size(), static_cast<size_t>(script_.shortAfterRest)));
  if (!SendPaced(data, sent)) {
    CloseFd(data);
    Answer(control, "426 Connection closed; transfer aborted.\r\n");
    if (script_.pacedClock != nullptr) script_.pacedClock->Hold(false);
    return;
  }
  switch (script_.order) {
    case ReplyOrder::CloseThenReply:
      CloseFd(data);
      Silence(script_.pauseMs);
      Answer(control, "226 Transfer complete.\r\n");
      break;
    case ReplyOrder::ReplyThenClose:
      Answer(control, "226 Transfer complete.\r\n");
      Silence(script_.pauseMs);
      CloseFd(data);
      break;
    case ReplyOrder::ReplyAfterClientClose: {
      shutdown(data, SHUT_WR);
      char sink[512];
      bool closed = false;
      Idle idle(*this);  // the client's move
      int64_t until = NowMs() + CLIENT_CLOSE_WAIT_MS;
      while (!closed && !Expired() && NowMs() < until) {
        if (WaitFor(data, POLLIN, SLICE_MS, expired)) closed = recv(data, sink, sizeof sink, 0) <= 0;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        clientClosedData_ = closed;
      }
      CloseFd(data);
      Answer(control, "226 Transfer complete.\r\n");
      break;
    }
  }
  SendStrangerOff();
  if (script_.pacedClock != nullptr) script_.pacedClock->Hold(false);
}

void FtpServer::Stor(int control, const std::string& name) {
  auto expired = [this] { return Expired(); };
  bool reset = false;
  int data = TakeData(control, script_.slowBuffer, "150 Opening BINARY mode data connection for " + name + ".\r\n",
                      &reset);
  if (data < 0) return;
  if (script_.visibleUploads) SetUpload(name, "");  // the server has made the file
  Silence(script_.slowStartMs);
  {
    Idle idle(*this);  // a reader that waits for the client's sends to block, or never reads
    while (script_.slowUntil && !script_.slowUntil() && !Expired()) usleep(2000);
  }
  std::string received;
  std::vector<char> buffer(script_.slowChunk > 0 ? script_.slowChunk : 65536);
  bool complete = false;
  // With a paced clock the reader's pauses are the client's pump time, as a slow download's are.
  PacedClock* clock = script_.slowPauseMs > 0 ? script_.pacedClock : nullptr;
  if (clock != nullptr) clock->Hold(true);
  while (!reset && !Expired()) {
    bool ready = false;
    {
      Idle idle(*this);  // the client's move
      ready = WaitFor(data, POLLIN, 60000, expired);
    }
    if (!ready) continue;
    ssize_t n = recv(data, buffer.data(), buffer.size(), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      complete = n == 0;
      break;
    }
    received.append(buffer.data(), static_cast<size_t>(n));
    if (script_.visibleUploads) SetUpload(name, received);
    if (script_.stallUploadAfter >= 0 && static_cast<int64_t>(received.size()) >= script_.stallUploadAfter) {
      Idle idle(*this);  // the client's move: it gives up, or the session ends
      WaitFor(data, POLLRDHUP, script_.deadlineMs, expired);
      break;
    }
    if (script_.uploadResetAfter >= 0 && static_cast<int64_t>(received.size()) >= script_.uploadResetAfter &&
        (script_.uploadResetTimes < 0 || uploadResets_ < script_.uploadResetTimes)) {
      ++uploadResets_;
      if (script_.uploadCloseUnread) {
        CloseFd(data);
      } else {
        ResetFd(data);
      }
      SetUpload(name, received);
      Answer(control, script_.uploadResetReply);
      if (clock != nullptr) clock->Hold(false);
      return;
    }
    if (clock != nullptr) {
      clock->Grant(script_.slowPauseMs);
      while (!clock->Spent() && !Expired()) usleep(1000);
    } else if (script_.slowPauseMs > 0) {
      Silence(script_.slowPauseMs);
    }
  }
  if (complete && script_.uploadKeepsData) {
    SetUpload(name, received);
    Answer(control, "226 Transfer complete.\r\n");
    Silence(script_.deadlineMs);  // until the session ends: the client gives up first
    CloseFd(data);
    return;
  }
  CloseFd(data);
  SetUpload(name, received);
  Answer(control, complete ? "226 Transfer complete.\r\n" : "426 Connection closed; transfer aborted.\r\n");
  if (clock != nullptr) clock->Hold(false);
  SendStrangerOff();
}

// The download's bytes, at full speed or in paced chunks; false when the client went away.
bool FtpServer::SendPaced(int data, const std::string& content) {
  auto expired = [this] { return Expired(); };
  if (script_.sendChunk <= 0) return SendAll(data, content.data(), content.size(), expired);
  PacedClock* clock = script_.pacedClock;
  if (clock != nullptr) clock->Hold(true);
  bool sent = true;
  for (size_t at = 0; sent && at < content.size(); at += static_cast<size_t>(script_.sendChunk)) {
    size_t size = std::min(content.size() - at, static_cast<size_t>(script_.sendChunk));
    sent = SendAll(data, content.data() + at, size, expired);
    if (clock == nullptr) {
      Silence(script_.sendPauseMs);
      continue;
    }
    clock->Grant(script_.sendPauseMs);
    while (!clock->Spent() && !Expired()) usleep(1000);
  }
  // The clock stays held until the transfer's reply has gone out (Retr lets it go): the pause
  // before the "226 " is real time, which must not pass for seconds on the client's clock.
  return sent;
}

// Connects to the client's data port before the server does, and says something.
void FtpServer::MeetStranger() {
  auto expired = [this] { return Expired(); };
  CloseFd(strangerFd_);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from = Loopback(script_.strangerFrom, 0);
  sockaddr_in to = Loopback(target_.ip, target_.port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    CloseFd(fd);
    return;
  }
  SendAll(fd, script_.strangerSends.data(), script_.strangerSends.size(), expired);
  strangerFd_ = fd;
  std::lock_guard<std::mutex> lock(mutex_);
  strangerConnected_ = true;
}

// Collects whatever the client sent the stranger and hangs up.
void FtpServer::SendStrangerOff() {
  if (strangerFd_ < 0) return;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(strangerFd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    strangerReceived_.append(buffer, static_cast<size_t>(n));
  }
  CloseFd(strangerFd_);
}

std::vector<std::string> FtpServer::Transcript() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transcript_;
}

std::map<std::string, std::string> FtpServer::Uploads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return uploads_;
}

bool FtpServer::StrangerConnected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return strangerConnected_;
}

std::string FtpServer::StrangerReceived() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return strangerReceived_;
}

bool FtpServer::ClientClosedData() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clientClosedData_;
}

bool FtpServer::EarlyData() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return earlyData_;
}

int FtpServer::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

std::vector<std::pair<std::string, int64_t>> FtpServer::History() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return history_;
}

std::set<std::string> FtpServer::Dirs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dirs_;
}

std::string FtpServer::SessionDir() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cwd_;
}

void FtpServer::SetUpload(const std::string& name, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  uploads_[name] = bytes;
  history_.push_back({name, static_cast<int64_t>(bytes.size())});
}

bool FtpServer::HasFile(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return script_.files.count(name) != 0 || uploads_.count(name) != 0;
}

int64_t FtpServer::FileSize(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto upload = uploads_.find(name);
  if (upload != uploads_.end()) return static_cast<int64_t>(upload->second.size());
  auto file = script_.files.find(name);
  return file != script_.files.end() ? static_cast<int64_t>(file->second.size()) : -1;
}

// SIZE, MDTM, DELE, RNFR and RNTO on the downloads and uploads, by the name as sent.
bool FtpServer::FileWord(int control, const std::string& word, const std::string& name) {
  if (word == "SIZE") {
    auto given = script_.sizes.find(name);
    int64_t size = given != script_.sizes.end() ? given->second : FileSize(name);
    Answer(control, size >= 0 ? "213 " + std::to_string(size) + "\r\n" : "550 Could not get file size.\r\n");
  } else if (word == "MDTM") {
    auto given = script_.modified.find(name);
    std::string time = given != script_.modified.end() ? given->second : "20270101000000";
    // A file that changes between two sessions: its last second is the session's number.
    if (script_.modifiedChanges) time.back() = static_cast<char>('0' + Connections() % 10);
    if (given != script_.modified.end() || HasFile(name)) {
      Answer(control, "213 " + time + "\r\n");
    } else {
      Answer(control, "550 Could not get file modification time.\r\n");
    }
  } else if (word == "DELE") {
    bool removed = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      removed = uploads_.erase(name) + script_.files.erase(name) > 0;
      if (removed) history_.push_back({name, -1});
    }
    Answer(control, removed ? "250 Delete operation successful.\r\n" : "550 Delete operation failed.\r\n");
  } else if (word == "RNFR") {
    renameFrom_ = HasFile(name) ? name : "";
    Answer(control, renameFrom_.empty() ? "550 RNFR command failed.\r\n" : "350 Ready for RNTO.\r\n");
  } else if (word == "RNTO") {
    std::string from = renameFrom_;
    renameFrom_.clear();
    if (from.empty()) {
      Answer(control, "503 RNFR required first.\r\n");
    } else if (script_.refuseRenameOver && HasFile(name)) {
      Answer(control, "550 " + name + ": File exists\r\n");
    } else {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto upload = uploads_.find(from);
        std::string bytes = upload != uploads_.end() ? upload->second : script_.files[from];
        uploads_.erase(from);
        script_.files.erase(from);
        script_.files.erase(name);
        uploads_[name] = bytes;
        history_.push_back({from, -1});
        history_.push_back({name, static_cast<int64_t>(bytes.size())});
      }
      Answer(control, "250 Rename successful.\r\n");
    }
  } else if (word == "SITE") {
    Answer(control, "200 SITE command successful.\r\n");
  } else {
    return false;
  }
  return true;
}

// A path from "/", with "." and ".." taken away: "a//b/../c" from "/in" is "/in/a/c".
std::string FtpServer::Resolve(const std::string& path) const {
  std::vector<std::string> parts;
  std::string whole = path.empty() || path[0] != '/' ? cwd_ + "/" + path : path;
  size_t start = 0;
  while (start <= whole.size()) {
    size_t slash = whole.find('/', start);
    if (slash == std::string::npos) slash = whole.size();
    std::string part = whole.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string resolved;
  for (const std::string& part : parts) resolved += "/" + part;
  return resolved.empty() ? "/" : resolved;
}

// CWD, MKD and PWD on the directories.
bool FtpServer::DirWord(int control, const std::string& word, const std::string& name) {
  if (word != "CWD" && word != "PWD" && word != "MKD") return false;
  std::string path = Resolve(name);
  std::string answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bool there = path == "/" || dirs_.count(path) != 0;
    std::string parent = path.substr(0, path.rfind('/'));
    if (word == "CWD") {
      if (there) cwd_ = path;  // guarded: SessionDir() reads it from the test's thread
      answer = there ? "250 Directory successfully changed.\r\n" : "550 Failed to change directory.\r\n";
    } else if (word == "PWD") {
      std::string quoted;
      for (char c : cwd_) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      answer = "257 \"" + quoted + "\" is the current directory\r\n";
    } else if (there) {
      answer = script_.mkdExists;
      ReplaceAll(answer, "{name}", name);
    } else if (script_.refusedDirs.count(path) != 0) {
      answer = "550 " + name + ": Permission denied\r\n";
    } else if (!parent.empty() && dirs_.count(parent) == 0) {
      answer = "550 " + name + ": No such file or directory\r\n";
    } else {
      dirs_.insert(path);
      answer = "257 \"" + path + "\" created\r\n";
    }
  }
  Answer(control, answer);
  return true;
}

bool FtpServer::ClientConnected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clientConnected_;
}

}  // namespace ftptest
