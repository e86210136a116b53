// The socket layer's plain calls: start-up and clean-up, error numbers, handles, addresses,
// name look-up, and connect outcomes.
#include "tests/platform/winsock_fixture.h"
#include "tests/tools/fake_names.h"
#include "tests/tools/keepalive_probe.h"

namespace socktest {
namespace {

using Basics = SocketTest;

TEST(WinsockStartup, VersionsDescriptionAndCallsBeforeStart) {
  plat::ResetForTests();
  // Before start-up every call fails with WSANOTINITIALISED.
  EXPECT_EQ(wsock::socket(AF_INET, wsock::SOCK_STREAM, 6), wsock::INVALID_SOCKET);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSANOTINITIALISED);
  EXPECT_EQ(wsock::closesocket(1), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), 10093);
  EXPECT_EQ(wsock::gethostbyname("localhost"), nullptr);
  EXPECT_EQ(wsock::WSAGetLastError(), 10093);
  EXPECT_EQ(wsock::WSACleanup(), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), 10093);

  wsock::WSADATA data{};
  EXPECT_EQ(wsock::WSAStartup(0x0001, &data), wsock::WSAVERNOTSUPPORTED);  // 1.0
  EXPECT_EQ(wsock::WSAStartup(0x0000, &data), wsock::WSAVERNOTSUPPORTED);
  EXPECT_EQ(wsock::WSACleanup(), wsock::SOCKET_ERROR);  // a refused start-up starts nothing

  ASSERT_EQ(wsock::WSAStartup(0x0101, &data), 0);
  EXPECT_EQ(data.wVersion, 0x0101);
  EXPECT_EQ(data.wHighVersion, 0x0101);
  EXPECT_STREQ(data.szDescription, "KAVRO Sockets 1.1 over Linux");
  EXPECT_STREQ(data.szSystemStatus, "Running");
  EXPECT_EQ(wsock::WSACleanup(), 0);
  // The program's clean-up may run twice in a run: the second one is refused harmlessly.
  EXPECT_EQ(wsock::WSACleanup(), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSANOTINITIALISED);

  // A later version is answered with the one we have.
  ASSERT_EQ(wsock::WSAStartup(0x0202, &data), 0);
  EXPECT_EQ(data.wVersion, 0x0101);
  EXPECT_EQ(wsock::WSACleanup(), 0);
  wsock::WSASetLastError(1234);
  EXPECT_EQ(wsock::WSAGetLastError(), 1234);
  plat::ResetForTests();
}

TEST_F(Basics, ClosingNothingOrTwiceIsAHarmlessNotASocket) {
  // The program's clean-up closes whatever its fields hold: 0 before any socket was made, or
  // a socket it has closed already.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(wsock::closesocket(0), wsock::SOCKET_ERROR);
    EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAENOTSOCK);
  }
  EXPECT_EQ(wsock::closesocket(987654), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAENOTSOCK);

  wsock::SOCKET a = wsock::socket(AF_INET, wsock::SOCK_STREAM, 0);
  wsock::SOCKET b = wsock::socket(AF_INET, wsock::SOCK_STREAM, 6);
  ASSERT_NE(a, wsock::INVALID_SOCKET);
  ASSERT_NE(b, wsock::INVALID_SOCKET);
  EXPECT_GT(b, a);  // handles grow
  EXPECT_EQ(wsock::closesocket(a), 0);
  EXPECT_EQ(wsock::closesocket(a), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAENOTSOCK);
  wsock::SOCKET c = wsock::socket(AF_INET, wsock::SOCK_STREAM, 0);
  EXPECT_NE(c, a);  // never reused
  EXPECT_EQ(wsock::send(a, "x", 1, 0), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAENOTSOCK);
  // b still works after the failures around it.
  EXPECT_EQ(wsock::closesocket(b), 0);
}

TEST_F(Basics, RefusedArgumentsGetTheirCodes) {
  EXPECT_EQ(wsock::socket(10, wsock::SOCK_STREAM, 0), wsock::INVALID_SOCKET);  // not IPv4
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAEAFNOSUPPORT);
  EXPECT_EQ(wsock::socket(AF_INET, 2, 0), wsock::INVALID_SOCKET);  // datagrams
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAESOCKTNOSUPPORT);
  EXPECT_EQ(wsock::socket(AF_INET, wsock::SOCK_STREAM, 17), wsock::INVALID_SOCKET);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAEPROTONOSUPPORT);

  wsock::SOCKET s = wsock::socket(AF_INET, wsock::SOCK_STREAM, 0);
  wsock::sockaddr_in a = Loopback(0);
  EXPECT_EQ(wsock::bind(s, AsAddr(a), 8), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAEFAULT);
  EXPECT_EQ(wsock::listen(s, 1), wsock::SOCKET_ERROR);  // not bound yet
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAEINVAL);
  char byte;
  EXPECT_EQ(wsock::recv(s, &byte, 1, 0), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAENOTCONN);
  EXPECT_EQ(wsock::accept(s, nullptr, nullptr), wsock::INVALID_SOCKET);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAEINVAL);
  int len = sizeof a;
  EXPECT_EQ(wsock::getpeername(s, reinterpret_cast<wsock::sockaddr*>(&a), &len), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAENOTCONN);
}

