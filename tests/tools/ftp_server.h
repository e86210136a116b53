// A scripted FTP server on 127.0.0.1 for tests: it does on demand what a real server will not
// (split and multi-line replies, error lines, a data connection that closes before or after
// its 226, a slow reader, a stranger on the data port, a dropped or silent control connection)
// and records every line the client sent, byte for byte.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ftptest {

class PacedClock;

// Text written in pieces: each piece is one write, with ServerScript::pauseMs between pieces,
// so that a client reads them in separate receives.
using Pieces = std::vector<std::string>;

// When a download's 226 goes out, relative to the data connection's close.
enum class ReplyOrder {
  CloseThenReply,        // close the data connection, pause, then 226
  ReplyThenClose,        // 226 while the data connection is still open, pause, then close
  ReplyAfterClientClose  // half-close, wait (bounded) until the client closes, then 226
};

struct ServerScript {
  Pieces greeting{"220 KAVRO test server ready.\r\n"};
  int pauseMs = 60;  // between pieces, and between a data close and its reply
  // When set, a piece after the first goes out only once this holds for the control bytes
  // sent so far (asked every few milliseconds, within the session's deadline): a test that
  // needs each piece read on its own says "the client has read all of these", which a pause
  // alone cannot promise on a busy machine.
  std::function<bool(const std::string& sent)> clientRead;

  // The first `turnAway` connections get turnAwayLine in place of the greeting and are closed,
  // as a server does that has too many clients.
  int turnAway = 0;
  std::string turnAwayLine = "421 Too many connections (10) from this IP\r\n";
  // The first `unanswered` connections (after those turned away) get no greeting at all: they
  // are kept open, silent, until the server stops, and the next connection is served.
  int unanswered = 0;

  // Replaces the built-in answer to a command word (upper case): "PASS" -> {"530 Login
  // incorrect.\r\n"}. An override of RETR or STOR opens no data connection.
  std::map<std::string, Pieces> reply;
  // The first answers to a word, one each time it comes, before `reply` or the built-in answer
  // take over again; an answer that begins with 421 closes the control connection after it,
  // and an empty one closes it without a word.
  std::map<std::string, std::vector<std::string>> replyFirst;
  std::set<std::string> silent;  // command words that get no answer at all
  // Called with each command word as it arrives and the control connection's descriptor,
  // before it is answered (on the server's thread).
  std::function<void(const std::string& word, int control)> onLine;
  std::string dropAt;            // close the control connection when this word arrives
  // Answer this word, then close the control connection. With a paced clock, the client's
  // clock is held from then on, so that the close comes before any later step could start.
  std::string closeAfter;
  // Continuation lines in place of the answer to this word: dripLine every dripMs of real
  // time until the session ends, or with floodBytes > 0 that many bytes of them at once.
  std::string dripAt;
  std::string dripLine = "331-still thinking\r\n";
  int dripMs = 500;
  int64_t floodBytes = 0;

  // Downloads: remote name -> content. A missing name gets a 550.
  std::map<std::string, std::string> files;

