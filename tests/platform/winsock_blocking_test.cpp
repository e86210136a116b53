// Blocking calls that keep the program's messages flowing: connect and name look-up while
// timers tick, cancellation, the program's clean-up loop, and the quit message.
#include "tests/platform/winsock_fixture.h"
#include "tests/tools/fake_names.h"

namespace socktest {
namespace {

class Blocking : public SocketTest {
 protected:
  // A port whose accept queue is full: a connect to it stays pending (its SYN is dropped and
  // only retried a second later), so a test can act while it waits.
  void MakeStuckPort() {
    server = RawListener(port, 0);
    // The first one is queued at once; the second may already be the one left waiting.
    for (RawFd& f : fillers) f = RawConnect(port);
    pollfd p{fillers[0].get(), POLLOUT, 0};
    ::poll(&p, 1, 1000);
    p = pollfd{fillers[1].get(), POLLOUT, 0};
    ::poll(&p, 1, 20);
  }

  int ConnectStuck() {
    wsock::SOCKET c = wsock::socket(AF_INET, wsock::SOCK_STREAM, 6);
    wsock::sockaddr_in to = Loopback(port);
    int r = wsock::connect(c, AsAddr(to), sizeof to);
    return r == 0 ? 0 : wsock::WSAGetLastError();
  }

  uint16_t port = 0;
  RawFd server;
  RawFd fillers[2];
};

TEST_F(Blocking, ConnectKeepsTimersFlowingAndTheCleanupLoopEndsItAfterOneRound) {
  MakeStuckPort();
  ASSERT_NE(SetTimer(window, 7, 100, nullptr), 0u);
  int ticks = 0, rounds = 0;
  bool blockingSeen = false;
  onMessage = [&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg != WM_TIMER) return 0;
    ++ticks;
    blockingSeen = wsock::WSAIsBlocking() != FALSE;
    if (ticks == 3) {
      // The program's clean-up, run while the connect still waits (Cancel pressed).
      while (wsock::WSACleanup() == wsock::SOCKET_ERROR && wsock::WSAGetLastError() == wsock::WSAEINPROGRESS) {
        ++rounds;
        EXPECT_EQ(wsock::WSACancelBlockingCall(), 0);
        if (rounds == 5) break;  // the loop would not end: the count below fails the test
      }
    }
    return 0;
  };
  EXPECT_EQ(ConnectStuck(), wsock::WSAEINTR);
  EXPECT_EQ(ticks, 3) << "the connect ends as soon as it is cancelled";
  EXPECT_TRUE(blockingSeen);
  EXPECT_EQ(rounds, 1);
  EXPECT_FALSE(wsock::WSAIsBlocking());
  // The clean-up inside the call has stopped Windows Sockets.
  EXPECT_EQ(wsock::WSACleanup(), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSANOTINITIALISED);
}

TEST_F(Blocking, CancelOutsideAndInsideACall) {
  EXPECT_FALSE(wsock::WSAIsBlocking());
  EXPECT_EQ(wsock::WSACancelBlockingCall(), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAEINVAL);

  MakeStuckPort();
  int nestedError = 0;
  PostMessage(window, WM_USER + 1, 0, 0);
  onMessage = [&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_USER + 1) {
      // Only one blocking call at a time.
      EXPECT_EQ(wsock::gethostbyname("localhost"), nullptr);
      nestedError = wsock::WSAGetLastError();
      EXPECT_EQ(wsock::WSACancelBlockingCall(), 0);
    }
    return 0;
  };
  EXPECT_EQ(ConnectStuck(), wsock::WSAEINTR);
  EXPECT_EQ(nestedError, wsock::WSAEINPROGRESS);
  EXPECT_EQ(wsock::WSACleanup(), 0);
}

TEST_F(Blocking, TheQuitMessageEndsAConnectAndIsPassedOn) {
  MakeStuckPort();
  PostMessage(window, WM_USER + 1, 0, 0);
  onMessage = [&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_USER + 1) PostQuitMessage(0);
    return 0;
  };
  EXPECT_EQ(ConnectStuck(), wsock::WSAEINTR);
  MSG m{};
  ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(wsock::WSACleanup(), 0);
}

TEST_F(Blocking, ACancelledLookUpFailsWithEintrAndTheNextOneWorks) {
  ftptest::FakeNames names;
  names.Add("ftp", std::vector<plat::ResolvedAddress>{plat::ResolvedAddress::V4(127, 0, 0, 1)});
  names.Hold();  // the look-up is surely in flight when the posted message comes
  bool insideCall = false;
  onMessage = [&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_USER + 1) {
      insideCall = wsock::WSAIsBlocking() != FALSE;
      EXPECT_EQ(wsock::WSACancelBlockingCall(), 0);
    }
    return 0;
  };
  PostMessage(window, WM_USER + 1, 0, 0);
  EXPECT_EQ(wsock::gethostbyname("ftp"), nullptr);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAEINTR);
  EXPECT_TRUE(insideCall) << "the look-up did not pump messages while it waited";

  // The abandoned look-up's answer is dropped; a new call gets its own.
  names.Release();
  wsock::hostent* h = wsock::gethostbyname("ftp");
  ASSERT_NE(h, nullptr);
  uint32_t address;
  std::memcpy(&address, h->h_addr_list[0], 4);
  EXPECT_EQ(WsNtohl(address), 0x7F000001u);
  EXPECT_EQ(wsock::WSACleanup(), 0);
}

}  // namespace
}  // namespace socktest
