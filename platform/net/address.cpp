// Address records of both families: the caller's records (sockaddr_in, and sockaddr_in6 as
// an extension) against the kernel's, converted field by field since the family numbers
// differ; and addresses as text.
#include "platform/net/internal.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

namespace plat::sock {
namespace {

// Copies the two bytes out instead of reading through the pointer, so the caller's record may have
// any alignment. The caller must have checked that two bytes are there.
uint16_t RecordFamily(const wsock::sockaddr* addr) {
  uint16_t family = 0;
  std::memcpy(&family, addr, sizeof family);
  return family;
}

}  // namespace

// Gives 0 for a family that is neither IPv4 nor IPv6; ReadAddress and ExtAddressLength pass that
// through rather than treat it as an error here.
int RecordLength(int family) {
  if (family == WS_AF_INET) return sizeof(wsock::sockaddr_in);
  if (family == WS_AF_INET6) return sizeof(wsock::sockaddr_in6);
  return 0;
}

int PosixFamily(int family) { return family == WS_AF_INET6 ? AF_INET6 : AF_INET; }

// Ports and addresses are copied without swapping, since both sides keep them in network byte
// order. On false, `out` is left cleared with length 0.
bool ToPosix(const wsock::ext_sockaddr& from, PosixAddress& out) {
  out = PosixAddress{};
  if (from.sa.sa_family == WS_AF_INET) {
    ::sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = from.in4.sin_port;
    to.sin_addr.s_addr = from.in4.sin_addr.s_addr;
    std::memcpy(out.bytes, &to, sizeof to);
    out.length = sizeof to;
    return true;
  }
  if (from.sa.sa_family == WS_AF_INET6) {
    ::sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = from.in6.sin6_port;
    to.sin6_flowinfo = from.in6.sin6_flowinfo;
    std::memcpy(&to.sin6_addr, from.in6.sin6_addr.s6_bytes, 16);
    to.sin6_scope_id = from.in6.sin6_scope_id;
    std::memcpy(out.bytes, &to, sizeof to);
    out.length = sizeof to;
    return true;
  }
  return false;
}

// Goes by the family in the leading bytes and does not consult from.length, so the bytes must
// already hold a complete record of that family. On false, `out` is left zeroed.
bool FromPosix(const PosixAddress& from, wsock::ext_sockaddr& out) {
  out = wsock::ext_sockaddr{};
  sa_family_t family = 0;
  std::memcpy(&family, from.bytes, sizeof family);
  if (family == AF_INET) {
    ::sockaddr_in in{};
    std::memcpy(&in, from.bytes, sizeof in);
    out.in4.sin_family = static_cast<int16_t>(WS_AF_INET);
    out.in4.sin_port = in.sin_port;
    out.in4.sin_addr.s_addr = in.sin_addr.s_addr;
    return true;
  }
  if (family == AF_INET6) {
    ::sockaddr_in6 in{};
    std::memcpy(&in, from.bytes, sizeof in);
    out.in6.sin6_family = static_cast<int16_t>(WS_AF_INET6);
    out.in6.sin6_port = in.sin6_port;
    out.in6.sin6_flowinfo = in.sin6_flowinfo;
    std::memcpy(out.in6.sin6_addr.s6_bytes, &in.sin6_addr, 16);
    out.in6.sin6_scope_id = in.sin6_scope_id;
    return true;
  }
  return false;
}

int ReadAddress(const wsock::sockaddr* addr, int length, int family, PosixAddress& out) {
  // The shorter record first: a 16-byte IPv4 record is enough to learn that it is one.
  if (addr == nullptr || length < static_cast<int>(sizeof(wsock::sockaddr_in))) return wsock::WSAEFAULT;
  // The family is judged before the full length: a 16-byte IPv4 record given to an IPv6 socket is
  // the wrong family, while an IPv6 record with length 20 passes here and fails the next check as
  // too short.
  if (RecordFamily(addr) != family) return wsock::WSAEAFNOSUPPORT;
  if (length < RecordLength(family)) return wsock::WSAEFAULT;
  wsock::ext_sockaddr record{};
  // Bytes the caller passes beyond the record are ignored. For a family RecordLength does not
  // know, nothing is copied and ToPosix refuses the zeroed record.
  std::memcpy(&record, addr, static_cast<size_t>(RecordLength(family)));
  return ToPosix(record, out) ? 0 : wsock::WSAEAFNOSUPPORT;
}

// `length` is the room on entry and the size written on success. Conversion comes first because
// the size needed depends on the family; on failure neither the record nor `length` is touched.
int WriteAddress(const PosixAddress& from, wsock::sockaddr* addr, int* length) {
  wsock::ext_sockaddr out{};
  if (!FromPosix(from, out)) return wsock::WSAEAFNOSUPPORT;
  int needed = RecordLength(out.sa.sa_family);
  if (addr == nullptr || length == nullptr || *length < needed) return wsock::WSAEFAULT;
  std::memcpy(addr, &out, static_cast<size_t>(needed));
  *length = needed;
  return 0;
}

// Anything that is not IPv4 is compared as IPv6, so the family must be set beforehand.
bool IsAnyAddress(const wsock::ext_sockaddr& address) {
  if (address.sa.sa_family == WS_AF_INET) return address.in4.sin_addr.s_addr == WS_INADDR_ANY;
  static const unsigned char zero[16] = {};
  return std::memcmp(address.in6.sin6_addr.s6_bytes, zero, 16) == 0;
}

}  // namespace plat::sock

