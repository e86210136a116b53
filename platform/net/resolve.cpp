// Names: the blocking host name look-ups, of IPv4 addresses (gethostbyname) and of every
// address (an extension), through the resolver (getaddrinfo unless a test put another in its
// place) on a helper thread while the program's messages keep flowing; dotted-address
// parsing.
#include "platform/net/internal.h"
#include "platform/net/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace plat::sock {
namespace {

constexpr int MAX_ADDRESSES = 16;
constexpr size_t MAX_NAME = 255;

// What the look-up thread and the waiting call share. A cancelled call walks away from it;
// whichever side lets go last closes the descriptor, so the thread never writes to a
// descriptor number that has been reused.
struct Lookup {
  std::string name;
  WantedFamilies wanted = WantedFamilies::V4Only;
  std::shared_ptr<Resolver> resolver;  // the one in place when the look-up started
  int wakeFd = -1;
  std::atomic<bool> done{false};
  Resolution answer;

  ~Lookup() {
    if (wakeFd >= 0) ::close(wakeFd);
  }
};

class WakeWatcher : public FdWatcher {
 public:
  explicit WakeWatcher(int fd) : fd_(fd) {}
  void OnReady(uint32_t) override {
    uint64_t count = 0;
    ssize_t n = ::read(fd_, &count, sizeof count);
    (void)n;  // only the wake-up matters
  }

 private:
  int fd_;
};

void RunLookup(const std::shared_ptr<Lookup>& lookup) {
  lookup->answer = lookup->resolver->Resolve(lookup->name, lookup->wanted);
  lookup->done.store(true);
  uint64_t one = 1;
  ssize_t n = ::write(lookup->wakeFd, &one, sizeof one);
  (void)n;  // the waiting side also checks `done`
}

// The IPv4 addresses of an answer, each once, in the resolver's order.
std::vector<uint32_t> V4Addresses(const Resolution& answer) {
  std::vector<uint32_t> out;
  for (const ResolvedAddress& a : answer.addresses) {
    if (a.family != ResolvedAddress::Family::V4) continue;
    uint32_t address = 0;
    std::memcpy(&address, a.bytes, sizeof address);
    bool seen = false;
    for (uint32_t known : out) seen = seen || known == address;
    if (!seen && out.size() < MAX_ADDRESSES) out.push_back(address);
  }
  return out;
}

class GetaddrinfoResolver : public Resolver {
 public:
  Resolution Resolve(const std::string& name, WantedFamilies wanted) override {
    Resolution answer;
    addrinfo hints{};
    hints.ai_family = wanted == WantedFamilies::V4Only ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
      answer.error = FromResolver(rc);
      return answer;
    }
    if (list != nullptr && list->ai_canonname != nullptr) answer.canonical = list->ai_canonname;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
      if (a->ai_addr == nullptr) continue;
      ResolvedAddress address;
      if (a->ai_family == AF_INET) {
        const auto* in = reinterpret_cast<const ::sockaddr_in*>(a->ai_addr);
        std::memcpy(address.bytes, &in->sin_addr, 4);
      } else if (a->ai_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const ::sockaddr_in6*>(a->ai_addr);
        address.family = ResolvedAddress::Family::V6;
        std::memcpy(address.bytes, &in6->sin6_addr, 16);
      } else {
        continue;
      }
      answer.addresses.push_back(address);
    }
    ::freeaddrinfo(list);
    return answer;
  }
};

std::shared_ptr<Resolver>& CurrentResolver() {
  static std::shared_ptr<Resolver> current = SystemResolver();
  return current;
}

// The one entry handed out, valid until the next call.
struct HostEntry {
  char name[MAX_NAME + 1] = {};
  char* aliases[1] = {nullptr};
  uint32_t addresses[MAX_ADDRESSES] = {};
  char* list[MAX_ADDRESSES + 1] = {};
  wsock::hostent host{};
};

HostEntry entry;

