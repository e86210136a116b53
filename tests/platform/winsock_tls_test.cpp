// TLS on a socket of the layer against a local TLS server: the handshake and the checks of
// the server's certificate (with the reason a refusal gives), 512-byte blocks and their
// events over TLS, session resumption, close_notify, and streams that end without it.
#include <algorithm>
#include <cctype>

#include "tests/platform/winsock_fixture.h"
#include "tests/tools/test_certs.h"
#include "tests/tools/tls_peer.h"

namespace socktest {
namespace {

using ftptest::SharedTestPki;
using ftptest::TestCert;
using ftptest::TlsPeer;
using ftptest::TlsPeerScript;

constexpr long DATA_MASK = 0x33;

class Tls : public SocketTest {
 protected:
  void SetUp() override {
    if (!SharedTestPki().error.empty()) GTEST_SKIP() << SharedTestPki().error;
    SocketTest::SetUp();
  }

  static TlsPeerScript Serving(const TestCert& cert) {
    TlsPeerScript script;
    script.certFile = cert.certFile;
    script.keyFile = cert.keyFile;
    return script;
  }

  // A layer socket connected (blocking) to the peer on 127.0.0.1 or ::1.
  wsock::SOCKET ConnectTo(const TlsPeer& peer, bool ipv6 = false) {
    EXPECT_EQ(peer.error(), "");
    wsock::ext_sockaddr to{};
    EXPECT_EQ(wsock::ExtParseAddress(ipv6 ? "::1" : "127.0.0.1", &to), 0);
    wsock::ExtSetAddressPort(to, peer.port());
    wsock::SOCKET s = wsock::socket(ipv6 ? WS_AF_INET6 : AF_INET, wsock::SOCK_STREAM, 6);
    EXPECT_EQ(wsock::connect(s, &to.sa, wsock::ExtAddressLength(to)), 0);
    return s;
  }

  static wsock::ExtTlsOptions Options(const char* host, bool wait = true) {
    wsock::ExtTlsOptions o{};
    o.host = host;
    o.cafile = SharedTestPki().caFile.c_str();
    o.wait = wait ? TRUE : FALSE;
    return o;
  }

  static std::string Why(wsock::SOCKET s) {
    char text[160];
    wsock::ExtTlsError(s, text, sizeof text);
    return text;
  }

