// Extensions of this socket layer beyond Windows Sockets 1.1, each named as such: IPv6
// address records, a name look-up that returns every address, address text, and TLS started
// on a connected socket. A program that uses none of them sees the 1.1 surface unchanged.
//
// IPv6 sockets use the 1.1 calls themselves: socket(AF_INET6, ...), bind, connect, accept,
// getsockname and getpeername take and give a sockaddr_in6 (28 bytes) for them, as later
// versions of Windows Sockets do. A buffer too small for the socket's family fails with
// WSAEFAULT.
#pragma once

#include "platform/net/winsock.h"

namespace wsock {

// ---- IPv6 addresses (extension) ---------------------------------------------------------

constexpr int AF_INET6 = 23;  // the value Windows gives it

struct in6_addr {
  uint8_t s6_bytes[16];  // network byte order (not s6_addr: POSIX makes that a macro)
};
struct sockaddr_in6 {
  int16_t sin6_family;  // AF_INET6
  uint16_t sin6_port;   // network byte order
  uint32_t sin6_flowinfo;
  in6_addr sin6_addr;
  uint32_t sin6_scope_id;  // the interface of a link-local address; 0 otherwise
};
static_assert(sizeof(sockaddr_in6) == 28);

// An address of either family, for code that meets both: `sa.sa_family` tells which member
// holds it. Its size is what a call that may return either family needs.
union ext_sockaddr {
  sockaddr sa;
  sockaddr_in in4;
  sockaddr_in6 in6;
};

// The length of the record the address's family uses: 16, 28, or 0 for an unknown family.
int ExtAddressLength(const ext_sockaddr& address);
// The port of either family, in host order.
uint16_t ExtAddressPort(const ext_sockaddr& address);
void ExtSetAddressPort(ext_sockaddr& address, uint16_t hostOrderPort);
// Same family and address (the port is not compared; nor is the scope of a global address).
BOOL ExtSameHost(const ext_sockaddr& a, const ext_sockaddr& b);

// ---- Address text (extension) -----------------------------------------------------------

// The usual text form of the address, without port: "192.0.2.7", "2001:db8::1",
// "fe80::1%eth0". 0, or SOCKET_ERROR with WSAEFAULT when it does not fit `size`, or
// WSAEAFNOSUPPORT for an unknown family.
int ExtAddressText(const ext_sockaddr& address, char* text, int size);
// A numeric address, without port and without any look-up: the strict four-part dotted
// form of IPv4, or IPv6 text (with an optional %scope). 0, or SOCKET_ERROR with WSAEINVAL.
int ExtParseAddress(const char* text, ext_sockaddr* address);

// ---- Name look-up (extension) -----------------------------------------------------------

constexpr int EXT_MAX_ADDRESSES = 16;

// Every address of `name`, of both families, in the order the system prefers them, with
// port 0 and without duplicates; at most `capacity` (and at most EXT_MAX_ADDRESSES). A
// numeric address is its own single result. Blocks like gethostbyname: the program's
// messages keep being dispatched, and WSACancelBlockingCall ends it with WSAEINTR. Returns
// the count, or SOCKET_ERROR with the same codes as gethostbyname.
int ExtResolveAll(const char* name, ext_sockaddr* addresses, int capacity);

// ---- Delivery (extension) ---------------------------------------------------------------

// What the peer's system has acknowledged of a connection's output, as TCP tells it. A reset
// leaves it as it stood, so it still answers then (until closesocket).
struct ExtDelivery {
  uint64_t sent;     // the bytes send took
  uint64_t reached;  // at most this many of them have reached the peer's system; over TLS the
                     // encrypted stream is what is acknowledged, so the bound is looser there
  BOOL whole;        // every one of them has been acknowledged
};
// 0, or SOCKET_ERROR with WSAENOTCONN, WSAEFAULT or the system's error.
int ExtSendDelivery(SOCKET s, ExtDelivery* delivery);

// ---- Secrets (extension) ----------------------------------------------------------------

// From now on the layer keeps no copy of what is sent on this socket once the kernel (or TLS)
// has taken it: its write-behind buffer is wiped as it empties, and when the socket goes. For
// a connection that carries a password; an upload's data need not pay for the wipe. 0, or
// SOCKET_ERROR with WSAENOTSOCK (or WSANOTINITIALISED).
int ExtForgetSent(SOCKET s);

// ---- Replies acknowledged at once (extension) ---------------------------------------------

// From now on what is read on this socket is acknowledged to the peer as soon as it has been
// read, not when the system's delayed acknowledgement falls due (up to 40 ms later): a server
// that holds back a small write until its last one is acknowledged (Nagle's rule) sends a
// reply that follows another ("150 ...", then "226 ...") at once. For a connection of
// requests and replies; a transfer's data need not pay for it. 0, or SOCKET_ERROR with
// WSAENOTSOCK (or WSANOTINITIALISED).
int ExtAcknowledgeAtOnce(SOCKET s);
// ---- Keepalive (extension) --------------------------------------------------------------

// TCP keepalive: once the connection has carried nothing for idleSeconds, the system sends a
// probe every intervalSeconds, and after `probes` unanswered ones gives the connection up
// (FD_CLOSE, then recv and send fail with WSAETIMEDOUT). A probe carries no data, so the peer's
// program never sees one; a NAT box or a firewall sees traffic, and keeps the connection. 0, or
// SOCKET_ERROR with WSAENOTSOCK, WSAEINVAL (a time or count below 1) or the system's error.
int ExtKeepAlive(SOCKET s, int idleSeconds, int intervalSeconds, int probes);

// ---- TLS (extension) --------------------------------------------------------------------

// Set by ExtStartTls when the handshake or the check of the server's certificate failed;
// ExtTlsError tells why.
constexpr int WSAEXT_TLS_FAILED = 11050;

struct ExtTlsOptions {
  // The name the server's certificate must carry: a host name, or an address in text form
  // (checked against the certificate's IP addresses). Also sent as the server name (SNI)
  // when it is a name.
  const char* host;
  // A PEM file of further trusted CAs, besides the system's trust store; nullptr or "" for none.
  const char* cafile;
  // "SHA256:" and 64 hex digits (colons between byte pairs allowed): the server's certificate
  // must have this digest, which replaces the check against CAs and the name. nullptr or ""
  // for the usual check.
  const char* fingerprint;
  // A socket with TLS established whose session this one resumes (a data connection resumes
  // the control connection's), sharing its trust settings; 0 for none. When set, cafile and
  // fingerprint are taken from it and the ones given here are ignored.
  SOCKET resumefrom;
  // TRUE: returns only when the handshake and the check are done (the program's messages
  // keep being dispatched, as in connect). FALSE: returns at once; on a socket registered
  // with WSAAsyncSelect the handshake goes on in the background.
  BOOL wait;
};

// Starts TLS as the client on a connected socket: from then on recv and send carry plaintext,
// and the socket's events keep their meaning. FD_READ and FD_WRITE come only once the
// handshake is done and the certificate has passed (FD_WRITE is posted then, as for a
// socket that has just connected); a failed handshake or check posts FD_CLOSE with
// WSAEXT_TLS_FAILED, and later recv and send fail with it (a waiting call reports a failure
// by its result instead, and posts no FD_CLOSE). In the background, call it before
// WSAAsyncSelect, so that no FD_WRITE of the clear connection is posted first.
// closesocket sends the TLS close_notify before the TCP close (not after SO_LINGER 0). A
// stream that ends without the server's close_notify fails recv with WSAECONNABORTED, so a
// cut-short download never looks whole.
//
// Returns 0 (wait FALSE: started, and the events tell the outcome even when the handshake
// ended inside the call; wait TRUE: established and checked), or SOCKET_ERROR with
// WSAENOTCONN, WSAEINVAL (TLS already on, clear text already received and unread, bad
// arguments), WSAEINTR (cancelled), WSAEXT_TLS_FAILED (failed, or could not start: a CA
// file that cannot be read, a fingerprint that is not one).
int ExtStartTls(SOCKET s, const ExtTlsOptions* options);

enum ExtTlsState {
  EXT_TLS_NONE = 0,         // no TLS on this socket
  EXT_TLS_HANDSHAKING = 1,  // started, not yet done
  EXT_TLS_ESTABLISHED = 2,  // done and checked
  EXT_TLS_FAILED = 3,       // the handshake or the check failed (see ExtTlsError)
};
ExtTlsState ExtTlsStatus(SOCKET s);
// Why TLS failed on this socket, or why its stream ended badly, as a short text for a box
// ("certificate has expired", "name does not match", "unknown CA", "the server ended the
// connection without TLS close_notify", ...); "" when nothing went wrong. Always terminated.
void ExtTlsError(SOCKET s, char* text, int size);
// Whether the socket's TLS session was resumed from the one named by resumefrom.
BOOL ExtTlsResumed(SOCKET s);
// Whether the server's stream ended at an orderly TCP close (no reset) without its
// close_notify, every whole record before it decrypted and checked: recv then fails with
// WSAECONNABORTED. What came may still be all there was; a program that knows how much to
// expect can tell (servers such as IIS end their data connections so). FALSE for any other end.
// Leaves the last error as it was.
BOOL ExtTlsEndedWithoutCloseNotify(SOCKET s);

}  // namespace wsock