TEST_F(Basics, InetAddrTakesDottedTextOnly) {
  struct Case {
    const char* text;
    uint32_t hostOrder;
  };
  const Case cases[] = {
      {"127.0.0.1", 0x7F000001},    {"10.1.2.3", 0x0A010203},     {"0.0.0.0", 0},
      {"255.255.255.254", 0xFFFFFFFE}, {"127.1", 0x7F000001},     {"0x7f.0.0.1", 0x7F000001},
      {"", 0xFFFFFFFF},             {"1.2.3.256", 0xFFFFFFFF},    {"1.2.3.4.5", 0xFFFFFFFF},
      {"1.2.3.", 0xFFFFFFFF},       {" 1.2.3.4", 0xFFFFFFFF},     {"1.2.3.4 ", 0xFFFFFFFF},
      {"server", 0xFFFFFFFF},       {"1.2.3.4:21", 0xFFFFFFFF},   {"08.1.1.1", 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WsNtohl(wsock::inet_addr(c.text)), c.hostOrder) << '"' << c.text << '"';
  }
  EXPECT_EQ(wsock::inet_addr(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(WsHtons(0x1234), htons(0x1234));
  EXPECT_EQ(WsNtohs(WsHtons(21)), 21);
  EXPECT_EQ(WsHtonl(0x01020304), htonl(0x01020304));
}

// "localhost" comes from the hosts file, so the system's resolver asks no name server for it.
TEST_F(Basics, GethostbynameResolvesLocalhostAndDottedAddresses) {
  wsock::hostent* h = wsock::gethostbyname("localhost");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->h_length, 4);
  EXPECT_EQ(h->h_addrtype, AF_INET);
  ASSERT_NE(h->h_addr_list[0], nullptr);
  uint32_t first;
  std::memcpy(&first, h->h_addr_list[0], 4);
  EXPECT_EQ(WsNtohl(first) >> 24, 127u);

  ftptest::FakeNames names;  // a dotted address never reaches the resolver
  h = wsock::gethostbyname("10.1.2.3");
  ASSERT_NE(h, nullptr);
  std::memcpy(&first, h->h_addr_list[0], 4);
  EXPECT_EQ(first, wsock::inet_addr("10.1.2.3"));
  EXPECT_EQ(h->h_addr_list[1], nullptr);
  EXPECT_TRUE(names.Asked().empty());
}

// What the resolver answers becomes the entry: its order, its canonical name, its failures.
TEST_F(Basics, GethostbynameTurnsTheResolversAnswerIntoTheEntry) {
  using plat::ResolvedAddress;
  ftptest::FakeNames names;
  ResolvedAddress v6;
  v6.family = ResolvedAddress::Family::V6;
  v6.bytes[15] = 1;
  plat::Resolution several;
  several.canonical = "ftp.example.test";
  several.addresses = {ResolvedAddress::V4(127, 0, 0, 2), v6, ResolvedAddress::V4(127, 0, 0, 3),
                       ResolvedAddress::V4(127, 0, 0, 2)};
  names.Add("ftp", several);
  names.Add("only-v6", std::vector<ResolvedAddress>{v6});
  plat::Resolution later;
  later.error = wsock::WSATRY_AGAIN;
  names.Add("busy", later);

  wsock::hostent* h = wsock::gethostbyname("ftp");
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->h_name, "ftp.example.test");
  std::vector<uint32_t> got;
  for (char** a = h->h_addr_list; *a != nullptr; ++a) {
    uint32_t address;
    std::memcpy(&address, *a, 4);
    got.push_back(WsNtohl(address));
  }
  EXPECT_EQ(got, (std::vector<uint32_t>{0x7F000002, 0x7F000003}));  // the IPv6 one and the repeat dropped

  struct Failure {
    const char* name;
    int error;
  };
  for (const Failure& f : {Failure{"no-such-host", wsock::WSAHOST_NOT_FOUND}, Failure{"only-v6", wsock::WSANO_DATA},
                           Failure{"busy", wsock::WSATRY_AGAIN}, Failure{"", wsock::WSAHOST_NOT_FOUND}}) {
    wsock::WSASetLastError(0);
    EXPECT_EQ(wsock::gethostbyname(f.name), nullptr) << f.name;
    EXPECT_EQ(wsock::WSAGetLastError(), f.error) << f.name;
  }
  EXPECT_EQ(names.Asked(), (std::vector<std::string>{"ftp", "no-such-host", "only-v6", "busy"}));  // "" is refused first
}