wsock::hostent* Fill(const std::string& name, const std::vector<uint32_t>& addresses) {
  entry = HostEntry{};
  size_t length = name.size() < MAX_NAME ? name.size() : MAX_NAME;
  std::memcpy(entry.name, name.data(), length);
  size_t count = addresses.size() < MAX_ADDRESSES ? addresses.size() : MAX_ADDRESSES;
  for (size_t i = 0; i < count; ++i) {
    entry.addresses[i] = addresses[i];
    entry.list[i] = reinterpret_cast<char*>(&entry.addresses[i]);
  }
  entry.host.h_name = entry.name;
  entry.host.h_aliases = entry.aliases;
  entry.host.h_addrtype = static_cast<int16_t>(WS_AF_INET);
  entry.host.h_length = 4;
  entry.host.h_addr_list = entry.list;
  return &entry.host;
}

// Runs the look-up on a helper thread and pumps messages until it is done. nullptr with the
// error set when it fails or the call is cancelled.
std::shared_ptr<Lookup> LookUp(const char* name, WantedFamilies wanted) {
  auto lookup = std::make_shared<Lookup>();
  lookup->name = name;
  lookup->wanted = wanted;
  lookup->resolver = GetResolver();
  lookup->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (lookup->wakeFd < 0) {
    SetError(FromErrno(errno));
    return nullptr;
  }
  try {
    std::thread([lookup] { RunLookup(lookup); }).detach();
  } catch (const std::system_error&) {
    SetError(wsock::WSAENOBUFS);
    return nullptr;
  }
  WakeWatcher watcher(lookup->wakeFd);
  WatchFd(lookup->wakeFd, EPOLLIN, &watcher);
  int result = Block([&lookup] { return lookup->done.load(); });
  UnwatchFd(lookup->wakeFd);
  if (result != 0) {
    SetError(result);
    return nullptr;  // a late answer of the thread is dropped with its shared record
  }
  if (lookup->answer.error != 0) {
    SetError(lookup->answer.error);
    return nullptr;
  }
  return lookup;
}

wsock::hostent* ResolveBlocking(const char* name) {
  std::shared_ptr<Lookup> lookup = LookUp(name, WantedFamilies::V4Only);
  if (!lookup) return nullptr;
  const Resolution& answer = lookup->answer;
  std::vector<uint32_t> addresses = V4Addresses(answer);
  if (addresses.empty()) {
    SetError(wsock::WSANO_DATA);
    return nullptr;
  }
  return Fill(answer.canonical.empty() ? lookup->name : answer.canonical, addresses);
}

// The addresses of an answer as address records of either family, each once, in the
// resolver's order.
std::vector<wsock::ext_sockaddr> AllAddresses(const Resolution& answer) {
  std::vector<wsock::ext_sockaddr> out;
  for (const ResolvedAddress& a : answer.addresses) {
    wsock::ext_sockaddr record{};
    if (a.family == ResolvedAddress::Family::V4) {
      record.in4.sin_family = static_cast<int16_t>(WS_AF_INET);
      std::memcpy(&record.in4.sin_addr.s_addr, a.bytes, 4);
    } else {
      record.in6.sin6_family = static_cast<int16_t>(WS_AF_INET6);
      std::memcpy(record.in6.sin6_addr.s6_bytes, a.bytes, 16);
    }
    bool seen = false;
    for (const wsock::ext_sockaddr& known : out) seen = seen || wsock::ExtSameHost(known, record);
    if (!seen && out.size() < static_cast<size_t>(wsock::EXT_MAX_ADDRESSES)) out.push_back(record);
  }
  return out;
}

// The checks a look-up makes before it asks anyone: 0, or the error to report.
int CanLookUp(const char* name) {
  if (!Started()) return wsock::WSANOTINITIALISED;
  if (wsock::WSAIsBlocking()) return wsock::WSAEINPROGRESS;
  if (name == nullptr || *name == '\0' || std::strlen(name) > MAX_NAME) return wsock::WSAHOST_NOT_FOUND;
  return 0;
}

