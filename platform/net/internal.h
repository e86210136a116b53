// What the socket layer's own files share behind the Windows Sockets surface: the socket
// record, the table, event delivery, buffering and blocking waits. Nothing outside the
// files of platform/net/ includes this.
//
// Include it before any POSIX socket header: those define AF_INET, INADDR_ANY, INADDR_NONE,
// SOL_SOCKET and SO_LINGER as macros, which would break the constants of platform/net/winsock.h. The WS_ aliases below
// stay usable after them.
#pragma once

#ifndef KAVRO_NO_WSOCK_NAMES
#define KAVRO_NO_WSOCK_NAMES
#endif
#include "platform/net/winsock.h"
#include "platform/net/winsock_ext.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/system/chunk_buffer.h"
#include "platform/plat.h"

namespace plat::sock {

constexpr int WS_AF_INET = wsock::AF_INET;
constexpr int WS_AF_INET6 = wsock::AF_INET6;
constexpr uint32_t WS_INADDR_ANY = wsock::INADDR_ANY;
constexpr uint32_t WS_INADDR_NONE = wsock::INADDR_NONE;
constexpr int WS_SOCK_STREAM = wsock::SOCK_STREAM;
constexpr int WS_IPPROTO_TCP = wsock::IPPROTO_TCP;
constexpr int WS_MSG_PEEK = wsock::MSG_PEEK;
constexpr int WS_SOL_SOCKET = wsock::SOL_SOCKET;
constexpr int WS_SO_LINGER = wsock::SO_LINGER;

using wsock::SOCKET;

// Read ahead: the kernel is read in chunks of up to this size and 512-byte calls are served
// from it. A download from a local server that sends faster than the program writes keeps the
// socket's queue full; each read then opens the window a little and the kernel runs the
// server's next sends in this process, so fewer, larger reads cost less: a 512 MiB download from
// a local server took 0.59 CPU s (median of nine, 0.53-0.80) with 64 KiB reads and 0.50
// (0.48-0.61) with 512 KiB, in rounds with curl, which took 0.60.
constexpr size_t READ_AHEAD = 512 * 1024;
// Write behind: sends gather here and reach the kernel in chunks (512 KiB writes on an upload).
// A reader on the same machine that keeps up with smaller writes empties its socket after each
// one and sleeps, and waking it for every segment cost the sender more than copying the data:
// with 128 KiB writes an upload to a local server took 1.6 CPU s per 2 GiB (median of eight,
// 1.1-2.4), with 512 KiB writes 1.4 (1.0-1.7). The room beyond FLUSH_AT takes sends while the
// kernel is full; while it is not, only the first FLUSH_AT bytes (and one block) are used.
constexpr size_t WRITE_BEHIND = 768 * 1024;
// Gathered output is written as soon as this much waits; smaller amounts wait for the idle flush.
constexpr size_t FLUSH_AT = 512 * 1024;
// How long a closed socket's unsent output may keep draining in the background, on the pump's
// clock; what is still owed then is given up with a reset.
constexpr int64_t LINGER_LIMIT_MS = 5000;
// How long WSACleanup waits for lingering output before it closes anyway.
constexpr std::chrono::seconds CLEANUP_LIMIT{10};

enum class State { Fresh, Connecting, Connected, Listening };

struct Socket;

// TLS on a connection (tls.cpp); freed there, where its type is complete.
struct Tls;
struct TlsDeleter {
  void operator()(Tls* tls) const;
};

class SocketWatcher : public FdWatcher {
 public:
  explicit SocketWatcher(Socket& owner) : owner_(owner) {}
  void OnReady(uint32_t epollEvents) override;

 private:
  Socket& owner_;
};

struct Socket {
  explicit Socket(SOCKET h, int descriptor) : handle(h), fd(descriptor), watcher(*this) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  /* Identity */
  SOCKET handle;  // our handle, never reused
  int fd;         // the kernel descriptor, always non-blocking and close-on-exec
  State state = State::Fresh;
  int family = WS_AF_INET;   // WS_AF_INET or WS_AF_INET6: the records its calls take and give
  bool bound = false;        // bind, connect or accept gave it a local address
  bool nonBlocking = false;  // set by WSAAsyncSelect; otherwise calls wait and pump messages

  /* Registration (WSAAsyncSelect) */
  HWND hwnd = 0;
  UINT msg = 0;
  long mask = 0;  // FD_* events asked for; 0 when not registered
  // Every (window, message) pair events were ever posted with, so close can withdraw them all.
  std::vector<std::pair<HWND, UINT>> targets;

