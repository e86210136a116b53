// Sending through the write-behind buffer: would-block and FD_WRITE as an upload meets them,
// and closes that still deliver every byte before the end of stream.
#include <atomic>
#include <thread>

#include "tests/platform/winsock_fixture.h"

namespace socktest {
namespace {

constexpr long DATA_MASK = 0x33;
// A loopback sender still gets a few MiB into the kernel before it would block.
constexpr int SMALL_WINDOW = 16 * 1024;

std::string FillUp(wsock::SOCKET s, const std::string& data);
void SetLinger(wsock::SOCKET s, uint16_t onoff, uint16_t seconds);

class Data : public SocketTest {
 protected:
  // A pair whose socket was filled (its peer reads nothing) and then closed with SO_LINGER
  // on a time, so the close must wait for the output it owes. The kernel may still take that
  // output between the fill and the close (a busy machine gives the peer's side time to make
  // room), and the close then succeeds at once: such a try shows nothing and is made again.
  wsock::SOCKET OwingClose(RawFd& peer, std::string* sent) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      wsock::SOCKET s = AcceptedPair(peer, DATA_MASK, SMALL_WINDOW);
      PumpQuietly();  // the FD_WRITE of the registration
      std::string taken = FillUp(s, Pattern(8 * 1024 * 1024));
      SetLinger(s, 1, 30);
      if (wsock::closesocket(s) == wsock::SOCKET_ERROR) {
        EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAEWOULDBLOCK);
        if (sent != nullptr) *sent = taken;
        return s;
      }
      seen.clear();
    }
    ADD_FAILURE() << "every close found its output already taken";
    return wsock::INVALID_SOCKET;
  }
};

// Reads a raw peer to its end on a thread of its own, while the test pumps messages.
class PeerReader {
 public:
  explicit PeerReader(const RawFd& peer, int deadlineMs = 10000)
      : thread_([this, &peer, deadlineMs] {
          bytes = RawReadToEnd(peer, ended, deadlineMs);
          finished = true;
        }) {}
  ~PeerReader() {
    if (thread_.joinable()) thread_.join();
  }
  void Join() { thread_.join(); }

  std::string bytes;
  bool ended = false;
  std::atomic<bool> finished{false};

 private:
  std::thread thread_;
};

// The upload loop of the program: 512-byte blocks until would-block or the end, then close.
struct Upload {
  wsock::SOCKET s;
  const std::string& data;
  size_t block = 512;
  size_t offset = 0;
  int wouldBlocks = 0;
  int otherErrors = 0;
  bool closed = false;

  void Run() {
    while (offset < data.size()) {
      int n = static_cast<int>(std::min<size_t>(block, data.size() - offset));
      int r = wsock::send(s, data.data() + offset, n, 0);
      if (r == wsock::SOCKET_ERROR) {
        if (wsock::WSAGetLastError() == wsock::WSAEWOULDBLOCK) {
          ++wouldBlocks;
        } else {
          ++otherErrors;
        }
        return;
      }
      offset += static_cast<size_t>(r);
    }
    closed = wsock::closesocket(s) == 0;
  }
};

// Blocks of 512 bytes fill the write-behind buffer exactly; blocks of another size meet its end
// with room left that is too small for them, while the kernel still holds what a short write left.
class DataBlocks : public Data, public ::testing::WithParamInterface<size_t> {};