// Classic dotted notation: one to four parts, each decimal, octal (leading 0) or hex (0x);
// the last part fills the remaining bytes ("127.1" is 127.0.0.1). Nothing may follow.
bool ParseDotted(const char* text, uint32_t& hostOrder) {
  uint32_t parts[4] = {};
  int count = 0;
  const char* p = text;
  for (;;) {
    if (count == 4) return false;
    uint64_t value = 0;
    int base = 10;
    if (*p == '0' && (p[1] == 'x' || p[1] == 'X')) {
      base = 16;
      p += 2;
    } else if (*p == '0' && p[1] >= '0' && p[1] <= '9') {
      base = 8;
      ++p;
    }
    const char* digits = p;
    for (;; ++p) {
      int d;
      if (*p >= '0' && *p <= '9') {
        d = *p - '0';
      } else if (base == 16 && *p >= 'a' && *p <= 'f') {
        d = *p - 'a' + 10;
      } else if (base == 16 && *p >= 'A' && *p <= 'F') {
        d = *p - 'A' + 10;
      } else {
        break;
      }
      if (d >= base) return false;
      value = value * base + d;
      if (value > 0xFFFFFFFFu) return false;
    }
    if (p == digits) return false;
    parts[count++] = static_cast<uint32_t>(value);
    if (*p == '\0') break;
    if (*p != '.') return false;
    ++p;
  }
  uint32_t result = 0;
  for (int i = 0; i < count - 1; ++i) {
    if (parts[i] > 0xFF) return false;
    result |= parts[i] << (24 - 8 * i);
  }
  uint32_t last = parts[count - 1];
  uint32_t limit = count == 1 ? 0xFFFFFFFFu : (0xFFFFFFFFu >> (8 * (count - 1)));
  if (last > limit) return false;
  hostOrder = result | last;
  return true;
}

}  // namespace
}  // namespace plat::sock

namespace plat {

std::shared_ptr<Resolver> SystemResolver() {
  static auto system = std::make_shared<sock::GetaddrinfoResolver>();
  return system;
}

std::shared_ptr<Resolver> SetResolver(std::shared_ptr<Resolver> resolver) {
  std::shared_ptr<Resolver> previous = sock::CurrentResolver();
  sock::CurrentResolver() = resolver != nullptr ? std::move(resolver) : SystemResolver();
  return previous;
}

std::shared_ptr<Resolver> GetResolver() { return sock::CurrentResolver(); }

}  // namespace plat

namespace wsock {

hostent* gethostbyname(const char* name) {
  using namespace plat::sock;
  int refused = CanLookUp(name);
  if (refused != 0) {
    SetError(refused);
    return nullptr;
  }
  uint32_t hostOrder = 0;
  if (ParseDotted(name, hostOrder)) return Fill(name, {::htonl(hostOrder)});
  return ResolveBlocking(name);
}

int ExtResolveAll(const char* name, ext_sockaddr* addresses, int capacity) {
  using namespace plat::sock;
  int refused = CanLookUp(name);
  if (refused != 0) return Fail(refused);
  if (addresses == nullptr || capacity < 1) return Fail(WSAEFAULT);
  // A numeric address is its own answer, and needs no resolver.
  ext_sockaddr numeric{};
  if (ExtParseAddress(name, &numeric) == 0) {
    addresses[0] = numeric;
    return 1;
  }
  std::shared_ptr<Lookup> lookup = LookUp(name, plat::WantedFamilies::Any);
  if (!lookup) return SOCKET_ERROR;
  std::vector<ext_sockaddr> all = AllAddresses(lookup->answer);
  if (all.empty()) return Fail(WSANO_DATA);
  int count = 0;
  for (const ext_sockaddr& address : all) {
    if (count == capacity) break;
    addresses[count++] = address;
  }
  return count;
}

uint32_t inet_addr(const char* text) {
  uint32_t hostOrder = 0;
  if (text == nullptr || !plat::sock::ParseDotted(text, hostOrder)) return plat::sock::WS_INADDR_NONE;
  return ::htonl(hostOrder);
}

}  // namespace wsock