  // Reads with the program's 512-byte calls at each FD_READ until `count` bytes, or after
  // FD_CLOSE until recv gives no more (its last result in *lastResult).
  std::string ReadBlocks(wsock::SOCKET s, size_t count, int* lastResult = nullptr) {
    std::string got;
    bool ended = false;
    auto take = [&] {
      char block[512];
      int n = wsock::recv(s, block, sizeof block, 0);
      if (n > 0) got.append(block, static_cast<size_t>(n));
      return n;
    };
    onMessage = [&](HWND, UINT msg, WPARAM, LPARAM lParam) -> LRESULT {
      if (msg != WM_SOCK || ended) return 0;
      if (LOWORD(lParam) == wsock::FD_READ) take();
      if (LOWORD(lParam) == wsock::FD_CLOSE) {
        // Data may still be queued behind the close, as the program's own close handling knows.
        int n = 0;
        while ((n = take()) > 0) {
        }
        if (lastResult != nullptr) *lastResult = n;
        ended = true;
      }
      return 0;
    };
    PumpReal([&] { return got.size() >= count || ended; }, 10000);
    onMessage = nullptr;
    return got;
  }
};

TEST_F(Tls, BlocksBothWaysOverIpv4AndIpv6WithCloseNotifyAtTheEnd) {
  struct Case {
    bool ipv6;
    const char* host;  // what the certificate must name
  };
  const Case cases[] = {{false, "localhost"}, {false, "127.0.0.1"}, {true, "::1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    if (c.ipv6 && !ftptest::Ipv6Unavailable().empty()) continue;
    seen.clear();
    std::string download = Pattern(100 * 1024 + 7);
    std::string upload = Pattern(70 * 1024 + 3);
    TlsPeerScript script = Serving(SharedTestPki().good);
    script.ipv6 = c.ipv6;
    script.send = download;
    script.readToEnd = true;
    TlsPeer peer(script);
    wsock::SOCKET s = ConnectTo(peer, c.ipv6);
    wsock::ExtTlsOptions options = Options(c.host);
    ASSERT_EQ(wsock::ExtStartTls(s, &options), 0) << Why(s);
    EXPECT_EQ(wsock::ExtTlsStatus(s), wsock::EXT_TLS_ESTABLISHED);
    ASSERT_EQ(wsock::WSAAsyncSelect(s, window, WM_SOCK, DATA_MASK), 0);
    std::string got = ReadBlocks(s, download.size());
    EXPECT_EQ(got.size(), download.size());
    EXPECT_TRUE(got == download);
    for (size_t at = 0; at < upload.size(); at += 512) {
      int n = static_cast<int>(std::min<size_t>(512, upload.size() - at));
      ASSERT_EQ(wsock::send(s, upload.data() + at, n, 0), n);
    }
    EXPECT_EQ(wsock::closesocket(s), 0);
    PumpReal([&] { return peer.WaitDone(0); });
    ASSERT_TRUE(peer.WaitDone());
    auto connections = peer.Connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].received.size(), upload.size());
    EXPECT_TRUE(connections[0].received == upload);
    EXPECT_TRUE(connections[0].clientCloseNotify) << "close_notify came before the TCP close";
  }
}

TEST_F(Tls, CertificatesAreCheckedAndARefusalSaysWhy) {
  const auto& pki = SharedTestPki();
  struct Case {
    const char* what;
    const TestCert* cert;
    const char* host;
    bool trustTestCa;         // CAFile names the test CA
    std::string fingerprint;  // replaces the CA and name checks
    const char* why;          // "" when accepted
  };
  const Case cases[] = {
      {"good", &pki.good, "localhost", true, "", ""},
      {"good, by address", &pki.good, "127.0.0.1", true, "", ""},
      {"only the system's CAs", &pki.good, "localhost", false, "", "unknown CA"},
      {"unknown CA", &pki.unknownCa, "localhost", true, "", "unknown CA"},
      {"another name", &pki.otherName, "localhost", true, "", "name does not match"},
      {"another address", &pki.good, "127.0.0.2", true, "", "name does not match"},
      {"expired", &pki.expired, "localhost", true, "", "certificate has expired"},
      {"pinned", &pki.unknownCa, "localhost", false, pki.unknownCa.fingerprint, ""},
      {"pinned, lower case with colons", &pki.otherName, "localhost", false,
       "sha256:" + [&] {
         std::string hex, out;
         for (char ch : pki.otherName.fingerprint.substr(7)) hex += static_cast<char>(std::tolower(ch));
         for (size_t i = 0; i < hex.size(); i += 2) out += (i ? ":" : "") + hex.substr(i, 2);
         return out;
       }(),
       ""},
      {"pinned, another certificate", &pki.good, "localhost", true, pki.unknownCa.fingerprint,
       "certificate fingerprint does not match"},
      {"pin too short", &pki.good, "localhost", true, "SHA256:ABCD", "fingerprint is not SHA256: and 64 hex digits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TlsPeerScript script = Serving(*c.cert);
    script.send = "after";
    TlsPeer peer(script);
    wsock::SOCKET s = ConnectTo(peer);
    wsock::ExtTlsOptions options = Options(c.host);
    if (!c.trustTestCa) options.cafile = nullptr;
    options.fingerprint = c.fingerprint.c_str();
    int r = wsock::ExtStartTls(s, &options);
    char byte;
    if (std::string(c.why).empty()) {
      EXPECT_EQ(r, 0) << Why(s);
      EXPECT_EQ(Why(s), "");
      EXPECT_EQ(wsock::recv(s, &byte, 1, 0), 1);  // blocking: waits for the server's bytes
    } else {
      EXPECT_EQ(r, wsock::SOCKET_ERROR);
      EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAEXT_TLS_FAILED);
      EXPECT_EQ(wsock::ExtTlsStatus(s), wsock::EXT_TLS_FAILED);
      EXPECT_EQ(Why(s), c.why);
      // Nothing goes out on a connection whose check failed.
      EXPECT_EQ(wsock::send(s, "PASS secret\r\n", 13, 0), wsock::SOCKET_ERROR);
      EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAEXT_TLS_FAILED);
      EXPECT_EQ(wsock::recv(s, &byte, 1, 0), wsock::SOCKET_ERROR);
    }
    EXPECT_EQ(wsock::closesocket(s), 0);
    ASSERT_TRUE(peer.WaitDone());
    for (const auto& seenBy : peer.Connections()) EXPECT_EQ(seenBy.received, "");
  }
}