  /* Event state */
  bool readPosted = false;    // an FD_READ waits for the recv that re-enables it
  bool acceptPosted = false;  // an FD_ACCEPT waits for the accept that re-enables it
  bool closePosted = false;   // FD_CLOSE is posted once
  bool writeWanted = false;   // a send would block: FD_WRITE once output has drained
  bool peerClosed = false;    // the peer's end of stream or reset has been seen
  bool dead = false;          // hang-up or error: the kernel has nothing more to report
  int closeError = 0;         // for FD_CLOSE: 0 orderly, else the Windows Sockets code
  int connectError = 0;       // the outcome of the last connect that failed

  /* Read ahead */
  plat::ChunkBuffer in;  // READ_AHEAD bytes, allocated at the first read
  size_t inBegin = 0, inEnd = 0;
  bool eof = false;   // the kernel reported the end of the stream
  int readError = 0;  // a receive failed: reported once the buffered data are read

  /* Write behind */
  plat::ChunkBuffer out;  // WRITE_BEHIND bytes, allocated at the first send
  size_t outBegin = 0, outEnd = 0;
  bool outBlocked = false;  // the kernel took no more: waiting for EPOLLOUT
  bool dirty = false;       // listed for the idle flush
  int writeError = 0;       // a write to the kernel failed: later sends report it
  bool abortive = false;    // SO_LINGER on with 0: close drops unsent output and resets
  bool waitOnClose = false; // SO_LINGER on with a time: a registered socket's close waits for its output
  bool closeWanted = false; // such a close, or a shutdown, was refused while output was owed; FD_WRITE tells when to retry

  /* The end of this side (shutdown), and what the kernel took */
  bool sendShut = false;     // SD_SEND asked: send refuses, the end of stream follows the output
  bool receiveShut = false;  // SD_RECEIVE asked: recv refuses
  bool sentEnd = false;      // the TCP end of stream has gone out
  uint64_t sendTaken = 0;    // bytes send took
  uint64_t kernelTaken = 0;  // bytes the kernel took on the descriptor (encrypted ones over TLS)
  bool forgetSent = false;  // ExtForgetSent: no copy of output stays here once the kernel or TLS took it
  bool ackAtOnce = false;   // ExtAcknowledgeAtOnce: every read from the kernel is acknowledged at once

  /* TLS between the descriptor and the buffers above; null for clear text */
  std::unique_ptr<Tls, TlsDeleter> tls;
  size_t tlsOwed = 0;  // encrypted output the kernel has not taken yet

  /* Blocking waits and lingering */
  uint32_t waitEvents = 0;  // what a blocking call waits for
  bool waitFired = false;
  bool lingering = false;  // closed by the program, still draining its output
  int64_t lingerUntil = 0;  // pump time at which background draining gives up

  /* The pump's view */
  bool inEpoll = false;
  uint32_t interest = 0;
  SocketWatcher watcher;

  ~Socket();

