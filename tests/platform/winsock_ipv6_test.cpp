// IPv6 through the layer's extension: sockets on ::1 with the usual calls and events,
// address records of the right size, address text both ways, and the look-up of every
// address.
#include "tests/platform/winsock_fixture.h"
#include "tests/tools/fake_names.h"

#include "tests/tools/tls_peer.h"

namespace socktest {
namespace {

using wsock::ext_sockaddr;

using Basics6 = SocketTest;

// Fixture of the tests that need a working ::1; a machine without it skips them instead of failing
// them.
class Ipv6 : public SocketTest {
 protected:
  // GTEST_SKIP leaves SetUp at once, so the skip has to come first: nothing of the socket layer is
  // started for a test that will not run.
  void SetUp() override {
    std::string why = ftptest::Ipv6Unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    SocketTest::SetUp();
  }

  // Gives ::1 with the port filled in after the parse. Port 0 lets bind choose a free one, and is
  // also what the connect refusal below uses. The check is an EXPECT because ASSERT needs a
  // function returning void.
  static ext_sockaddr V6Loopback(uint16_t port) {
    ext_sockaddr a{};
    EXPECT_EQ(wsock::ExtParseAddress("::1", &a), 0);
    wsock::ExtSetAddressPort(a, port);
    return a;
  }
};

TEST_F(Ipv6, ListenConnectAcceptAndTheRecordsTheCallsGive) {
  wsock::SOCKET listener = wsock::socket(WS_AF_INET6, wsock::SOCK_STREAM, 0);
  ASSERT_NE(listener, wsock::INVALID_SOCKET);
  ext_sockaddr any = V6Loopback(0);
  ASSERT_EQ(wsock::bind(listener, &any.sa, sizeof any.in6), 0);
  ASSERT_EQ(wsock::listen(listener, 0), 0);
  ext_sockaddr bound{};
  // The length is in and out: it goes in as the room of the whole union and must come back as 28,
  // the size of an IPv6 record. It is therefore set anew before each later call.
  int length = sizeof bound;
  ASSERT_EQ(wsock::getsockname(listener, &bound.sa, &length), 0);
  EXPECT_EQ(length, 28);
  EXPECT_EQ(bound.sa.sa_family, WS_AF_INET6);
  uint16_t port = wsock::ExtAddressPort(bound);
  ASSERT_NE(port, 0);
  ASSERT_EQ(wsock::WSAAsyncSelect(listener, window, WM_SOCK, wsock::FD_ACCEPT), 0);

  // The blocking connect of the program, over IPv6.
  wsock::SOCKET client = wsock::socket(WS_AF_INET6, wsock::SOCK_STREAM, 6);
  ext_sockaddr to = V6Loopback(port);
  // The connect can finish before anybody accepts, since the connection waits in the listener's
  // queue. The pump below then has to deliver exactly one FD_ACCEPT for it.
  ASSERT_EQ(wsock::connect(client, &to.sa, sizeof to.in6), 0);
  ASSERT_TRUE(PumpReal([] { return CountEvents(wsock::FD_ACCEPT) == 1; }));
  ext_sockaddr peer{};
  length = sizeof peer;
  wsock::SOCKET accepted = wsock::accept(listener, &peer.sa, &length);
  ASSERT_NE(accepted, wsock::INVALID_SOCKET);
  EXPECT_EQ(length, 28);
  ext_sockaddr local{};
  length = sizeof local;
  ASSERT_EQ(wsock::getsockname(client, &local.sa, &length), 0);
  // The address accept gave for the peer and the client's own name are two views of one end, so
  // host and port must both agree.
  EXPECT_TRUE(wsock::ExtSameHost(peer, local));
  EXPECT_EQ(wsock::ExtAddressPort(peer), wsock::ExtAddressPort(local));
  char text[64];
  ASSERT_EQ(wsock::ExtAddressText(peer, text, sizeof text), 0);
  EXPECT_STREQ(text, "::1");

  // A record too small for the family is refused, as is one of the other family.
  wsock::sockaddr_in small{};
  // The 16 bytes of an IPv4 record cannot hold the 28 of the peer's address, and the call must
  // fail rather than give a cut one.
  length = sizeof small;
  EXPECT_EQ(wsock::getpeername(accepted, reinterpret_cast<wsock::sockaddr*>(&small), &length), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAEFAULT);
  wsock::SOCKET other = wsock::socket(WS_AF_INET6, wsock::SOCK_STREAM, 0);
  wsock::sockaddr_in four = Loopback(0);
  EXPECT_EQ(wsock::bind(other, AsAddr(four), sizeof four), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAEAFNOSUPPORT);
  ext_sockaddr nowhere = V6Loopback(0);
  EXPECT_EQ(wsock::connect(other, &nowhere.sa, sizeof nowhere.in6), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAEADDRNOTAVAIL);  // port 0
  // The address itself is valid here and only the length is wrong: 16 would do for IPv4 but not
  // for this family. The refused calls before it leave the socket unbound, so it can serve all of
  // these checks.
  EXPECT_EQ(wsock::bind(other, &to.sa, 16), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAEFAULT);  // the IPv6 record cut short

  // Data and events as over IPv4.
  ASSERT_EQ(wsock::WSAAsyncSelect(accepted, window, WM_SOCK, 0x33), 0);
  ASSERT_EQ(wsock::send(client, "over six", 8, 0), 8);
  ASSERT_TRUE(PumpReal([] { return CountEvents(wsock::FD_READ) >= 1; }));
  char got[16] = {};
  // The call has room for 16 bytes but must return the 8 that were sent; the zeroed rest of the
  // buffer ends the string for the comparison.
  EXPECT_EQ(wsock::recv(accepted, got, sizeof got, 0), 8);
  EXPECT_STREQ(got, "over six");
  for (wsock::SOCKET s : {client, accepted, listener, other}) EXPECT_EQ(wsock::closesocket(s), 0);
}

TEST(AddressText, BothWaysForBothFamilies) {
  struct Case {
    const char* text;
    int family;          // 0: refused
    const char* shown;   // the text form given back
  };
  const Case cases[] = {
      {"127.0.0.1", AF_INET, "127.0.0.1"},
      {"::1", WS_AF_INET6, "::1"},
      {"2001:DB8:0:0:0:0:0:1", WS_AF_INET6, "2001:db8::1"},
      {"::ffff:192.0.2.7", WS_AF_INET6, "::ffff:192.0.2.7"},
      {"fe80::1%lo", WS_AF_INET6, "fe80::1%lo"},
      {"10.1", 0, nullptr},  // the classic short forms stay with inet_addr
      {"1.2.3.4.5", 0, nullptr},
      {"[::1]", 0, nullptr},  // brackets belong to the CONN line, not to the address
      {"::1:port", 0, nullptr},
      {"example.invalid", 0, nullptr},
      {"", 0, nullptr},
  };
  for (const Case& c : cases) {
    ext_sockaddr a{};
    int r = wsock::ExtParseAddress(c.text, &a);
    // A refused text ends its case here, because the record then holds no address to look at.
    if (c.family == 0) {
      EXPECT_EQ(r, wsock::SOCKET_ERROR) << c.text;
      continue;
    }
    ASSERT_EQ(r, 0) << c.text;
    EXPECT_EQ(a.sa.sa_family, c.family) << c.text;
    EXPECT_EQ(wsock::ExtAddressLength(a), c.family == AF_INET ? 16 : 28);
    char text[80];
    ASSERT_EQ(wsock::ExtAddressText(a, text, sizeof text), 0) << c.text;
    EXPECT_STREQ(text, c.shown);
    // Even the shortest text of the table, ::1, needs four bytes with its terminator, so three are
    // too few in every case. The failed call must still leave an empty string and no partial
    // address.
    char tiny[3];
    EXPECT_EQ(wsock::ExtAddressText(a, tiny, sizeof tiny), wsock::SOCKET_ERROR) << "does not fit";
    EXPECT_STREQ(tiny, "");
  }
}

TEST(AddressCompare, SameHostIgnoresPortsButNotFamiliesOrScopes) {
  ext_sockaddr a{}, b{};
  ASSERT_EQ(wsock::ExtParseAddress("::1", &a), 0);
  ASSERT_EQ(wsock::ExtParseAddress("::1", &b), 0);
  // Only one side gets a port, so the comparison that follows fails if ports count.
  wsock::ExtSetAddressPort(a, 21);
  EXPECT_TRUE(wsock::ExtSameHost(a, b));
  ASSERT_EQ(wsock::ExtParseAddress("::2", &b), 0);
  EXPECT_FALSE(wsock::ExtSameHost(a, b));
  ASSERT_EQ(wsock::ExtParseAddress("0.0.0.1", &b), 0);
  EXPECT_FALSE(wsock::ExtSameHost(a, b));  // ::1 is no IPv4 address
  ASSERT_EQ(wsock::ExtParseAddress("fe80::1", &a), 0);
  ASSERT_EQ(wsock::ExtParseAddress("fe80::1", &b), 0);
  // Neither text had a scope, so both records were equal up to here; the scope alone makes the
  // hosts differ.
  b.in6.sin6_scope_id = 7;
  EXPECT_FALSE(wsock::ExtSameHost(a, b));  // the same link-local address on another link
}

TEST_F(Ipv6, LookUpOfLocalhostStaysOnTheMachine) {
  ext_sockaddr found[4];
  ASSERT_EQ(wsock::ExtResolveAll("127.0.0.1", found, 4), 1);
  EXPECT_EQ(found[0].sa.sa_family, AF_INET);
  // localhost comes from /etc/hosts, never from outside the machine.
  int n = wsock::ExtResolveAll("localhost", found, 4);
  // The machine may list one or both loopback addresses for the name, in either order, so the test
  // asks for at least one and looks for a known one among them.
  ASSERT_GE(n, 1);
  bool loopback = false;
  for (int i = 0; i < n; ++i) {
    char text[64];
    ASSERT_EQ(wsock::ExtAddressText(found[i], text, sizeof text), 0);
    loopback = loopback || std::string(text) == "127.0.0.1" || std::string(text) == "::1";
  }
  EXPECT_TRUE(loopback);
  EXPECT_EQ(wsock::ExtResolveAll("", found, 4), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAHOST_NOT_FOUND);
  // The address is valid, so the failure comes from the lack of room for even one record.
  EXPECT_EQ(wsock::ExtResolveAll("::1", found, 0), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAEFAULT);
}

TEST_F(Basics6, EveryAddressOfANameInTheResolversOrderEachOnce) {
  ftptest::FakeNames names;
  plat::ResolvedAddress v6;
  v6.family = plat::ResolvedAddress::Family::V6;
  v6.bytes[15] = 1;  // ::1
  auto v4 = plat::ResolvedAddress::V4(192, 0, 2, 7);
  names.Add("both.test", {v6, v4, v6, plat::ResolvedAddress::V4(192, 0, 2, 8)});
  ext_sockaddr found[8];
  ASSERT_EQ(wsock::ExtResolveAll("both.test", found, 8), 3);
  const char* expected[] = {"::1", "192.0.2.7", "192.0.2.8"};
  for (int i = 0; i < 3; ++i) {
    char text[64];
    ASSERT_EQ(wsock::ExtAddressText(found[i], text, sizeof text), 0);
    EXPECT_STREQ(text, expected[i]);
    // A look-up knows no port, so callers have to set one before they connect.
    EXPECT_EQ(wsock::ExtAddressPort(found[i]), 0);
  }
  EXPECT_EQ(wsock::ExtResolveAll("both.test", found, 2), 2) << "cut to the caller's room";
  // gethostbyname still sees the IPv4 addresses only.
  wsock::hostent* h = wsock::gethostbyname("both.test");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->h_length, 4);
  ASSERT_NE(h->h_addr_list[0], nullptr);
  ASSERT_NE(h->h_addr_list[1], nullptr);
  // The IPv6 records are left out, and the null entry ends the list after the two IPv4 addresses.
  EXPECT_EQ(h->h_addr_list[2], nullptr);
  // Numbers are taken as they stand, without the resolver.
  ASSERT_EQ(wsock::ExtResolveAll("2001:db8::5", found, 8), 1);
  EXPECT_EQ(found[0].sa.sa_family, WS_AF_INET6);
  EXPECT_EQ(wsock::ExtResolveAll("unknown.test", found, 8), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAHOST_NOT_FOUND);
  // A name that exists without addresses must give another error than an unknown name.
  names.Add("empty.test", std::vector<plat::ResolvedAddress>{});
  EXPECT_EQ(wsock::ExtResolveAll("empty.test", found, 8), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSANO_DATA);
  // The list of names the resolver was asked for proves that the literal address above never
  // reached it.
  for (const std::string& asked : names.Asked()) EXPECT_NE(asked, "2001:db8::5");
}

}  // namespace
}  // namespace socktest