TEST_F(Tls, ABackgroundHandshakeHoldsReadAndWriteBackUntilItIsDone) {
  // The data connection's way: started without waiting, then registered.
  TlsPeerScript script = Serving(SharedTestPki().good);
  script.send = "data";
  TlsPeer peer(script);
  wsock::SOCKET s = ConnectTo(peer);
  wsock::ExtTlsOptions options = Options("localhost", false);
  ASSERT_EQ(wsock::ExtStartTls(s, &options), 0);
  ASSERT_EQ(wsock::WSAAsyncSelect(s, window, WM_SOCK, DATA_MASK), 0);
  std::vector<wsock::ExtTlsState> statusAtEvent;
  onMessage = [&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_SOCK) statusAtEvent.push_back(wsock::ExtTlsStatus(s));
    return 0;
  };
  ASSERT_TRUE(PumpReal([] { return CountEvents(wsock::FD_READ) == 1 && CountEvents(wsock::FD_WRITE) == 1; }));
  for (wsock::ExtTlsState state : statusAtEvent) EXPECT_EQ(state, wsock::EXT_TLS_ESTABLISHED);
  EXPECT_EQ(SocketEvents()[0].event, wsock::FD_WRITE) << "as for a socket that has just connected";
  char got[8] = {};
  EXPECT_EQ(wsock::recv(s, got, sizeof got, 0), 4);
  EXPECT_STREQ(got, "data");
  EXPECT_EQ(wsock::closesocket(s), 0);

  // A refused certificate: FD_CLOSE with the TLS error, and nothing else.
  seen.clear();
  TlsPeerScript bad = Serving(SharedTestPki().otherName);
  TlsPeer other(bad);
  s = ConnectTo(other);
  ASSERT_EQ(wsock::ExtStartTls(s, &options), 0);
  ASSERT_EQ(wsock::WSAAsyncSelect(s, window, WM_SOCK, DATA_MASK), 0);
  ASSERT_TRUE(PumpReal([] { return CountEvents(wsock::FD_CLOSE) == 1; }));
  PumpQuietly();
  ASSERT_EQ(SocketEvents().size(), 1u);
  EXPECT_EQ(SocketEvents()[0].error, wsock::WSAEXT_TLS_FAILED);
  EXPECT_EQ(Why(s), "name does not match");
  EXPECT_EQ(wsock::recv(s, got, sizeof got, 0), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAEXT_TLS_FAILED);
  EXPECT_EQ(wsock::closesocket(s), 0);
}

TEST_F(Tls, AWaitingStartOnARegisteredSocketReportsAFailureByItsResultOnly) {
  // The control connection's way: registered since it connected, then TLS with waiting.
  TlsPeerScript script = Serving(SharedTestPki().unknownCa);
  TlsPeer peer(script);
  wsock::SOCKET s = ConnectTo(peer);
  ASSERT_EQ(wsock::WSAAsyncSelect(s, window, WM_SOCK, 0x3b), 0);
  PumpQuietly();
  seen.clear();
  wsock::ExtTlsOptions options = Options("localhost");
  EXPECT_EQ(wsock::ExtStartTls(s, &options), wsock::SOCKET_ERROR);
  EXPECT_EQ(Why(s), "unknown CA");
  PumpQuietly();
  EXPECT_EQ(CountEvents(wsock::FD_CLOSE), 0) << "the failure is not reported twice";
  EXPECT_EQ(CountEvents(wsock::FD_READ) + CountEvents(wsock::FD_WRITE), 0);
  // A new registration still learns that the connection is over.
  ASSERT_EQ(wsock::WSAAsyncSelect(s, window, WM_SOCK, 0x3b), 0);
  ASSERT_TRUE(PumpReal([] { return CountEvents(wsock::FD_CLOSE) == 1; }));
  EXPECT_EQ(wsock::closesocket(s), 0);
}

