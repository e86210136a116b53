// TLS on a connection, as the client, between the descriptor and the read-ahead/write-behind
// buffers. Kernel bytes pass through OpenSSL's memory buffers, so this layer keeps doing
// every kernel read and write itself (non-blocking, never a SIGPIPE), the program's recv and
// send see plaintext, and FD_READ, FD_WRITE and FD_CLOSE keep their meaning: FD_WRITE and
// FD_READ wait for the handshake and the certificate check, a failure is an FD_CLOSE.
#include "platform/net/internal.h"
#include "platform/net/tls_library.h"

#include <openssl/x509v3.h>
#include <dirent.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace plat::sock {
namespace {

// The TLS library's functions, once the first TLS start has loaded them; every object below
// that holds something of the library was made after that.
const TlsLibrary* lib = nullptr;

}  // namespace

// The trust settings of one control connection, shared by the data connections that resume
// its session.
struct TlsContext {
  SSL_CTX* ctx = nullptr;
  std::vector<unsigned char> pin;  // SHA-256 of the certificate; empty: CAs and name are checked
  SSL_SESSION* latest = nullptr;   // the newest session the first connection was given

  TlsContext() = default;
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;
  ~TlsContext() {
    if (latest != nullptr) lib->SSL_SESSION_free(latest);
    if (ctx != nullptr) lib->SSL_CTX_free(ctx);
  }
};

enum class Phase { Handshaking, Established, Failed };

struct Tls {
  std::shared_ptr<TlsContext> context;
  SSL* ssl = nullptr;  // owns the two memory buffers below
  BIO* fromKernel = nullptr;
  BIO* toKernel = nullptr;
  Phase phase = Phase::Handshaking;
  bool primary = false;      // its sessions are kept for the data connections
  bool resumed = false;      // the handshake resumed an earlier session
  bool kernelEnded = false;  // the kernel reported the end of the TCP stream
  bool finished = false;     // close_notify is queued; nothing more is encrypted
  bool bareEnd = false;      // the server's stream ended at an orderly TCP close, without close_notify
  bool waited = false;       // started by a waiting ExtStartTls
  std::string error;         // why it failed, for the program's box
  std::string cipher;        // encrypted output the kernel has not taken yet
  size_t cipherBegin = 0;

  Tls() = default;
  Tls(const Tls&) = delete;
  Tls& operator=(const Tls&) = delete;
  ~Tls() {
    if (ssl != nullptr) lib->SSL_free(ssl);
  }
};

void TlsDeleter::operator()(Tls* tls) const { delete tls; }

namespace {

// OpenSSL's records are at most 16 KiB of plaintext; a write is cut to that so the encrypted
// output never grows past one record's worth while the kernel is full.
constexpr size_t RECORD = 16 * 1024;
constexpr size_t KERNEL_CHUNK = 32 * 1024;

// The reasons users meet most, in words a box can show; the rest in OpenSSL's own words.
std::string VerifyReason(long code) {
  switch (code) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "certificate is not yet valid";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "name does not match";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return "unknown CA";
    case X509_V_ERR_CERT_REVOKED:
      return "certificate has been revoked";
    default:
      return lib->X509_verify_cert_error_string(code);
  }
}