namespace wsock {

using namespace plat::sock;

int ExtAddressLength(const ext_sockaddr& address) { return RecordLength(address.sa.sa_family); }

uint16_t ExtAddressPort(const ext_sockaddr& address) {
  if (address.sa.sa_family == WS_AF_INET6) return ntohs(address.in6.sin6_port);
  return ntohs(address.in4.sin_port);
}

// The family selects the field written, so it must be set before the port.
void ExtSetAddressPort(ext_sockaddr& address, uint16_t hostOrderPort) {
  if (address.sa.sa_family == WS_AF_INET6) {
    address.in6.sin6_port = htons(hostOrderPort);
  } else {
    address.in4.sin_port = htons(hostOrderPort);
  }
}

// Ports are not compared. An IPv4 address never equals its IPv6-mapped form, because the families
// differ.
BOOL ExtSameHost(const ext_sockaddr& a, const ext_sockaddr& b) {
  if (a.sa.sa_family != b.sa.sa_family) return FALSE;
  if (a.sa.sa_family == WS_AF_INET) return a.in4.sin_addr.s_addr == b.in4.sin_addr.s_addr ? TRUE : FALSE;
  if (a.sa.sa_family != WS_AF_INET6) return FALSE;
  if (std::memcmp(a.in6.sin6_addr.s6_bytes, b.in6.sin6_addr.s6_bytes, 16) != 0) return FALSE;
  // fe80::1 on one interface is another host than fe80::1 on the next.
  bool linkLocal = a.in6.sin6_addr.s6_bytes[0] == 0xfe && (a.in6.sin6_addr.s6_bytes[1] & 0xc0) == 0x80;
  // The bytes are equal by now, so testing `a` for fe80::/10 covers `b` too. The mask keeps the
  // top two bits of the second byte: 0xbf gives 0x80 and is link-local, 0xc0 is not. Other
  // addresses match whatever their scopes.
  return !linkLocal || a.in6.sin6_scope_id == b.in6.sin6_scope_id ? TRUE : FALSE;
}

int ExtAddressText(const ext_sockaddr& address, char* text, int size) {
  if (text == nullptr || size <= 0) return Fail(WSAEFAULT);
  char buffer[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
  if (address.sa.sa_family == WS_AF_INET) {
    ::inet_ntop(AF_INET, &address.in4.sin_addr.s_addr, buffer, sizeof buffer);
  } else if (address.sa.sa_family == WS_AF_INET6) {
    ::inet_ntop(AF_INET6, address.in6.sin6_addr.s6_bytes, buffer, sizeof buffer);
    if (address.in6.sin6_scope_id != 0) {
      char name[IF_NAMESIZE] = {};
      size_t used = std::strlen(buffer);
      if (::if_indextoname(address.in6.sin6_scope_id, name) != nullptr) {
        std::snprintf(buffer + used, sizeof buffer - used, "%%%s", name);
      } else {
        // Without a name for the interface index, the scope is written as a number, as in
        // fe80::1%3.
        std::snprintf(buffer + used, sizeof buffer - used, "%%%u", address.in6.sin6_scope_id);
      }
    }
  } else {
    text[0] = '\0';
    return Fail(WSAEAFNOSUPPORT);
  }
  size_t length = std::strlen(buffer);
  if (length + 1 > static_cast<size_t>(size)) {
    text[0] = '\0';
    return Fail(WSAEFAULT);
  }
  std::memcpy(text, buffer, length + 1);
  return 0;
}

// Past the null check the record is cleared, so a failed parse leaves it zeroed, and a successful
// one leaves the port 0 for the caller to set.
int ExtParseAddress(const char* text, ext_sockaddr* address) {
  if (text == nullptr || address == nullptr) return Fail(WSAEFAULT);
  *address = ext_sockaddr{};
  in_addr four{};
  if (::inet_pton(AF_INET, text, &four) == 1) {
    address->in4.sin_family = static_cast<int16_t>(WS_AF_INET);
    address->in4.sin_addr.s_addr = four.s_addr;
    return 0;
  }
  // IPv6 text, with a scope for link-local addresses; numeric only, so nothing is looked up.
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* list = nullptr;
  // The colon test comes first, so a host name such as "localhost" fails without reaching the
  // resolver. `list` is examined only after the call succeeded.
  if (std::strchr(text, ':') == nullptr || ::getaddrinfo(text, nullptr, &hints, &list) != 0 || list == nullptr) {
    return Fail(WSAEINVAL);
  }
  PosixAddress posix;
  // The address belongs to the resolver's list, so it must be copied before the list is freed.
  std::memcpy(posix.bytes, list->ai_addr, list->ai_addrlen);
  posix.length = list->ai_addrlen;
  ::freeaddrinfo(list);
  if (!FromPosix(posix, *address)) return Fail(WSAEINVAL);
  return 0;
}

}  // namespace wsock