TEST_F(Tls, DataConnectionsResumeTheControlConnectionsSession) {
  for (bool tls12 : {false, true}) {
    SCOPED_TRACE(tls12 ? "TLS 1.2" : "TLS 1.3");
    seen.clear();
    TlsPeerScript script = Serving(SharedTestPki().good);
    script.connections = 3;
    script.maxTls12 = tls12;
    script.send = "ready\r\n";
    script.readToEnd = true;
    TlsPeer peer(script);
    wsock::SOCKET control = ConnectTo(peer);
    wsock::ExtTlsOptions options = Options("localhost");
    ASSERT_EQ(wsock::ExtStartTls(control, &options), 0) << Why(control);
    ASSERT_EQ(wsock::WSAAsyncSelect(control, window, WM_SOCK, 0x3b), 0);
    // The server's first reply; TLS 1.3 hands out its sessions just before it.
    EXPECT_EQ(ReadBlocks(control, 7), "ready\r\n");
    for (int transfer = 0; transfer < 2; ++transfer) {
      wsock::SOCKET data = ConnectTo(peer);
      wsock::ExtTlsOptions resume = Options("localhost");
      resume.resumefrom = control;
      ASSERT_EQ(wsock::ExtStartTls(data, &resume), 0) << Why(data);
      EXPECT_TRUE(wsock::ExtTlsResumed(data)) << "transfer " << transfer;
      EXPECT_FALSE(wsock::ExtTlsResumed(control));
      EXPECT_EQ(wsock::closesocket(data), 0);
    }
    EXPECT_EQ(wsock::closesocket(control), 0);
    ASSERT_TRUE(peer.WaitDone());
    auto connections = peer.Connections();
    ASSERT_EQ(connections.size(), 3u);
    EXPECT_FALSE(connections[0].resumed);
    EXPECT_TRUE(connections[1].resumed);
    EXPECT_TRUE(connections[2].resumed);
  }
  // Resuming from a socket without TLS is refused.
  wsock::SOCKET plain = wsock::socket(AF_INET, wsock::SOCK_STREAM, 0);
  TlsPeer peer(Serving(SharedTestPki().good));
  wsock::SOCKET data = ConnectTo(peer);
  wsock::ExtTlsOptions resume = Options("localhost");
  resume.resumefrom = plain;
  EXPECT_EQ(wsock::ExtStartTls(data, &resume), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAEINVAL);
  EXPECT_EQ(wsock::closesocket(data), 0);
  EXPECT_EQ(wsock::closesocket(plain), 0);
}

TEST_F(Tls, AStreamEndsOnlyWithTheServersCloseNotify) {
  // Without it, nobody can tell a whole download from one cut short.
  for (bool closeNotify : {true, false}) {
    SCOPED_TRACE(closeNotify ? "close_notify" : "TCP close only");
    seen.clear();
    std::string content = Pattern(3000);
    TlsPeerScript script = Serving(SharedTestPki().good);
    script.send = content;
    script.closeNotify = closeNotify;
    TlsPeer peer(script);
    wsock::SOCKET s = ConnectTo(peer);
    wsock::ExtTlsOptions options = Options("localhost");
    ASSERT_EQ(wsock::ExtStartTls(s, &options), 0) << Why(s);
    ASSERT_EQ(wsock::WSAAsyncSelect(s, window, WM_SOCK, DATA_MASK), 0);
    int last = 0;
    std::string got = ReadBlocks(s, SIZE_MAX, &last);
    EXPECT_EQ(got.size(), content.size());
    EXPECT_TRUE(got == content);
    EXPECT_EQ(CountEvents(wsock::FD_CLOSE), 1);
    if (closeNotify) {
      EXPECT_EQ(last, 0);
    } else {
      EXPECT_EQ(last, wsock::SOCKET_ERROR);
      EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAECONNABORTED);
      EXPECT_EQ(Why(s), "the server ended the connection without TLS close_notify");
    }
    // Said apart from other failures, for a program that knows how much to expect.
    EXPECT_EQ(wsock::ExtTlsEndedWithoutCloseNotify(s), closeNotify ? FALSE : TRUE);
    EXPECT_EQ(wsock::closesocket(s), 0);
  }
}

