// The socket layer's name look-up seam: what turns a host name into addresses. The system's
// resolver serves by default; tests put one of their own in its place (as they replace the
// pump's clock), so that a name that must not resolve fails without a query leaving the
// machine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

// One address a name resolved to, in network byte order.
struct ResolvedAddress {
  enum class Family { V4, V6 };
  Family family = Family::V4;
  uint8_t bytes[16] = {};  // the first 4 for V4

  static ResolvedAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    ResolvedAddress r;
    r.bytes[0] = a;
    r.bytes[1] = b;
    r.bytes[2] = c;
    r.bytes[3] = d;
    return r;
  }
};

// Which addresses the caller can use.
enum class WantedFamilies { V4Only, Any };

struct Resolution {
  int error = 0;          // 0, or the Windows Sockets code of the failure (WSAHOST_NOT_FOUND, ...)
  std::string canonical;  // the name's canonical form; empty: the name as asked
  std::vector<ResolvedAddress> addresses;  // in the resolver's order of preference
};

class Resolver {
 public:
  virtual ~Resolver() = default;
  // Called on a helper thread, one call per look-up, possibly several at once; it may block.
  // The program's messages keep flowing while it runs, and a cancelled look-up's answer is
  // dropped.
  virtual Resolution Resolve(const std::string& name, WantedFamilies wanted) = 0;
};

// getaddrinfo, which reads /etc/hosts and asks the machine's name servers.
std::shared_ptr<Resolver> SystemResolver();
// Replaces the resolver for look-ups started from now on; nullptr brings the system's back.
// A look-up in flight keeps the resolver it started with. Returns the one replaced.
std::shared_ptr<Resolver> SetResolver(std::shared_ptr<Resolver> resolver);
std::shared_ptr<Resolver> GetResolver();

}  // namespace plat