TEST_P(DataBlocks, WouldBlockThenWriteEventResumesAndEveryByteArrivesInOrder) {
  RawFd peer;
  wsock::SOCKET s = AcceptedPair(peer, DATA_MASK, SMALL_WINDOW);
  std::string data = Pattern(8 * 1024 * 1024 + 100);
  Upload upload{s, data, GetParam()};
  int writeEvents = 0;
  onMessage = [&](HWND, UINT msg, WPARAM, LPARAM lParam) -> LRESULT {
    if (msg == WM_SOCK && LOWORD(lParam) == wsock::FD_WRITE) {
      ++writeEvents;
      upload.Run();
    }
    return 0;
  };
  // The first FD_WRITE starts the upload; the peer reads nothing, so it soon would block.
  ASSERT_TRUE(PumpReal([&] { return upload.wouldBlocks == 1; }));
  ASSERT_LT(upload.offset, data.size());
  PumpQuietly();
  EXPECT_EQ(writeEvents, 1) << "no FD_WRITE while the peer takes nothing";

  PeerReader reader(peer);
  ASSERT_TRUE(PumpReal([&] { return upload.closed && reader.finished; }, 20000));
  reader.Join();
  EXPECT_EQ(upload.otherErrors, 0);
  EXPECT_EQ(writeEvents, upload.wouldBlocks + 1) << "one FD_WRITE per would-block";
  EXPECT_TRUE(reader.ended);
  ASSERT_EQ(reader.bytes.size(), data.size());
  EXPECT_TRUE(reader.bytes == data) << "bytes lost, doubled or reordered";
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, DataBlocks, ::testing::Values(512, 1000));

// The end of an upload: the program closes while output is still buffered; the server learns
// the file has ended only from the end of stream, which must come after the last byte.
TEST_F(Data, CloseWithBufferedOutputDeliversItThenTheEndOfStream) {
  for (bool byCleanup : {false, true}) {
    RawFd peer;
    wsock::SOCKET s = AcceptedPair(peer, DATA_MASK, SMALL_WINDOW);
    std::string data = Pattern(8 * 1024 * 1024);
    Upload upload{s, data};
    upload.Run();  // until the kernel and our buffer are full
    ASSERT_EQ(upload.wouldBlocks, 1) << upload.offset << " closed " << upload.closed;
    size_t taken = upload.offset;
    ASSERT_EQ(wsock::closesocket(s), 0);

    PeerReader reader(peer);
    if (byCleanup) {
      // The program's last word: WSACleanup waits (bounded) for the output to drain.
      EXPECT_EQ(wsock::WSACleanup(), 0);
    } else {
      ASSERT_TRUE(PumpReal([&] { return reader.finished.load(); }, 15000));
    }
    reader.Join();
    EXPECT_TRUE(reader.ended) << byCleanup;
    ASSERT_EQ(reader.bytes.size(), taken) << byCleanup;
    EXPECT_TRUE(reader.bytes == data.substr(0, taken)) << byCleanup;
    if (byCleanup) {
      wsock::WSADATA d{};
      ASSERT_EQ(wsock::WSAStartup(0x0101, &d), 0);
    }
  }
}

TEST_F(Data, OutputReachesTheKernelInSendOrderAcrossSockets) {
  // A server that opened the data connection early must still get the STOR line first.
  RawFd controlPeer, dataPeer;
  wsock::SOCKET control = AcceptedPair(controlPeer, 0x3b);
  wsock::SOCKET data = AcceptedPair(dataPeer, DATA_MASK);
  ASSERT_EQ(wsock::send(control, "STOR f\r\n", 8, 0), 8);
  std::string block = Pattern(512);
  ASSERT_EQ(wsock::send(data, block.data(), 512, 0), 512);
  char buf[16];
  // No pumping in between: the line is in the kernel as soon as the data socket is written.
  ASSERT_EQ(::recv(controlPeer.get(), buf, sizeof buf, MSG_DONTWAIT), 8);
  EXPECT_EQ(std::string(buf, 8), "STOR f\r\n");
}