  size_t Buffered() const { return inEnd - inBegin; }
  size_t Pending() const { return outEnd - outBegin; }
  // Everything still owed to the kernel: plaintext waiting, and TLS output not yet taken.
  size_t Owed() const { return Pending() + tlsOwed; }
  bool Registered(long event) const { return (mask & event) != 0; }
};

// ---- The layer's state (table.cpp) ------------------------------------------------------

bool Started();
int StartCount();
void SetStartCount(int count);
// nullptr for 0, an unknown or a closed handle.
Socket* Find(SOCKET handle);
// Takes a new descriptor into the table under a fresh handle.
Socket& Adopt(int fd);
// Removes the socket from the table; its record is kept until the pump is idle, since a
// descriptor readiness may still be on its way to it.
std::unique_ptr<Socket> Detach(SOCKET handle);
void Retire(std::unique_ptr<Socket> socket);
std::vector<SOCKET> Handles();
// Lists the socket for the idle flush of its write-behind output.
void MarkDirty(Socket& s);
// Output reaches the kernel in the order the program sent it, across sockets too: a server
// must see the STOR line on the control connection before the file on the data connection.
// Called before a send on `sender`: when the last send was on another socket, the output
// other sockets still hold goes to the kernel first.
void KeepSendOrder(SOCKET sender);
void AddLingering(std::unique_ptr<Socket> socket);
// Once per process and start: the idle hook and the reset hook.
void EnsureHooks();
// Closes every lingering descriptor after at most CLEANUP_LIMIT of draining.
void DrainLingeringBounded();

// ---- Errors (errors.cpp) ----------------------------------------------------------------

int FromErrno(int error);
int FromResolver(int gaiError);
void SetError(int error);
// Sets the error and returns SOCKET_ERROR, for the common "fail with" line.
int Fail(int error);

// ---- Events (events.cpp) ----------------------------------------------------------------

// Brings the descriptor's epoll interest in line with what the socket waits for.
void UpdateWatch(Socket& s);
void StopWatching(Socket& s);
void Post(Socket& s, long event, int error);
void Register(Socket& s, HWND hwnd, UINT msg, long mask);
// After a recv (with or without MSG_PEEK): FD_READ again at once while data remain.
void ReenableRead(Socket& s, bool kernelTried);
// A connect that was in progress has finished (or failed).
void FinishConnect(Socket& s);
void ApplyPeerClose(Socket& s, int error);

// ---- Buffers (buffers.cpp) --------------------------------------------------------------

// Reads the kernel into the read-ahead buffer when it is empty. Sets eof or readError.
void Refill(Socket& s);
// Writes the write-behind buffer to the kernel as far as it takes it.
void Flush(Socket& s);
// Copies as much as fits into the write-behind buffer; returns the count taken.
size_t Append(Socket& s, const char* data, size_t length);
// Empties the write-behind buffer: everything in it has gone, or never can. A socket that
// forgets what it sent is wiped too.
void EmptyWriteBehind(Socket& s);
// Closes the descriptor; output still buffered keeps draining in the background.
void CloseDescriptor(std::unique_ptr<Socket> socket);
// Closes a descriptor whose output could not all be delivered: the peer learns it from a
// reset, never from an end of stream that would make a cut-short transfer look complete.
void ResetDescriptor(Socket& s);
// Ends a lingering socket: an end of stream once everything went out, else a reset.
void EndLingering(Socket& s);
// closesocket without the checks: withdraws the socket's waiting events and closes it.
bool CloseEntry(SOCKET handle);
// The idle hook: flushes gathered output and ends lingering that is done or overdue.
void IdleFlush(std::vector<SOCKET>& dirty, std::vector<std::unique_ptr<Socket>>& lingering);
void OnLingerReady(Socket& s);

// ---- Blocking (blocking.cpp) ------------------------------------------------------------

bool BlockingInProgress();
// Runs the program's messages until ready() holds. 0 when it did, WSAEINTR when the call was
// cancelled or the quit message came first.
int Block(const std::function<bool()>& ready);
// Waits for epoll events on a socket that is not registered (a blocking socket). 0 when they
// came or the socket can tell no more; WSAEINTR as for Block.
int WaitFor(SOCKET handle, uint32_t epollEvents);
void ResetBlocking();

// ---- Addresses (address.cpp) ------------------------------------------------------------

// The kernel's record of an address of either family.
struct PosixAddress {
  alignas(8) unsigned char bytes[128];  // a sockaddr_storage
  unsigned length = 0;                  // a socklen_t
};

// The caller's record for a socket of `family`: 0, or WSAEFAULT (too short) or
// WSAEAFNOSUPPORT (another family).
int ReadAddress(const wsock::sockaddr* addr, int length, int family, PosixAddress& out);
// The record of either family, converted field by field; false for an unknown family.
bool ToPosix(const wsock::ext_sockaddr& from, PosixAddress& out);
bool FromPosix(const PosixAddress& from, wsock::ext_sockaddr& out);
// Writes the kernel's address into the caller's record: 0, or WSAEFAULT when it does not fit.
int WriteAddress(const PosixAddress& from, wsock::sockaddr* addr, int* length);
// The record length a socket of `family` takes and gives.
int RecordLength(int family);
int PosixFamily(int family);
// The all-zero ("any") address of either family.
bool IsAnyAddress(const wsock::ext_sockaddr& address);

// ---- TLS (tls.cpp) ----------------------------------------------------------------------

// Only the program's data: TLS is established (clear-text sockets always are).
bool TlsReady(const Socket& s);
bool TlsHandshaking(const Socket& s);
// Refill and Flush of a TLS socket: decrypts kernel input into the read-ahead buffer, and
// encrypts write-behind output on its way to the kernel.
void TlsRefill(Socket& s);
void TlsFlush(Socket& s);
// Readiness of a socket whose handshake is under way: drives it on.
void TlsOnReady(Socket& s, uint32_t epollEvents);
// What epoll must watch for a handshake under way.
uint32_t TlsDesired(const Socket& s);
// Before a graceful close or a shutdown: the remaining plaintext and then close_notify go into
// the encrypted output, which drains like any other. false when plaintext could not be
// encrypted (writeError is set then).
bool TlsFinish(Socket& s);
// A graceful TLS close also waits (in the background, bounded) for the server's end of the
// stream, reading and dropping what it still sends: a descriptor closed with unread input
// resets the connection, and a reset can cost the server the end of an upload it has not
// read yet. TLS 1.3 servers send session tickets that a short upload never reads.
bool TlsWantsDrain(const Socket& s);
// After the output is gone: sends the TCP end of stream once (unless a shutdown has), drops
// the input; true once the server's end has come (or the connection failed).
bool TlsDrained(Socket& s);

}  // namespace plat::sock