TEST_F(Basics, ConnectOutcomesAndAddresses) {
  // A port nobody listens on: refused, as 10061.
  uint16_t port = 0;
  {
    RawFd probe = RawListener(port);
  }  // closed again: nothing listens there now
  wsock::SOCKET s = wsock::socket(AF_INET, wsock::SOCK_STREAM, 6);
  wsock::sockaddr_in to = Loopback(port);
  EXPECT_EQ(wsock::connect(s, AsAddr(to), sizeof to), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), 10061);

  // 'CONN server:' gives port 0: a Windows Sockets code, no hang.
  wsock::SOCKET z = wsock::socket(AF_INET, wsock::SOCK_STREAM, 6);
  wsock::sockaddr_in zero = Loopback(0);
  EXPECT_EQ(wsock::connect(z, AsAddr(zero), sizeof zero), wsock::SOCKET_ERROR);
  EXPECT_GE(wsock::WSAGetLastError(), 10000);

  // A listening peer: connected, and both ends know their addresses.
  RawFd server = RawListener(port);
  wsock::SOCKET c = wsock::socket(AF_INET, wsock::SOCK_STREAM, 6);
  to = Loopback(port);
  ASSERT_EQ(wsock::connect(c, AsAddr(to), sizeof to), 0);
  wsock::sockaddr_in local{}, remote{};
  int len = sizeof local;
  ASSERT_EQ(wsock::getsockname(c, reinterpret_cast<wsock::sockaddr*>(&local), &len), 0);
  EXPECT_EQ(len, 16);
  EXPECT_EQ(local.sin_family, AF_INET);
  EXPECT_EQ(local.sin_addr.s_addr, wsock::inet_addr("127.0.0.1"));
  EXPECT_NE(local.sin_port, 0);
  len = sizeof remote;
  ASSERT_EQ(wsock::getpeername(c, reinterpret_cast<wsock::sockaddr*>(&remote), &len), 0);
  EXPECT_EQ(WsNtohs(remote.sin_port), port);
  EXPECT_EQ(wsock::connect(c, AsAddr(to), sizeof to), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAEISCONN);
}

// Keepalive is the system's own: the times asked for are on the descriptor, and nonsense or
// a handle that is no socket is refused.
TEST_F(Basics, KeepAliveSetsTheSystemsProbeTimes) {
  uint16_t port = 0;
  RawFd server = RawListener(port);
  wsock::SOCKET c = wsock::socket(AF_INET, wsock::SOCK_STREAM, 6);
  ASSERT_EQ(wsock::ExtKeepAlive(c, 60, 15, 5), 0);  // before the connect, as the program sets it
  wsock::sockaddr_in to = Loopback(port);
  ASSERT_EQ(wsock::connect(c, AsAddr(to), sizeof to), 0);
  wsock::sockaddr_in local{};
  int len = sizeof local;
  ASSERT_EQ(wsock::getsockname(c, reinterpret_cast<wsock::sockaddr*>(&local), &len), 0);
  std::optional<ftptest::KeepAlive> seen = ftptest::KeepAliveOfLocalPort(WsNtohs(local.sin_port));
  ASSERT_TRUE(seen.has_value());
  EXPECT_TRUE(seen->on);
  EXPECT_EQ(seen->idleSeconds, 60);
  EXPECT_EQ(seen->intervalSeconds, 15);
  EXPECT_EQ(seen->probes, 5);

  for (int bad : {0, -1}) {
    EXPECT_EQ(wsock::ExtKeepAlive(c, bad, 15, 5), wsock::SOCKET_ERROR);
    EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAEINVAL);
    EXPECT_EQ(wsock::ExtKeepAlive(c, 60, 15, bad), wsock::SOCKET_ERROR);
  }
  EXPECT_EQ(wsock::ExtKeepAlive(987654, 60, 15, 5), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAENOTSOCK);
}

TEST_F(Basics, ABacklogOfZeroQueuesAConnectionAndCleanupClosesListeners) {
  // The program listens with a backlog of 0 and relies on the server's one connection.
  uint16_t port = 0;
  wsock::SOCKET l = Listener(port);
  RawFd client = RawConnect(port);
  ASSERT_TRUE(PumpReal([] { return CountEvents(wsock::FD_ACCEPT) == 1; }));
  wsock::sockaddr_in from{};
  int len = sizeof from;
  wsock::SOCKET s = wsock::accept(l, reinterpret_cast<wsock::sockaddr*>(&from), &len);
  ASSERT_NE(s, wsock::INVALID_SOCKET);
  EXPECT_EQ(len, 16);
  EXPECT_EQ(from.sin_addr.s_addr, wsock::inet_addr("127.0.0.1"));

  // The kernel descriptors must not leak into a program started by EXEC.
  for (int fd = 3; fd < 1024; ++fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) continue;
    int type = 0;
    socklen_t tlen = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tlen) != 0) continue;
    if (fd == client.get()) continue;
    EXPECT_TRUE(flags & FD_CLOEXEC) << "descriptor " << fd;
  }

  // WSACleanup closes the listener the program never closed: the port refuses from now on.
  ASSERT_EQ(wsock::WSACleanup(), 0);
  RawFd late = RawConnect(port);
  pollfd p{late.get(), POLLOUT, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  int error = 0;
  socklen_t elen = sizeof error;
  ::getsockopt(late.get(), SOL_SOCKET, SO_ERROR, &error, &elen);
  EXPECT_EQ(error, ECONNREFUSED);
  EXPECT_EQ(wsock::closesocket(s), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSANOTINITIALISED);
}

}  // namespace
}  // namespace socktest