TEST_F(Data, ASocketWithoutRegistrationWaitsInsteadOfRefusing) {
  uint16_t port = 0;
  RawFd server = RawListener(port);
  wsock::SOCKET c = wsock::socket(AF_INET, wsock::SOCK_STREAM, 6);
  wsock::sockaddr_in to = Loopback(port);
  ASSERT_EQ(wsock::connect(c, AsAddr(to), sizeof to), 0);
  RawFd peer = RawAccept(server);
  ASSERT_GE(peer.get(), 0);
  std::string data = Pattern(2 * 1024 * 1024);
  PeerReader reader(peer);
  for (size_t off = 0; off < data.size(); off += 4096) {
    ASSERT_EQ(wsock::send(c, data.data() + off, 4096, 0), 4096);
  }
  ASSERT_EQ(wsock::closesocket(c), 0);
  ASSERT_TRUE(PumpReal([&] { return reader.finished.load(); }, 15000));
  reader.Join();
  EXPECT_TRUE(reader.ended);
  EXPECT_TRUE(reader.bytes == data);

  // And a blocking recv waits for the peer's bytes, then sees the end of stream.
  wsock::SOCKET d = wsock::socket(AF_INET, wsock::SOCK_STREAM, 6);
  ASSERT_EQ(wsock::connect(d, AsAddr(to), sizeof to), 0);
  RawFd other = RawAccept(server);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    RawSendAll(other, "221 bye\r\n");
    other.Close();
  });
  char buf[512];
  int n = wsock::recv(d, buf, sizeof buf, 0);
  writer.join();
  ASSERT_EQ(n, 9);
  EXPECT_EQ(std::string(buf, 9), "221 bye\r\n");
  EXPECT_EQ(wsock::recv(d, buf, sizeof buf, 0), 0);
}

}  // namespace
}  // namespace socktest

namespace socktest {
namespace {

// SO_LINGER with 0 makes closesocket a reset: the peer sees ECONNRESET, never an end of stream
// that would pass for a complete transfer, and output still buffered is dropped.
TEST_F(Data, AbortiveCloseResetsTheConnectionAndDropsUnsentOutput) {
  RawFd peer;
  wsock::SOCKET s = AcceptedPair(peer, DATA_MASK);
  ASSERT_EQ(wsock::send(s, "partial", 7, 0), 7);
  wsock::linger reset{1, 0};
  const char* option = reinterpret_cast<const char*>(&reset);
  EXPECT_EQ(wsock::setsockopt(s, WS_SOL_SOCKET, 0x0004, option, sizeof reset), wsock::SOCKET_ERROR);
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAENOPROTOOPT);
  ASSERT_EQ(wsock::setsockopt(s, WS_SOL_SOCKET, WS_SO_LINGER, option, sizeof reset), 0);
  ASSERT_EQ(wsock::closesocket(s), 0);

  char buffer[64];
  ssize_t n = 0;
  int error = 0;
  std::string received;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    pollfd p{peer.get(), POLLIN, 0};
    ::poll(&p, 1, 100);
    n = ::recv(peer.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    error = errno;
    if (n > 0) received.append(buffer, static_cast<size_t>(n));
  } while ((n > 0 || (n < 0 && error == EAGAIN)) && std::chrono::steady_clock::now() < until);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(error, ECONNRESET);
  EXPECT_EQ(received, "") << "output buffered before the reset went out";
}

}  // namespace
}  // namespace socktest