std::string LibraryReason(const char* fallback) {
  unsigned long code = lib->ERR_peek_last_error();
  const char* reason = code != 0 ? lib->ERR_reason_error_string(code) : nullptr;
  if (reason == nullptr) return fallback;
  return std::string(fallback) + " (" + reason + ")";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "SHA256:" and 32 bytes in hex, with or without colons between the byte pairs.
bool ParsePin(const char* text, std::vector<unsigned char>& pin) {
  static const char prefix[] = "sha256:";
  for (size_t i = 0; i + 1 < sizeof prefix; ++i) {
    if (text[i] == '\0' || (text[i] | 0x20) != prefix[i]) return false;
  }
  pin.clear();
  const char* p = text + sizeof prefix - 1;
  while (*p != '\0') {
    if (*p == ':' && !pin.empty()) {
      ++p;
      continue;
    }
    int high = HexDigit(p[0]);
    int low = p[1] == '\0' ? -1 : HexDigit(p[1]);
    if (high < 0 || low < 0) return false;
    pin.push_back(static_cast<unsigned char>(high * 16 + low));
    p += 2;
  }
  return pin.size() == 32;
}

// Keeps the first connection's newest session (TLS 1.3 hands sessions out after the
// handshake), which the data connections then resume.
int KeepSession(SSL* ssl, SSL_SESSION* session) {
  auto* tls = static_cast<Tls*>(lib->SSL_get_ex_data(ssl, 0));
  if (tls == nullptr || !tls->primary) return 0;
  lib->SSL_SESSION_free(tls->context->latest);
  tls->context->latest = session;
  return 1;  // the reference is ours now
}

// A directory of certificates under their hashed names ("5ad8a5d6.0"), as c_rehash and
// Debian's update-ca-certificates make them.
bool HasHashedNames(const char* dir) {
  DIR* listing = dir != nullptr ? opendir(dir) : nullptr;
  if (listing == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = readdir(listing);
    if (entry == nullptr) break;
    const char* name = entry->d_name;
    size_t hex = std::strspn(name, "0123456789abcdef");
    found = hex == 8 && name[8] == '.' && name[9] >= '0' && name[9] <= '9';
  }
  closedir(listing);
  return found;
}

// The environment's choice (SSL_CERT_FILE, SSL_CERT_DIR) names the same file as the library's
// own default, or there is none.
bool DefaultPlace(const char* variable, const char* builtIn) {
  const char* chosen = std::getenv(variable);
  if (chosen == nullptr) return true;
  char a[PATH_MAX];
  char b[PATH_MAX];
  return realpath(chosen, a) != nullptr && realpath(builtIn, b) != nullptr && std::strcmp(a, b) == 0;
}

// The system's trusted CAs. OpenSSL's default is a bundle file and a directory of the same
// certificates under their hashed names (Debian's ca-certificates keeps both): reading the
// bundle parses every one of its ~140 certificates, some 25 ms of CPU for each TLS run, while
// the directory is looked into only for the issuers a chain names. So the directory alone,
// where it holds hashed names and the environment chooses no other file or directory; both,
// as OpenSSL would, otherwise.
void TrustSystemCAs(SSL_CTX* ctx) {
  const char* dir = lib->X509_get_default_cert_dir();
  bool asBuilt = DefaultPlace(lib->X509_get_default_cert_file_env(), lib->X509_get_default_cert_file()) &&
                 DefaultPlace(lib->X509_get_default_cert_dir_env(), dir);
  if (asBuilt && HasHashedNames(dir) && lib->SSL_CTX_set_default_verify_dir(ctx) == 1) return;
  lib->SSL_CTX_set_default_verify_paths(ctx);
}

std::shared_ptr<TlsContext> MakeContext(const wsock::ExtTlsOptions& options, std::string& why) {
  auto context = std::make_shared<TlsContext>();
  context->ctx = lib->SSL_CTX_new(lib->TLS_client_method());
  if (context->ctx == nullptr) {
    why = LibraryReason("TLS cannot be set up");
    return nullptr;
  }
  lib->SSL_CTX_ctrl(context->ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  lib->SSL_CTX_ctrl(context->ctx, SSL_CTRL_SET_SESS_CACHE_MODE, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE,
                     nullptr);
  lib->SSL_CTX_sess_set_new_cb(context->ctx, KeepSession);
  if (options.fingerprint != nullptr && options.fingerprint[0] != '\0') {
    if (!ParsePin(options.fingerprint, context->pin)) {
      why = "fingerprint is not SHA256: and 64 hex digits";
      return nullptr;
    }
    // The pin replaces the CA and name checks; it is compared once the handshake is done.
    lib->SSL_CTX_set_verify(context->ctx, SSL_VERIFY_NONE, nullptr);
    return context;
  }
  lib->SSL_CTX_set_verify(context->ctx, SSL_VERIFY_PEER, nullptr);
  TrustSystemCAs(context->ctx);
  if (options.cafile != nullptr && options.cafile[0] != '\0' &&
      lib->SSL_CTX_load_verify_locations(context->ctx, options.cafile, nullptr) != 1) {
    why = "the CA file cannot be read";
    return nullptr;
  }
  return context;
}

// The name check: a host name against the certificate's names, an address against its
// addresses (an IPv6 scope is no part of what a certificate names).
bool SetExpectedName(SSL* ssl, const char* host) {
  std::string name = host;
  wsock::ext_sockaddr numeric{};
  bool isAddress = wsock::ExtParseAddress(host, &numeric) == 0;
  if (isAddress) {
    size_t scope = name.find('%');
    if (scope != std::string::npos) name.resize(scope);
    return lib->X509_VERIFY_PARAM_set1_ip_asc(lib->SSL_get0_param(ssl), name.c_str()) == 1;
  }
  lib->SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return lib->SSL_set1_host(ssl, name.c_str()) == 1;
}

void SetServerName(SSL* ssl, const char* host) {
  wsock::ext_sockaddr numeric{};
  if (host[0] == '\0' || wsock::ExtParseAddress(host, &numeric) == 0) return;
  lib->SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(host));
}

// Moves what OpenSSL produced into our own queue for the kernel.
void TakeCipher(Socket& s) {
  Tls& t = *s.tls;
  if (t.toKernel == nullptr) return;
  char chunk[4096];
  for (;;) {
    int n = lib->BIO_read(t.toKernel, chunk, sizeof chunk);
    if (n <= 0) break;
    t.cipher.append(chunk, static_cast<size_t>(n));
  }
  s.tlsOwed = t.cipher.size() - t.cipherBegin;
}

// Hands the queued encrypted output to the kernel as far as it takes it.
void SendCipher(Socket& s) {
  Tls& t = *s.tls;
  TakeCipher(s);
  while (t.cipherBegin < t.cipher.size() && s.writeError == 0) {
    ssize_t n = ::send(s.fd, t.cipher.data() + t.cipherBegin, t.cipher.size() - t.cipherBegin,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      t.cipherBegin += static_cast<size_t>(n);
      s.kernelTaken += static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    s.writeError = n < 0 ? FromErrno(errno) : wsock::WSAECONNRESET;
    t.cipher.clear();
    t.cipherBegin = 0;
  }
  if (t.cipherBegin == t.cipher.size()) {
    t.cipher.clear();
    t.cipherBegin = 0;
  }
  s.tlsOwed = t.cipher.size() - t.cipherBegin;
}

// One kernel read into OpenSSL's input: the count, 0 at the end of the stream, -1 when the
// kernel has nothing now, -2 on an error (in *error).
int ReadKernel(Socket& s, int* error) {
  Tls& t = *s.tls;
  char chunk[KERNEL_CHUNK];
  for (;;) {
    ssize_t n = ::recv(s.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      lib->BIO_write(t.fromKernel, chunk, static_cast<int>(n));
      return static_cast<int>(n);
    }
    if (n == 0) {
      // After a reset the kernel may report a plain end of stream; the reset is what counts.
      if (s.closeError != 0) {
        *error = s.closeError;
        return -2;
      }
      t.kernelEnded = true;
      lib->BIO_ctrl(t.fromKernel, BIO_C_SET_BUF_MEM_EOF_RETURN, 0, nullptr);  // OpenSSL now sees the end too
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    *error = FromErrno(errno);
    return -2;
  }
}

void FailTls(Socket& s, const std::string& why) {
  Tls& t = *s.tls;
  t.phase = Phase::Failed;
  t.error = why;
  SendCipher(s);  // an alert of ours, if the kernel takes it
  EmptyWriteBehind(s);
  s.readError = wsock::WSAEXT_TLS_FAILED;
  if (s.writeError == 0) s.writeError = wsock::WSAEXT_TLS_FAILED;
  s.waitFired = true;
  s.dead = true;  // nothing more is read or written on it
  if (t.waited) {
    // A waiting ExtStartTls reports the failure by its result; an FD_CLOSE dispatched in its
    // wait would report it a second time. A later registration still gets it.
    s.peerClosed = true;
    s.closeError = wsock::WSAEXT_TLS_FAILED;
    return;
  }
  ApplyPeerClose(s, wsock::WSAEXT_TLS_FAILED);
}

bool PinMatches(const Tls& t) {
  X509* certificate = lib->SSL_get0_peer_certificate(t.ssl);
  if (certificate == nullptr) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (lib->X509_digest(certificate, lib->EVP_sha256(), digest, &length) != 1) return false;
  return length == t.context->pin.size() && std::memcmp(digest, t.context->pin.data(), length) == 0;
}

void Established(Socket& s) {
  Tls& t = *s.tls;
  t.resumed = lib->SSL_session_reused(t.ssl) == 1;
  if (lib->SSL_get0_peer_certificate(t.ssl) == nullptr) {
    FailTls(s, "the server sent no certificate");
    return;
  }
  if (!t.context->pin.empty() && !PinMatches(t)) {
    FailTls(s, "certificate fingerprint does not match");
    return;
  }
  if (t.context->pin.empty() && lib->SSL_get_verify_result(t.ssl) != X509_V_OK) {
    FailTls(s, VerifyReason(lib->SSL_get_verify_result(t.ssl)));
    return;
  }
  t.phase = Phase::Established;
  s.waitFired = true;
  if (s.Pending() > 0) Flush(s);  // what was sent while the handshake ran
  // Now it is as if the socket had just connected: it can send, and may have data.
  if (s.Pending() < WRITE_BEHIND) {
    Post(s, wsock::FD_WRITE, 0);
  } else {
    s.writeWanted = true;
  }
  Refill(s);
  if (s.Buffered() > 0 && s.Registered(wsock::FD_READ) && !s.readPosted) {
    s.readPosted = true;
    Post(s, wsock::FD_READ, 0);
  }
  if (s.mask != 0 && (s.eof || s.readError != 0)) ApplyPeerClose(s, s.readError);
}

std::string ConnectionLost(int error) {
  if (error == wsock::WSAECONNRESET) return "the server reset the connection during the TLS handshake";
  return "the connection failed during the TLS handshake (" + std::to_string(error) + ")";
}

// Runs the handshake as far as the bytes at hand allow.
void Advance(Socket& s) {
  Tls& t = *s.tls;
  for (;;) {
    lib->ERR_clear_error();
    int result = lib->SSL_do_handshake(t.ssl);
    int failure = result == 1 ? SSL_ERROR_NONE : lib->SSL_get_error(t.ssl, result);
    SendCipher(s);
    if (s.writeError != 0) {
      FailTls(s, ConnectionLost(s.writeError));
      return;
    }
    if (result == 1) {
      Established(s);
      return;
    }
    if (failure == SSL_ERROR_WANT_READ && !t.kernelEnded) {
      int error = 0;
      int got = ReadKernel(s, &error);
      if (got >= 0) continue;  // more bytes, or the end for OpenSSL to see
      if (got == -1) return;   // the kernel has nothing yet
      FailTls(s, ConnectionLost(error));
      return;
    }
    long verified = lib->SSL_get_verify_result(t.ssl);
    if (verified != X509_V_OK) {
      FailTls(s, VerifyReason(verified));
    } else if (t.kernelEnded) {
      FailTls(s, "the server closed the connection during the TLS handshake");
    } else {
      FailTls(s, LibraryReason("TLS handshake failed"));
    }
    return;
  }
}

// Once this side has ended its output (shutdown), the stream ends at the server's TCP end, with
// or without its close_notify before it: this side wants nothing more from the server, and
// whether the server took everything is told by how that end comes (in order, or as a reset),
// not by TLS. Bytes after the server's close_notify are dropped.
void AwaitKernelEnd(Socket& s) {
  Tls& t = *s.tls;
  if (t.kernelEnded) {
    s.eof = true;
    return;
  }
  char sink[KERNEL_CHUNK];
  for (;;) {
    ssize_t n = ::recv(s.fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) {
      t.kernelEnded = true;
      if (s.closeError != 0) {
        s.readError = s.closeError;  // after a reset the kernel may report a plain end
      } else {
        s.eof = true;
      }
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) s.readError = FromErrno(errno);
    return;
  }
}

}  // namespace

bool TlsReady(const Socket& s) { return !s.tls || s.tls->phase == Phase::Established; }

bool TlsHandshaking(const Socket& s) { return s.tls && s.tls->phase == Phase::Handshaking; }

uint32_t TlsDesired(const Socket& s) { return EPOLLIN | (s.tlsOwed > 0 ? EPOLLOUT : 0u); }

void TlsOnReady(Socket& s, uint32_t events) {
  if ((events & EPOLLOUT) != 0) SendCipher(s);
  Advance(s);
}

void TlsRefill(Socket& s) {
  Tls& t = *s.tls;
  if (t.phase != Phase::Established) return;
  if (!s.in) s.in = plat::NewChunkBuffer(READ_AHEAD);
  s.inBegin = s.inEnd = 0;
  while (s.inEnd < READ_AHEAD) {
    lib->ERR_clear_error();
    int n = lib->SSL_read(t.ssl, s.in.get() + s.inEnd, static_cast<int>(READ_AHEAD - s.inEnd));
    if (n > 0) {
      s.inEnd += static_cast<size_t>(n);
      continue;
    }
    int failure = lib->SSL_get_error(t.ssl, n);
    if (failure == SSL_ERROR_WANT_READ && !t.kernelEnded) {
      int error = 0;
      int got = ReadKernel(s, &error);
      if (got >= 0) continue;
      if (got == -2) s.readError = error;
      break;
    }
    if (s.sentEnd) {
      AwaitKernelEnd(s);
      break;
    }
    if (failure == SSL_ERROR_ZERO_RETURN) {
      s.eof = true;  // the server's close_notify: the stream is whole
      break;
    }
    // Without close_notify nobody can tell a whole stream from one cut short, so it is not
    // taken for the end; the program may still judge it by a size it knows (bareEnd).
    t.bareEnd = t.kernelEnded && (failure == SSL_ERROR_SYSCALL ||
                                  ERR_GET_REASON(lib->ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
    t.error = t.kernelEnded ? "the server ended the connection without TLS close_notify"
                            : LibraryReason("TLS data could not be read");
    s.readError = wsock::WSAECONNABORTED;
    break;
  }
  SendCipher(s);  // reading may call for an answer (a key update)
}

void TlsFlush(Socket& s) {
  Tls& t = *s.tls;
  for (;;) {
    SendCipher(s);
    if (s.writeError != 0) {
      EmptyWriteBehind(s);
      return;
    }
    if (s.tlsOwed > 0 || t.phase != Phase::Established || t.finished || s.Pending() == 0) return;
    size_t chunk = s.Pending() < RECORD ? s.Pending() : RECORD;
    lib->ERR_clear_error();
    int n = lib->SSL_write(t.ssl, s.out.get() + s.outBegin, static_cast<int>(chunk));
    if (n <= 0) {
      t.error = LibraryReason("TLS data could not be sent");
      s.writeError = wsock::WSAECONNABORTED;
      EmptyWriteBehind(s);
      return;
    }
    s.outBegin += static_cast<size_t>(n);
  }
}

bool TlsFinish(Socket& s) {
  if (!s.tls) return true;
  Tls& t = *s.tls;
  if (t.phase != Phase::Established || t.finished || s.writeError != 0) return true;
  while (s.Pending() > 0) {
    size_t chunk = s.Pending() < RECORD ? s.Pending() : RECORD;
    lib->ERR_clear_error();
    int n = lib->SSL_write(t.ssl, s.out.get() + s.outBegin, static_cast<int>(chunk));
    if (n <= 0) {
      // What cannot be encrypted never reaches the server: no close_notify may follow it.
      t.error = LibraryReason("TLS data could not be sent");
      s.writeError = wsock::WSAECONNABORTED;
      s.outBegin = s.outEnd = 0;
      return false;
    }
    s.outBegin += static_cast<size_t>(n);
  }
  EmptyWriteBehind(s);
  lib->ERR_clear_error();
  lib->SSL_shutdown(t.ssl);  // queues our close_notify; the server's is not waited for
  t.finished = true;
  TakeCipher(s);
  return true;
}

bool TlsWantsDrain(const Socket& s) { return s.tls && s.writeError == 0 && !s.dead; }

bool TlsDrained(Socket& s) {
  if (s.Owed() > 0 && s.writeError == 0) return false;
  if (!s.sentEnd) {
    ::shutdown(s.fd, SHUT_WR);
    s.sentEnd = true;
  }
  char sink[KERNEL_CHUNK];
  for (;;) {
    ssize_t n = ::recv(s.fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }
}

}  // namespace plat::sock

namespace wsock {

using namespace plat::sock;

int ExtStartTls(SOCKET s, const ExtTlsOptions* options) {
  if (!Started()) return Fail(WSANOTINITIALISED);
  Socket* socket = Find(s);
  if (socket == nullptr) return Fail(WSAENOTSOCK);
  if (options == nullptr || options->host == nullptr) return Fail(WSAEINVAL);
  if (socket->state != State::Connected) return Fail(WSAENOTCONN);
  if (socket->tls) return Fail(WSAEINVAL);
  // Clear text that came after the server agreed to TLS was not protected by it, and what
  // the program still has to send in clear must go out first.
  if (socket->Buffered() > 0) return Fail(WSAEINVAL);
  if (socket->Pending() > 0) Flush(*socket);
  if (socket->Pending() > 0 || socket->writeError != 0) return Fail(WSAEINVAL);

  std::shared_ptr<TlsContext> context;
  std::string why;
  // The library is loaded at the first start: a system without it gets a TLS error, and a run
  // that never starts TLS never maps it.
  const TlsLibrary* loaded = LoadTlsLibrary(why);
  if (loaded != nullptr) {
    lib = loaded;
    if (options->resumefrom != 0) {
      Socket* source = Find(options->resumefrom);
      if (source == nullptr || !source->tls || source->tls->phase != Phase::Established) return Fail(WSAEINVAL);
      context = source->tls->context;
    } else {
      context = MakeContext(*options, why);
    }
  }

  auto tls = std::unique_ptr<Tls, TlsDeleter>(new Tls);
  tls->waited = options->wait != FALSE;
  tls->context = context;
  tls->primary = options->resumefrom == 0;
  socket->tls = std::move(tls);
  Tls& t = *socket->tls;
  if (!context) {
    FailTls(*socket, why);
    return Fail(WSAEXT_TLS_FAILED);
  }
  t.ssl = lib->SSL_new(context->ctx);
  t.fromKernel = lib->BIO_new(lib->BIO_s_mem());
  t.toKernel = lib->BIO_new(lib->BIO_s_mem());
  if (t.ssl == nullptr || t.fromKernel == nullptr || t.toKernel == nullptr) {
    lib->BIO_free(t.fromKernel);
    lib->BIO_free(t.toKernel);
    t.fromKernel = t.toKernel = nullptr;
    FailTls(*socket, LibraryReason("TLS cannot be set up"));
    return Fail(WSAEXT_TLS_FAILED);
  }
  lib->SSL_set_bio(t.ssl, t.fromKernel, t.toKernel);
  lib->SSL_set_connect_state(t.ssl);
  lib->SSL_set_ex_data(t.ssl, 0, &t);
  if (context->pin.empty() && !SetExpectedName(t.ssl, options->host)) {
    FailTls(*socket, "the name to check cannot be used");
    return Fail(WSAEXT_TLS_FAILED);
  }
  SetServerName(t.ssl, options->host);
  if (!t.primary && context->latest != nullptr) {
    // A copy each time: OpenSSL marks a TLS 1.3 session spent once a connection has resumed
    // it, yet every data connection of the run resumes the control connection's session.
    SSL_SESSION* resume = lib->SSL_SESSION_dup(context->latest);
    if (resume != nullptr) lib->SSL_set_session(t.ssl, resume);
    lib->SSL_SESSION_free(resume);  // the connection holds its own reference
  }

  // Until the handshake is done the program gets no FD_READ or FD_WRITE.
  socket->writeWanted = false;
  Advance(*socket);
  UpdateWatch(*socket);
  // In the background the outcome is told by the events alone, even when the server was
  // quick enough for the handshake to end inside this call.
  if (!options->wait) return 0;
  int waited = Block([s] {
    const Socket* p = Find(s);
    return p == nullptr || !TlsHandshaking(*p);
  });
  socket = Find(s);
  if (waited != 0) return Fail(waited);
  if (socket == nullptr) return Fail(WSAEINTR);
  if (socket->tls->phase == Phase::Failed) return Fail(WSAEXT_TLS_FAILED);
  return 0;
}

ExtTlsState ExtTlsStatus(SOCKET s) {
  Socket* socket = Find(s);
  if (socket == nullptr || !socket->tls) return EXT_TLS_NONE;
  switch (socket->tls->phase) {
    case Phase::Handshaking:
      return EXT_TLS_HANDSHAKING;
    case Phase::Established:
      return EXT_TLS_ESTABLISHED;
    case Phase::Failed:
      return EXT_TLS_FAILED;
  }
  return EXT_TLS_NONE;
}

void ExtTlsError(SOCKET s, char* text, int size) {
  if (text == nullptr || size <= 0) return;
  text[0] = '\0';
  Socket* socket = Find(s);
  if (socket == nullptr || !socket->tls) return;
  const std::string& why = socket->tls->error;
  size_t length = why.size() < static_cast<size_t>(size - 1) ? why.size() : static_cast<size_t>(size - 1);
  std::memcpy(text, why.data(), length);
  text[length] = '\0';
}

BOOL ExtTlsEndedWithoutCloseNotify(SOCKET s) {
  Socket* socket = Find(s);
  return socket != nullptr && socket->tls && socket->tls->bareEnd ? TRUE : FALSE;
}

BOOL ExtTlsResumed(SOCKET s) {
  Socket* socket = Find(s);
  return socket != nullptr && socket->tls && socket->tls->resumed ? TRUE : FALSE;
}

}  // namespace wsock