// A shutdown ends the sending side with close_notify and the TCP end. The server's end that
// follows is orderly whether its close_notify came before its TCP end or not: this side takes
// nothing more, and a server's bare close after an upload is no sign of a cut.
TEST_F(Tls, AShutdownSendsCloseNotifyAndTheServersEndIsOrderlyWithOrWithoutItsOwn) {
  for (bool closeNotify : {true, false}) {
    SCOPED_TRACE(closeNotify ? "close_notify, then the TCP close" : "TCP close only");
    seen.clear();
    std::string content = Pattern(100 * 1024 + 7);
    TlsPeerScript script = Serving(SharedTestPki().good);
    script.readToEnd = true;
    script.closeNotify = closeNotify;
    TlsPeer peer(script);
    wsock::SOCKET s = ConnectTo(peer);
    wsock::ExtTlsOptions options = Options("localhost");
    ASSERT_EQ(wsock::ExtStartTls(s, &options), 0) << Why(s);
    ASSERT_EQ(wsock::WSAAsyncSelect(s, window, WM_SOCK, DATA_MASK), 0);
    for (size_t at = 0; at < content.size(); at += 512) {
      int n = static_cast<int>(std::min<size_t>(512, content.size() - at));
      ASSERT_EQ(wsock::send(s, content.data() + at, n, 0), n);
    }
    bool ended = wsock::shutdown(s, wsock::SD_SEND) == 0;
    onMessage = [&](HWND, UINT msg, WPARAM, LPARAM lParam) -> LRESULT {
      if (msg == WM_SOCK && LOWORD(lParam) == wsock::FD_WRITE && !ended) ended = wsock::shutdown(s, wsock::SD_SEND) == 0;
      return 0;
    };
    ASSERT_TRUE(PumpReal([&] { return ended && CountEvents(wsock::FD_CLOSE) == 1; }, 10000));
    onMessage = nullptr;
    for (const Event& e : SocketEvents()) {
      if (e.event == wsock::FD_CLOSE) {
        EXPECT_EQ(e.error, 0);
      }
    }
    char block[512];
    EXPECT_EQ(wsock::recv(s, block, sizeof block, 0), 0) << wsock::WSAGetLastError();
    wsock::ExtDelivery delivery{};
    ASSERT_EQ(wsock::ExtSendDelivery(s, &delivery), 0);
    EXPECT_EQ(delivery.sent, content.size());
    EXPECT_EQ(delivery.reached, content.size());
    EXPECT_TRUE(delivery.whole);
    EXPECT_EQ(wsock::closesocket(s), 0);
    ASSERT_TRUE(peer.WaitDone());
    auto connections = peer.Connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_TRUE(connections[0].received == content);
    EXPECT_TRUE(connections[0].clientCloseNotify) << connections[0].error;
  }
}

TEST_F(Tls, AnAbortiveCloseSendsNoCloseNotify) {
  TlsPeerScript script = Serving(SharedTestPki().good);
  script.readToEnd = true;
  TlsPeer peer(script);
  wsock::SOCKET s = ConnectTo(peer);
  wsock::ExtTlsOptions options = Options("localhost");
  ASSERT_EQ(wsock::ExtStartTls(s, &options), 0) << Why(s);
  ASSERT_EQ(wsock::send(s, "part", 4, 0), 4);
  wsock::linger reset{1, 0};
  ASSERT_EQ(wsock::setsockopt(s, WS_SOL_SOCKET, WS_SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset), 0);
  EXPECT_EQ(wsock::closesocket(s), 0);
  ASSERT_TRUE(peer.WaitDone());
  EXPECT_FALSE(peer.Connections()[0].clientCloseNotify) << "a cut-short upload must not look whole";
}