namespace socktest {
namespace {

// Fills the kernel and the write-behind buffer of s (its peer reads nothing meanwhile); the
// bytes sent are returned.
std::string FillUp(wsock::SOCKET s, const std::string& data) {
  size_t offset = 0;
  while (offset < data.size()) {
    int n = static_cast<int>(std::min<size_t>(512, data.size() - offset));
    int r = wsock::send(s, data.data() + offset, n, 0);
    if (r == wsock::SOCKET_ERROR) break;
    offset += static_cast<size_t>(r);
  }
  return data.substr(0, offset);
}

void SetLinger(wsock::SOCKET s, uint16_t onoff, uint16_t seconds) {
  wsock::linger value{onoff, seconds};
  ASSERT_EQ(wsock::setsockopt(s, WS_SOL_SOCKET, WS_SO_LINGER, reinterpret_cast<const char*>(&value), sizeof value), 0);
}

// SO_LINGER with a time: the close of a registered socket that still owes output waits, the
// program hears FD_WRITE as output moves, and the close succeeds once all of it went out; the
// peer gets every byte, then the end of stream.
TEST_F(Data, WaitingCloseDeliversEveryByteThenTheEndOfStream) {
  RawFd peer;
  std::string sent;
  wsock::SOCKET s = OwingClose(peer, &sent);
  ASSERT_NE(s, wsock::INVALID_SOCKET);
  int tries = 1;
  bool closed = false;
  onMessage = [&](HWND, UINT msg, WPARAM, LPARAM lParam) -> LRESULT {
    if (msg != WM_SOCK || LOWORD(lParam) != wsock::FD_WRITE || closed) return 0;
    ++tries;
    int r = wsock::closesocket(s);
    closed = r == 0;
    EXPECT_TRUE(closed || wsock::WSAGetLastError() == wsock::WSAEWOULDBLOCK) << wsock::WSAGetLastError();
    return 0;
  };
  PumpQuietly();
  EXPECT_EQ(tries, 1) << "FD_WRITE while nothing moved";
  PeerReader reader(peer);
  ASSERT_TRUE(PumpReal([&] { return closed && reader.finished.load(); }, 20000));
  reader.Join();
  EXPECT_GE(tries, 2);
  EXPECT_TRUE(reader.ended) << "no end of stream after the last byte";
  ASSERT_EQ(reader.bytes.size(), sent.size());
  EXPECT_TRUE(reader.bytes == sent);
}

// What is owed can no longer be delivered (the peer reset the connection): the waiting close
// fails with that error, and the socket is gone all the same.
TEST_F(Data, WaitingCloseOverAResetConnectionReportsTheLoss) {
  RawFd peer;
  wsock::SOCKET s = OwingClose(peer, nullptr);
  ASSERT_NE(s, wsock::INVALID_SOCKET);
  int result = 0;
  int error = 0;
  onMessage = [&](HWND, UINT msg, WPARAM, LPARAM lParam) -> LRESULT {
    if (msg != WM_SOCK || LOWORD(lParam) != wsock::FD_WRITE || result != 0) return 0;
    if (wsock::closesocket(s) == wsock::SOCKET_ERROR && wsock::WSAGetLastError() != wsock::WSAEWOULDBLOCK) {
      result = -1;
      error = wsock::WSAGetLastError();
    }
    return 0;
  };
  ::linger hard{1, 0};
  ::setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  peer.Close();
  ASSERT_TRUE(PumpReal([&] { return result != 0; }, 10000));
  EXPECT_EQ(error, wsock::WSAECONNRESET);
  EXPECT_EQ(wsock::closesocket(s), wsock::SOCKET_ERROR) << "the socket is still there";
  EXPECT_EQ(wsock::WSAGetLastError(), wsock::WSAENOTSOCK);
}

// A plain close leaves the output owed to drain in the background; a peer that never takes it
// gets a reset once the time is up, never an end of stream after a part.
TEST_F(Data, BackgroundDrainThatRunsOutOfTimeEndsInAReset) {
  // The kernel may take all the output before the close (a busy machine gives the peer's side
  // time to make room): then nothing is owed, the whole stream arrives with its end, and the
  // try shows nothing, so it is made again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    RawFd peer;
    wsock::SOCKET s = AcceptedPair(peer, DATA_MASK, SMALL_WINDOW);
    const size_t sent = FillUp(s, Pattern(8 * 1024 * 1024)).size();
    ASSERT_EQ(wsock::closesocket(s), 0);
    // A timer moves the pump's clock past the limit while nothing is read.
    UINT tick = SetTimer(window, 1, 1000, nullptr);
    int64_t start = plat::GetClock().NowMs();
    PumpReal([&] { return plat::GetClock().NowMs() - start > 8000; }, 10000);
    KillTimer(window, tick);
    // Read what the kernel holds: the end must be a reset.
    size_t got = 0;
    ssize_t n = 0;
    int error = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[65536];
    do {
      n = ::recv(peer.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      error = errno;
      if (n > 0) got += static_cast<size_t>(n);
      if (n < 0 && error == EAGAIN) {
        pollfd p{peer.get(), POLLIN, 0};
        ::poll(&p, 1, 10);
      }
    } while ((n > 0 || (n < 0 && error == EAGAIN)) && std::chrono::steady_clock::now() < until);
    if (n == 0 && got == sent) continue;
    EXPECT_EQ(n, -1) << "a cut-short stream ended as if it were whole, after " << got << " of " << sent << " bytes";
    EXPECT_EQ(error, ECONNRESET);
    return;
  }
  ADD_FAILURE() << "every try found its output already taken before the close";
}

}  // namespace
}  // namespace socktest