  // The words that name files and directories get a real server's answers unless `reply`
  // overrides them. Files are the downloads above and the uploads received, by the name as
  // sent: SIZE and MDTM give their size and time, DELE removes one, RNFR and RNTO rename one.
  // Directories are paths from "/", CWD and MKD names taken from the session's directory
  // (which starts at "/" and is what PWD answers).
  std::map<std::string, int64_t> sizes;         // SIZE answers these in place of the size
  std::map<std::string, std::string> modified;  // MDTM's "YYYYMMDDHHMMSS" for a name
  std::set<std::string> dirs;                   // directories there are besides "/": "/in"
  std::set<std::string> refusedDirs;            // MKD of these is refused: 550 Permission denied
  // The answer to MKD of a directory there is ({name}: the name as sent); servers word it
  // differently, and not always with a code of its own.
  std::string mkdExists = "550 {name}: File exists.\r\n";
  bool refuseRenameOver = false;  // RNTO onto a name there is: 550, as some servers answer
  // Uploads are seen under their name while they arrive (a real server's file grows), each
  // change kept in History().
  bool visibleUploads = false;
  bool sizeInReply = true;  // "150 ... (N bytes)." or without the size
  bool fullStop = true;     // false: the 150 line ends without ".", as ProFTPD's "(N bytes)" does
  int64_t announcedSize = -1;  // >= 0: the size the 150 announces, in place of the file's
  ReplyOrder order = ReplyOrder::CloseThenReply;
  // Downloads sent slowly: sendChunk bytes per write with sendPauseMs between writes.
  int sendChunk = 0;
  int sendPauseMs = 0;
  // When set, the pause between writes is the client's pump time, not real time: the clock is
  // held for the download, sendPauseMs granted after each write, and the next write waits
  // until it has passed (see PacedClock).
  PacedClock* pacedClock = nullptr;
  // >= 0: reset the download's data connection after this many bytes (0: as soon as it is
  // open), then answer with resetReply; for the first resetTimes downloads (-1: every one).
  int64_t resetDataAfter = -1;
  int resetTimes = -1;
  std::string resetOnly;  // when set, only downloads of this name are reset
  // When set, the reset waits until it holds (asked every few milliseconds, within the
  // session's deadline): "the client has written the part", which no pause can promise.
  std::function<bool()> resetWhen;
  // REST n is answered 350, and the next RETR sends from byte n. With modifiedChanges, MDTM
  // gives another time on every connection, as for a file that changed in between.
  bool modifiedChanges = false;
  // >= 0: a download after a REST sends only this many bytes of the rest, then ends cleanly
  // with 226 (its 150 announces the whole rest).
  int64_t shortAfterRest = -1;
  std::string resetReply = "426 Connection closed; transfer aborted.\r\n";
  // >= 0: a download stops after this many bytes and keeps its data connection open, silent.
  int64_t stallDataAfter = -1;

  // Uploads: a slow reader takes slowChunk bytes per read with slowPauseMs between reads,
  // through a receive buffer of slowBuffer bytes, so the client's sends fill up and block.
  // With a paced clock the pauses are the client's pump time (held and granted as for sendPauseMs).
  int slowChunk = 0;
  int slowPauseMs = 0;
  int slowBuffer = 0;
  int slowStartMs = 0;  // nothing is read for this long after the data connection opens
  // When set, nothing is read until it holds (asked every few milliseconds, within the
  // session's deadline): a test that needs the client's sends to block waits for that event
  // instead of a time a busy machine can outrun.
  std::function<bool()> slowUntil;
  // >= 0: reset an upload's data connection once this many bytes have come, then answer with
  // uploadResetReply (some servers call that complete).
  int64_t uploadResetAfter = -1;
  int uploadResetTimes = -1;  // for the first this many uploads (-1: every one)
  std::string uploadResetReply = "426 Connection closed; transfer aborted.\r\n";
  // With uploadResetAfter: a plain close with the rest of the upload unread, which the kernel
  // turns into a reset, in place of an abortive one.
  bool uploadCloseUnread = false;
  // An upload read to its end is answered 226 while its data connection stays open, silent.
  bool uploadKeepsData = false;
  // >= 0: an upload is no longer read after this many bytes (its sends fill up), until the
  // client ends or resets the data connection; then 426.
  int64_t stallUploadAfter = -1;

  // A stranger that connects to the client's data port as soon as the PORT line arrives,
  // before the server does: from strangerFrom, sending strangerSends.
  bool stranger = false;
  std::string strangerFrom = "127.0.0.2";
  std::string strangerSends = "stranger bytes\r\n";

  // Open the data connection as soon as PORT arrives, as some servers do, and answer the
  // transfer command with 125. Data that arrives before its STOR line resets the connection.
  bool connectAtPort = false;
  std::string dataHello;  // connectAtPort: sent on the data connection as soon as it opens

  int deadlineMs = 30000;  // the whole session ends by itself after this much real time

  // Passive mode: PASV (or EPSV) opens a data listener on loopback and is answered with this
  // text, in which {p1} and {p2} (PASV) or {port} (EPSV) become the listener's port and
  // {split} cuts it into pieces written apart; a reply
  // override of PASV or EPSV answers instead, the listener open all the same. The transfer
  // command then takes the connection made to that listener.
  std::string pasvReply = "227 Entering Passive Mode (127,0,0,1,{p1},{p2}).\r\n";
  std::string epsvReply = "229 Entering Extended Passive Mode (|||{port}|)\r\n";
  bool ipv6 = false;  // listen on ::1 (control and passive data) instead of 127.0.0.1
};