TEST_F(Tls, ClearTextAfterTheAgreementIsRefused) {
  // Bytes behind the server's "234 " did not come through TLS; they must not be read as if
  // they had.
  TlsPeerScript script = Serving(SharedTestPki().good);
  script.clearFirst = "234 Proceed.\r\n230 Injected.\r\n";
  TlsPeer peer(script);
  wsock::SOCKET s = ConnectTo(peer);
  char reply[14];
  ASSERT_EQ(wsock::recv(s, reply, sizeof reply, 0), 14);
  wsock::ExtTlsOptions options = Options("localhost");
  EXPECT_EQ(wsock::ExtStartTls(s, &options), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAEINVAL);
  EXPECT_EQ(wsock::ExtTlsStatus(s), wsock::EXT_TLS_NONE);
  EXPECT_EQ(wsock::closesocket(s), 0);
}

TEST_F(Tls, AWaitingHandshakeKeepsMessagesFlowingAndIsCancelled) {
  TlsPeerScript script = Serving(SharedTestPki().good);
  script.silent = true;
  TlsPeer peer(script);
  wsock::SOCKET s = ConnectTo(peer);
  ASSERT_NE(SetTimer(window, 9, 50, nullptr), 0u);
  int ticks = 0;
  onMessage = [&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_TIMER && ++ticks == 3) {
      EXPECT_EQ(wsock::WSACancelBlockingCall(), 0);
    }
    return 0;
  };
  wsock::ExtTlsOptions options = Options("localhost");
  EXPECT_EQ(wsock::ExtStartTls(s, &options), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAEINTR);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(wsock::closesocket(s), 0);
  peer.Stop();
}

TEST_F(Tls, AnUploadThatWouldBlockArrivesWholeAndInOrder) {
  std::string data = Pattern(6 * 1024 * 1024 + 11);
  TlsPeerScript script = Serving(SharedTestPki().good);
  script.readToEnd = true;
  script.readWhenReleased = true;
  TlsPeer peer(script);
  wsock::SOCKET s = ConnectTo(peer);
  wsock::ExtTlsOptions options = Options("localhost", false);
  ASSERT_EQ(wsock::ExtStartTls(s, &options), 0);
  ASSERT_EQ(wsock::WSAAsyncSelect(s, window, WM_SOCK, DATA_MASK), 0);
  size_t offset = 0;
  int wouldBlocks = 0;
  bool closed = false;
  onMessage = [&](HWND, UINT msg, WPARAM, LPARAM lParam) -> LRESULT {
    if (msg != WM_SOCK || LOWORD(lParam) != wsock::FD_WRITE || closed) return 0;
    while (offset < data.size()) {
      int n = static_cast<int>(std::min<size_t>(512, data.size() - offset));
      int r = wsock::send(s, data.data() + offset, n, 0);
      if (r == wsock::SOCKET_ERROR) {
        EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAEWOULDBLOCK);
        ++wouldBlocks;
        peer.Release();  // the connection is full; now the server may read
        return 0;
      }
      offset += static_cast<size_t>(r);
    }
    closed = wsock::closesocket(s) == 0;
    return 0;
  };
  ASSERT_TRUE(PumpReal([&] { return closed; }, 60000));
  ASSERT_TRUE(PumpReal([&] { return peer.WaitDone(0); }, 30000));
  auto connections = peer.Connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].received.size(), data.size());
  EXPECT_TRUE(connections[0].received == data);
  EXPECT_TRUE(connections[0].clientCloseNotify) << connections[0].error;
  EXPECT_GT(wouldBlocks, 0);
}

}  // namespace
}  // namespace socktest
