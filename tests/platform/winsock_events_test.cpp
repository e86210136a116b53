// Socket events as posted messages: the re-enabling rules for FD_READ, FD_ACCEPT and
// FD_WRITE, FD_CLOSE while data remain, resets, and closed sockets getting nothing.
#include <thread>

#include "tests/platform/winsock_fixture.h"

namespace socktest {
namespace {

using Events = SocketTest;

constexpr long DATA_MASK = 0x33;  // FD_READ, FD_WRITE, FD_CONNECT, FD_CLOSE, as on a data socket

// Registering for FD_READ alone keeps other events out of the way. The test walks through three
// phases on the same 2000 bytes: no recv, one peek, then one recv for each event.
TEST_F(Events, OneReadEventPerRecvWhileDataRemainAndNoneWithoutRecv) {
  RawFd peer;
  wsock::SOCKET s = AcceptedPair(peer, wsock::FD_READ);
  std::string data = Pattern(2000);
  ASSERT_TRUE(RawSendAll(peer, data));
  ASSERT_TRUE(PumpReal([] { return CountEvents(wsock::FD_READ) == 1; }));
  // The pump above stops at the first FD_READ, so a second one posted without a recv would go
  // unseen unless the queue is given more time here.
  PumpQuietly();
  EXPECT_EQ(CountEvents(wsock::FD_READ), 1) << "the program has not called recv yet";

  // A peek re-enables too: the data are still there, so one more FD_READ.
  char block[512];
  ASSERT_EQ(wsock::recv(s, block, 512, wsock::MSG_PEEK), 512);
  EXPECT_EQ(std::string(block, 512), data.substr(0, 512));
  PumpQuietly();
  EXPECT_EQ(CountEvents(wsock::FD_READ), 2);

  // From now on each FD_READ gets one recv, as the program does.
  std::string got;
  int failures = 0;
  // The handler is set only now, so the two FD_READ events counted so far were delivered without a
  // recv answering them.
  onMessage = [&](HWND, UINT msg, WPARAM, LPARAM lParam) -> LRESULT {
    if (msg == WM_SOCK && LOWORD(lParam) == wsock::FD_READ) {
      int n = wsock::recv(s, block, 512, 0);
      if (n > 0) got.append(block, static_cast<size_t>(n));
      if (n <= 0) ++failures;
    }
    return 0;
  };
  // The event that followed the peek has already been dispatched, so nothing is left to wake the
  // handler. This direct recv takes the first 512 bytes and re-enables FD_READ, which starts the
  // chain.
  int n = wsock::recv(s, block, 512, 0);
  ASSERT_EQ(n, 512);
  got.append(block, 512);
  ASSERT_TRUE(PumpReal([&] { return got.size() == data.size(); }));
  PumpQuietly();
  EXPECT_EQ(got, data);
  EXPECT_EQ(failures, 0) << "an FD_READ came with nothing to read";
  // 1488 bytes after the direct recv: three more events (512, 512, 464), none after the last.
  EXPECT_EQ(CountEvents(wsock::FD_READ), 5);
}

TEST_F(Events, AStreamArrivingInPiecesIsReadWholeWithNoEmptyReadEvent) {
  RawFd peer;
  wsock::SOCKET s = AcceptedPair(peer, DATA_MASK);
  std::string data = Pattern(300 * 1024 + 77);  // more than one read-ahead chunk
  std::string got;
  int reads = 0, failures = 0;
  onMessage = [&](HWND, UINT msg, WPARAM, LPARAM lParam) -> LRESULT {
    if (msg == WM_SOCK && LOWORD(lParam) == wsock::FD_READ) {
      ++reads;
      char block[512];
      int n = wsock::recv(s, block, 512, 0);
      if (n > 0) got.append(block, static_cast<size_t>(n));
      if (n <= 0) ++failures;
    }
    return 0;
  };
  // The last step sends only the 7277 bytes left after 300000. The inner wait may time out without
  // failing the test; the pump after the loop decides whether the whole stream arrived.
  for (size_t sent = 0; sent < data.size(); sent += 10000) {
    ASSERT_TRUE(RawSendAll(peer, data.substr(sent, 10000)));
    // Half of each piece is left unread when the next one arrives.
    PumpReal([&] { return got.size() >= sent + 5000; }, 2000);
  }
  ASSERT_TRUE(PumpReal([&] { return got.size() == data.size(); }));
  EXPECT_EQ(got, data);
  EXPECT_EQ(failures, 0) << "an FD_READ came with nothing to read";
  // 307277 bytes divided by 512 is 600 in whole numbers, a lower bound because one recv takes at
  // most 512 bytes. Short reads at the ends of pieces only add to the count.
  EXPECT_GE(reads, static_cast<int>(data.size() / 512));
}

// The download's close handling: peek at the close event, post the close again behind the
// reads already waiting while data remain, and read the rest.
TEST_F(Events, CloseWhileDataRemainIsRepostedBehindTheReads) {
  RawFd peer;
  wsock::SOCKET s = AcceptedPair(peer, DATA_MASK);
  std::string data = Pattern(5000);
  std::string got;
  int layerCloses = 0, reposts = 0, failures = 0;
  bool closed = false;
  size_t readAtClose = 0;
  onMessage = [&](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (msg != WM_SOCK) return 0;
    char block[512];
    if (LOWORD(lParam) == wsock::FD_READ) {
      int n = wsock::recv(s, block, 512, 0);
      if (n > 0) got.append(block, static_cast<size_t>(n));
      // A result of 0 is not counted here, unlike in the tests above, because the peer has closed
      // and a read may meet the end of stream.
      if (n < 0) ++failures;
    } else if (LOWORD(lParam) == wsock::FD_CLOSE) {
      // The reposted close carries 0 as its word parameter, so only closes posted by the socket
      // layer are counted, and there must be exactly one however often the handler reposts.
      if (wParam == s) ++layerCloses;
      EXPECT_FALSE(closed) << "a close event after the transfer ended";
      // Peeking tells whether data remain without consuming them, so the FD_READ handling still
      // receives every byte. Zero or an error ends the transfer.
      int p = wsock::recv(s, block, 512, wsock::MSG_PEEK);
      if (p > 0) {
        ++reposts;
        PostMessage(hwnd, WM_SOCK, 0, MAKELPARAM(wsock::FD_CLOSE, 0));
      } else {
        closed = true;
        readAtClose = got.size();
      }
    }
    return 0;
  };
  // All 5000 bytes and the close are sent before any pumping, so the close event can overtake the
  // reads, which need ten calls of 512 bytes.
  ASSERT_TRUE(RawSendAll(peer, data));
  peer.Close();
  ASSERT_TRUE(PumpReal([&] { return closed; }));
  PumpQuietly();
  EXPECT_EQ(got, data);
  EXPECT_EQ(readAtClose, data.size()) << "the transfer ended before all data were read";
  EXPECT_EQ(layerCloses, 1);
  EXPECT_GT(reposts, 0) << "the close was expected to arrive while data remained";
  EXPECT_EQ(failures, 0);
  char block[512];
  EXPECT_EQ(wsock::recv(s, block, 512, 0), 0);
}

TEST_F(Events, AResetGivesCloseWithConnResetAndAnOrderlyCloseGivesZero) {
  struct Case {
    bool reset;
    WORD closeError;
    int recvResult;
    int recvError;
  };
  for (const Case& c : {Case{false, 0, 0, 0}, Case{true, wsock::WSAECONNRESET, -1, wsock::WSAECONNRESET}}) {
    // Without this, the FD_CLOSE recorded in the first round would satisfy the wait in the second
    // before its own event came.
    seen.clear();
    RawFd peer;
    wsock::SOCKET s = AcceptedPair(peer, DATA_MASK);
    if (c.reset) {
      // Lingering for zero seconds makes the close send a reset instead of an orderly end of
      // stream.
      linger hard{1, 0};
      ::setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    peer.Close();
    ASSERT_TRUE(PumpReal([] { return CountEvents(wsock::FD_CLOSE) == 1; })) << c.reset;
    PumpQuietly();
    EXPECT_EQ(CountEvents(wsock::FD_CLOSE), 1);
    EXPECT_EQ(CountEvents(wsock::FD_READ), 0) << "no data came, so no read event";
    for (const Event& e : SocketEvents()) {
      if (e.event == wsock::FD_CLOSE) {
        EXPECT_EQ(e.error, c.closeError) << c.reset;
      }
    }
    char block[512];
    EXPECT_EQ(wsock::recv(s, block, 512, 0), c.recvResult);
    if (c.recvResult < 0) {
      EXPECT_EQ(wsock::WSAGetLastError(), c.recvError);
    }
    EXPECT_EQ(wsock::closesocket(s), 0);
  }
}

TEST_F(Events, AcceptIsReenabledByAccept) {
  uint16_t port = 0;
  wsock::SOCKET l = Listener(port);
  // Both clients connect before the first pump, so two connections are waiting while only one
  // event may be posted.
  RawFd first = RawConnect(port);
  RawFd second = RawConnect(port);
  ASSERT_TRUE(PumpReal([] { return CountEvents(wsock::FD_ACCEPT) == 1; }));
  PumpQuietly();
  EXPECT_EQ(CountEvents(wsock::FD_ACCEPT), 1) << "one event until accept is called";

  wsock::SOCKET a = wsock::accept(l, nullptr, nullptr);
  ASSERT_NE(a, wsock::INVALID_SOCKET);
  ASSERT_TRUE(PumpReal([] { return CountEvents(wsock::FD_ACCEPT) == 2; })) << "the second client waits";
  wsock::SOCKET b = wsock::accept(l, nullptr, nullptr);
  ASSERT_NE(b, wsock::INVALID_SOCKET);
  PumpQuietly();
  EXPECT_EQ(CountEvents(wsock::FD_ACCEPT), 2);
  // With the queue empty, accept on the registered listener must return at once instead of waiting
  // for a third client.
  EXPECT_EQ(wsock::accept(l, nullptr, nullptr), wsock::INVALID_SOCKET);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAEWOULDBLOCK);
  for (const Event& e : SocketEvents()) EXPECT_EQ(e.socket, l);
}

TEST_F(Events, ClosedSocketGetsNothingDelivered) {
  RawFd peer;
  wsock::SOCKET s = AcceptedPair(peer, DATA_MASK);
  HWND w = window;
  // Closing must discard messages by more than their word parameter, or this one would be lost
  // with the socket's own.
  PostMessage(w, WM_USER + 1, s, 0);  // someone else's message with the same word parameter
  ASSERT_TRUE(RawSendAll(peer, "226 data\r\n"));
  peer.Close();
  // Let the pump see the descriptor without dispatching: the events wait in the queue.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  MSG m;
  while (plat::QueuedMessageCount() < 4 && std::chrono::steady_clock::now() < until) {
    PeekMessage(&m, 0, 0, 0, PM_NOREMOVE);
  }
  ASSERT_GE(plat::QueuedMessageCount(), 4u);  // ours, FD_WRITE, FD_READ, FD_CLOSE
  EXPECT_EQ(wsock::closesocket(s), 0);
  // Four messages were queued; the close takes out the three socket events and leaves the foreign
  // one.
  EXPECT_EQ(plat::QueuedMessageCount(), 1u);
  PumpQuietly();
  EXPECT_TRUE(SocketEvents().empty());
  EXPECT_EQ(pumptest::CountOf(w, WM_USER + 1), 1);
}

TEST_F(Events, AConnectedSocketCanWriteOnceRightAfterRegistration) {
  // The control connection: a blocking connect, then registration.
  uint16_t port = 0;
  RawFd server = RawListener(port);
  wsock::SOCKET c = wsock::socket(AF_INET, wsock::SOCK_STREAM, 6);
  wsock::sockaddr_in to = Loopback(port);
  ASSERT_EQ(wsock::connect(c, AsAddr(to), sizeof to), 0);
  ASSERT_EQ(wsock::WSAAsyncSelect(c, window, WM_SOCK, 0x3b), 0);
  // The connect above can finish before this accept because the kernel completes the handshake for
  // a listening port, so one thread can play both ends.
  RawFd peer = RawAccept(server);
  ASSERT_GE(peer.get(), 0);
  PumpQuietly();
  // The connect was over before registration, so no FD_CONNECT is reported, only that the socket
  // can be written.
  ASSERT_EQ(SocketEvents().size(), 1u);
  EXPECT_EQ(SocketEvents()[0].event, wsock::FD_WRITE);
  EXPECT_EQ(SocketEvents()[0].socket, c);

  // A command line goes out before the program next sleeps, with no further event.
  ASSERT_EQ(wsock::send(c, "USER anonymous\r\n", 16, 0), 16);
  PumpQuietly(20);
  char buf[64];
  ssize_t n = ::recv(peer.get(), buf, sizeof buf, MSG_DONTWAIT);
  ASSERT_EQ(n, 16);
  EXPECT_EQ(std::string(buf, 16), "USER anonymous\r\n");
  // A send that succeeds does not re-enable FD_WRITE, so the count stays at one.
  EXPECT_EQ(CountEvents(wsock::FD_WRITE), 1);

  // Mask 0 stops events.
  ASSERT_EQ(wsock::WSAAsyncSelect(c, window, WM_SOCK, 0), 0);
  ASSERT_TRUE(RawSendAll(peer, "220 hello\r\n"));
  PumpQuietly();
  EXPECT_EQ(CountEvents(wsock::FD_READ), 0);
}

TEST_F(Events, ANonBlockingConnectReportsItsOutcomeAsFdConnect) {
  uint16_t open = 0, closed = 0;
  RawFd server = RawListener(open);
  {
    // The listener only picks a port number; it closes at the end of the scope, leaving a port
    // that refuses connections.
    RawFd gone = RawListener(closed);
  }
  for (uint16_t port : {open, closed}) {
    seen.clear();
    wsock::SOCKET c = wsock::socket(AF_INET, wsock::SOCK_STREAM, 6);
    // Registering before connecting makes the socket non-blocking, so the outcome arrives as an
    // event.
    ASSERT_EQ(wsock::WSAAsyncSelect(c, window, WM_SOCK, 0x3b), 0);
    wsock::sockaddr_in to = Loopback(port);
    int r = wsock::connect(c, AsAddr(to), sizeof to);
    int error = r == wsock::SOCKET_ERROR ? wsock::WSAGetLastError() : 0;
    if (error == wsock::WSAECONNREFUSED) {
      wsock::closesocket(c);  // refused before the call returned: nothing left to report
      continue;
    }
    // Even a connect that succeeds at once must still be followed by FD_CONNECT.
    EXPECT_TRUE(r == 0 || error == wsock::WSAEWOULDBLOCK) << error;
    ASSERT_TRUE(PumpReal([] { return CountEvents(wsock::FD_CONNECT) == 1; })) << port;
    PumpQuietly();
    std::vector<Event> events = SocketEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].event, wsock::FD_CONNECT);
    if (port == open) {
      EXPECT_EQ(events[0].error, 0);
      // A successful connect reports FD_CONNECT first and then FD_WRITE; a refused one stops after
      // FD_CONNECT, which carries the error.
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(events[1].event, wsock::FD_WRITE);
    } else {
      EXPECT_EQ(events[0].error, wsock::WSAECONNREFUSED);
      EXPECT_EQ(events.size(), 1u);
    }
    EXPECT_EQ(wsock::closesocket(c), 0);
  }
}

}  // namespace
}  // namespace socktest