class FtpServer {
 public:
  explicit FtpServer(ServerScript script);
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  uint16_t port() const { return port_; }
  // Ends the session and joins the thread; safe to call twice.
  void Stop();

  // The server has a move to make: a connection waits to be accepted, a command line waits
  // to be read, or one is being answered. A client's test clock must not skip idle time then,
  // or a server thread that a busy machine wakes late would look silent for minutes. Waits
  // that are the script's own silence (a stall, a drip, a reader that never reads) are idle.
  // Safe to call from any thread.
  bool Busy() const;

  // Every line the client sent on the control connection, CR LF included, as received.
  std::vector<std::string> Transcript() const;
  // Received uploads: remote name -> bytes.
  std::map<std::string, std::string> Uploads() const;
  // Whether the stranger's connection was accepted by the client, and what it was sent.
  bool StrangerConnected() const;
  std::string StrangerReceived() const;
  // Whether the client closed a download's data connection itself (ReplyAfterClientClose).
  bool ClientClosedData() const;
  // Whether a client connected at all, and how many times it connected.
  bool ClientConnected() const;
  int Connections() const;
  // Whether upload data came in before the STOR line (connectAtPort only).
  bool EarlyData() const;
  // Every change of what an upload's name holds, in order: the name and its size then (-1:
  // removed or renamed away). What a reader polling the directory could have seen.
  std::vector<std::pair<std::string, int64_t>> History() const;
  // The directories there are now, and the session's directory.
  std::set<std::string> Dirs() const;
  std::string SessionDir() const;

 private:
  struct DataTarget {
    std::string ip;
    uint16_t port = 0;
  };

  void Run();
  void Serve(int control);
  bool HandleLine(int control, const std::string& line);
  void Drip(int control);
  void Answer(int control, const Pieces& pieces);
  void Answer(int control, const std::string& text) { Answer(control, Pieces{text}); }
  void Retr(int control, const std::string& name);
  void Stor(int control, const std::string& name);
  bool SendPaced(int data, const std::string& content);
  void Port(int control, const std::string& argument);
  std::string Passive(const std::string& word);  // opens the listener; returns the reply
  int AcceptPassive(int bufferSize);
  int ConnectData(int bufferSize, bool* reset = nullptr);
  int TakeData(int control, int bufferSize, const std::string& opening, bool* reset = nullptr);
  bool FileWord(int control, const std::string& word, const std::string& argument);
  bool DirWord(int control, const std::string& word, const std::string& argument);
  std::string Resolve(const std::string& path) const;
  bool HasFile(const std::string& name) const;
  int64_t FileSize(const std::string& name) const;
  void SetUpload(const std::string& name, const std::string& bytes);
  void WatchEarlyData();
  void MeetStranger();
  void SendStrangerOff();
  bool Expired() const;
  void Silence(int ms);

  ServerScript script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  int64_t deadline_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::atomic<int> controlFd_{-1};      // the control connection being served, for Busy()
  std::atomic<bool> handling_{false};   // a command (or the greeting) is being answered
  class Idle;                           // marks a wait that is the script's own silence

  DataTarget target_;
  int strangerFd_ = -1;
  int dataFd_ = -1;  // connectAtPort: the data connection opened at PORT
  std::vector<int> unansweredFds_;  // connections that got no greeting
  int passiveFd_ = -1;  // the passive data listener of the last PASV or EPSV

  std::string controlSent_;   // every control byte sent, for ServerScript::clientRead
  mutable std::mutex mutex_;  // guards the records below
  std::vector<std::string> transcript_;
  std::map<std::string, std::string> uploads_;
  bool strangerConnected_ = false;
  std::string strangerReceived_;
  bool clientClosedData_ = false;
  bool clientConnected_ = false;
  int connections_ = 0;
  int resets_ = 0;        // downloads reset so far
  int uploadResets_ = 0;  // uploads reset so far
  int64_t restAt_ = 0;    // the offset of the last REST, for the next RETR
  bool earlyData_ = false;
  std::vector<std::pair<std::string, int64_t>> history_;
  std::set<std::string> dirs_;
  std::string cwd_ = "/";
  std::string renameFrom_;  // the name of the last RNFR, for the RNTO after it
};

}  // namespace ftptest
