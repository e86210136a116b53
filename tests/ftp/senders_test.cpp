// The command senders, the PORT line, the data listener's peer check, EXEC, the engine's report
// and the progress arithmetic, checked on the bytes a loopback peer really receives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ftp/core/control.h"
#include "ftp/core/engine.h"
#include "ftp/core/report.h"
#include "ftp/core/sequencer.h"
#include "ftp/core/session.h"
#include "ftp/data/listener.h"
#include "ftp/data/progress_text.h"
#include "ftp/data/upload.h"
#include "ftp/words/data_mode.h"
#include "ftp/words/local.h"
#include "ftp/words/session_words.h"
#include "ftp/words/transfers.h"
#include "platform/plat.h"
#include "resources/ids.h"
#include "resources/resources.h"
#include "script/command.h"
#include "tests/ftp/loopback_peer.h"
#include "tests/tools/tempdir.h"
#include "tests/tools/test_presenter.h"

namespace {

BOOL QuietDialog(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

std::string Text(HWND dialog, int id) {
  char text[512] = {0};
  GetDlgItemText(dialog, id, text, sizeof text);
  return text;
}

// A transfer dialog with a procedure that does nothing, the sockets started, and the pump on
// the skipping clock with a short timer so that it never sleeps for long.
class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    static HINSTANCE instance = plat::CreateInstance(KavroResources());
    plat::ResetForTests();
    ResetSession();
    plat::SetClock(plat::SkipClock());
    presenter = &UseTestPresenter();
    hinstance = instance;
    dialog = CreateDialog(instance, "XFERDLG", 0, QuietDialog);
    ASSERT_NE(dialog, 0u);
    SetTimer(dialog, 99, 10, nullptr);
    WSADATA data{};
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
  }
  void TearDown() override {
    closesocket(info.controlsock);
    closesocket(info.datasock);
    closesocket(info.listensock);
    WSACleanup();
    plat::ResetForTests();
  }

  // Runs the pump until done() or a real-time deadline.
  bool PumpUntil(const std::function<bool()>& done, int deadlineMs = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    return plat::RunNestedLoop([&] { return done() || std::chrono::steady_clock::now() > end; }) && done();
  }

  // The bytes the peer has received once `expected` bytes have come (or the deadline passed).
  std::string Received(LoopbackPeer& peer, size_t expected) {
    std::string bytes;
    PumpUntil([&] {
      bytes += peer.Take();
      return bytes.size() >= expected;
    });
    return bytes;
  }

  void Connect(LoopbackPeer& peer) {
    std::string line = "CONN 127.0.0.1:" + std::to_string(peer.port());
    lstrcpyn(info.command, line.c_str(), sizeof info.command);
    ASSERT_EQ(ConnectToRemote(dialog, info), 0);
    ASSERT_TRUE(peer.Accept());
  }

  TestPresenter* presenter = nullptr;
  HWND dialog = 0;
};

TEST_F(Engine, ConnTakesHostAndPortFromTheLine) {
  LoopbackPeer peer;
  Connect(peer);
  EXPECT_STREQ(info.host, "127.0.0.1");
  EXPECT_EQ(info.port, peer.port());
  EXPECT_EQ(ntohs(info.remoteaddr.sin_port), peer.port());

  // An empty port text gives port 0, which no connect reaches: a Windows Sockets code.
  lstrcpyn(info.command, "CONN 127.0.0.1:", sizeof info.command);
  int16_t code = ConnectToRemote(dialog, info);
  EXPECT_GE(code, 10000) << code;
  EXPECT_EQ(info.port, 0);
  // A port text of any length folds into 16 bits without overrunning anything.
  lstrcpyn(info.command, ("CONN 127.0.0.1:" + std::string(200, '9')).c_str(), sizeof info.command);
  ConnectToRemote(dialog, info);
  EXPECT_STREQ(info.host, "127.0.0.1");
}

struct SenderCase {
  const char* command;
  int16_t (*sender)(HWND, SessionInfo&);
  int16_t result;
  std::string sent;
  const char* localfile;  // nullptr: not looked at
  int shownControl;       // 0: none
  const char* shown;
};

TEST_F(Engine, SendersShapeTheLinesTheyAreGiven) {
  const std::string longUser = "USER " + std::string(250, 'u');
  const std::vector<SenderCase> cases = {
      {"USER anonymous", SendUser, 0, "USER anonymous\r\n", nullptr, 0, nullptr},
      {longUser.c_str(), SendUser, 0, longUser + "\r\n", nullptr, 0, nullptr},
      {"QUIT please", SendQuit, 0, "QUIT\r\n", nullptr, 0, nullptr},
      {"QUIT", SendQuit, 0, "QUIT\r\n", nullptr, 0, nullptr},
      {"TYPE I", SendType, 0, "TYPE I\r\n", nullptr, 0, nullptr},
      {"TYPE I extra", SendType, 0, "TYPE I extra\r\n", nullptr, 0, nullptr},
      {"TYPE A", SendType, -2, "", nullptr, 0, nullptr},
      {"TYPE", SendType, -2, "", nullptr, 0, nullptr},
      {"TYPE  I", SendType, -2, "", nullptr, 0, nullptr},
      {"PASS my secret words", SendPass, 0, "PASS my secret words\r\n", nullptr, 0, nullptr},
      {"PASS", SendPass, 1, "", nullptr, 0, nullptr},
      {"RETR /pub/a.txt a.txt", SendRetr, 0, "RETR /pub/a.txt\r\n", "a.txt", IDC_SOURCE, "/pub/a.txt"},
      {"RETR  a.txt", SendRetr, 0, "RETR \r\n", "a.txt", IDC_SOURCE, ""},
      {"RETR \"monthly report.csv\" \"report 2027-01.csv\"", SendRetr, 0, "RETR monthly report.csv\r\n",
       "report 2027-01.csv", IDC_SOURCE, "monthly report.csv"},
      {"STOR up.bin /dev/null", SendStor, 0, "STOR up.bin\r\n", "/dev/null", IDC_DESTINATION, "up.bin"},
      // A local file that cannot be read sends no STOR: the server would make an empty file.
      {"STOR up.bin no-such-local.bin", SendStor, RESULT_NO_SOURCE, "", "no-such-local.bin", IDC_DESTINATION,
       "up.bin"},
      // Lines without both names are refused before anything is sent or shown.
      {"RETR a.txt", SendRetr, -3, "", "kept", IDC_SOURCE, "(before)"},
      {"RETR", SendRetr, -3, "", "kept", IDC_SOURCE, "(before)"},
      {"RETR a.txt ", SendRetr, -3, "", "kept", IDC_SOURCE, "(before)"},
      {"STOR remote", SendStor, -3, "", "kept", IDC_DESTINATION, "(before)"},
      {"STOR", SendStor, -3, "", "kept", IDC_DESTINATION, "(before)"},
      // More names than the line takes: the names it meant cannot be known.
      {"RETR  a.txt b.txt", SendRetr, -3, "", "kept", IDC_SOURCE, "(before)"},
      {"RETR r.bin l.bin more", SendRetr, -3, "", "kept", IDC_SOURCE, "(before)"},
  };
  LoopbackPeer peer;
  Connect(peer);
  for (const SenderCase& c : cases) {
    SCOPED_TRACE(c.command);
    lstrcpyn(info.command, c.command, sizeof info.command);
    lstrcpyn(info.localfile, "kept", sizeof info.localfile);
    SetDlgItemText(dialog, IDC_SOURCE, "(before)");
    SetDlgItemText(dialog, IDC_DESTINATION, "(before)");
    EXPECT_EQ(c.sender(dialog, info), c.result);
    // Every line is followed by a marker, so a refused line that sent anything would show.
    ASSERT_EQ(SendLine(info, "NOOP\r\n", 6), 0);
    std::string expected = c.sent + "NOOP\r\n";
    EXPECT_EQ(Received(peer, expected.size()), expected);
    if (c.localfile != nullptr) {
      EXPECT_STREQ(info.localfile, c.localfile);
    }
    if (c.shownControl != 0) {
      EXPECT_EQ(Text(dialog, c.shownControl), c.shown);
    }
  }
  EXPECT_TRUE(presenter->boxes().empty()) << presenter->DescribeBoxes();
}

// What the engine reports up, as a test takes it: the steps that start, and a password asked
// for (given when `answer` is not empty).
class RecordingReport final : public EngineReport {
 public:
  void StepStarted(const SessionInfo& session) override { steps.push_back(session.commandnumber); }
  void Why(const char*) override {}
  bool AskPassword(HWND, SessionInfo& session) override {
    ++asked;
    if (answer.empty()) return false;
    lstrcpyn(session.password, answer.c_str(), sizeof session.password);
    std::snprintf(session.command, sizeof session.command, "PASS %s", session.password);
    return true;
  }
  void ResultNotWritten(const char*, const char*, int) override {}

  std::string answer;
  int asked = 0;
  std::vector<int> steps;
};

// A PASS line without a password: the step asks the report the engine was handed, and sends
// what it gives; without one, the step fails with the box of a password that was not given.
TEST_F(Engine, PassWithoutPasswordAsksTheEnginesReport) {
  TempDir files;
  files.write("run.ini", "[KAVRO]\r\nFTPCommand1=PASS\r\n");
  lstrcpyn(info.scriptpath, files.file("run.ini").c_str(), sizeof info.scriptpath);
  LoopbackPeer peer;
  Connect(peer);
  for (const std::string answer : {"typed secret", ""}) {
    SCOPED_TRACE(answer);
    ResetEngineState();
    RecordingReport report;
    report.answer = answer;
    SetEngineReport(&report);
    info.commandnumber = 1;
    info.CommandInProgress = 0;
    ASSERT_EQ(GetCommand(info), 0);
    size_t boxes = presenter->boxes().size();
    StepTimer(dialog);
    SetEngineReport(nullptr);
    EXPECT_EQ(report.steps, std::vector<int>{1});
    EXPECT_EQ(report.asked, 1);
    ASSERT_EQ(SendLine(info, "NOOP\r\n", 6), 0);
    std::string sent = answer.empty() ? "" : "PASS " + answer + "\r\n";
    EXPECT_EQ(Received(peer, sent.size() + 6), sent + "NOOP\r\n");
    std::vector<std::string> shown;
    for (size_t i = boxes; i < presenter->boxes().size(); ++i) shown.push_back(presenter->boxes()[i].text);
    EXPECT_EQ(shown, answer.empty() ? std::vector<std::string>{"GetPassword() Error"} : std::vector<std::string>{});
  }
  ResetEngineState();  // the refused password left the run ending
}

TEST_F(Engine, PortLineNamesAddressAndPort) {
  struct Case {
    const char* address;
    uint16_t port;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"10.1.2.3", 1025, "PORT 10,1,2,3,4,1\r\n"},
      {"10.1.2.3", 65535, "PORT 10,1,2,3,255,255\r\n"},
      {"255.255.255.255", 65535, "PORT 255,255,255,255,255,255\r\n"},
      {"0.0.0.0", 256, "PORT 0,0,0,0,1,0\r\n"},
  };
  for (const Case& c : cases) {
    FormatPortLine(info, inet_addr(c.address), c.port);
    EXPECT_STREQ(info.portcommand, c.line);
    EXPECT_STREQ(info.localaddr, c.address);
  }
}

// The listener announces the control connection's local address and a port that really
// reaches it; a stranger's connection is turned away and the server's is taken.
TEST_F(Engine, ListenerTakesOnlyTheServersConnection) {
  LoopbackPeer peer;
  Connect(peer);
  ASSERT_EQ(CreateListenSocket(dialog, info), 0);
  unsigned h1, h2, h3, h4, p1, p2;
  ASSERT_EQ(sscanf(info.portcommand, "PORT %u,%u,%u,%u,%u,%u\r\n", &h1, &h2, &h3, &h4, &p1, &p2), 6);
  EXPECT_EQ(std::string(info.localaddr), "127.0.0.1");
  uint16_t port = static_cast<uint16_t>(p1 * 256 + p2);
  ASSERT_EQ(SendPort(dialog, info), 0);
  EXPECT_EQ(Received(peer, strlen(info.portcommand)), std::string(info.portcommand));

  int stranger = ConnectFrom("127.0.0.2", port);
  ASSERT_GE(stranger, 0);
  ListenSocketEvent(dialog, MAKELPARAM(FD_ACCEPT, 0));
  EXPECT_EQ(info.datasock, 0u) << "a stranger became the data connection";
  int server = ConnectFrom("127.0.0.1", port);
  ASSERT_GE(server, 0) << "the listener stopped listening after the stranger";
  ListenSocketEvent(dialog, MAKELPARAM(FD_ACCEPT, 0));
  EXPECT_NE(info.datasock, 0u);
  EXPECT_NE(info.datasock, INVALID_SOCKET);
  EXPECT_EQ(Text(dialog, IDC_STATUSTEXT), "Accepting Data Connection");
  EXPECT_TRUE(presenter->boxes().empty()) << presenter->DescribeBoxes();
  EXPECT_EQ(info.failed, 0);
  CloseDescriptor(stranger);
  CloseDescriptor(server);
}

TEST_F(Engine, ExecStartsProgramsWithoutAShell) {
  struct Case {
    const char* command;
    int16_t result;
  };
  const std::vector<Case> cases = {
      {"EXEC /bin/true", 0},
      {"EXEC /bin/sh -c \"exit 0\"", 0},
      {"EXEC", -1},
      {"EXEC ", -1},
      {"EXEC /no/such/program", -1},
      {"EXEC true; touch /tmp/kavro-engine-shell-ran", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    lstrcpyn(info.command, c.command, sizeof info.command);
    EXPECT_EQ(Exec(dialog, info), c.result);
  }
}

TEST(Progress, PercentageHoldsPastFourGibibytes) {
  constexpr uint64_t GiB = 1ull << 30;
  struct Case {
    uint64_t count, size, percent;
  };
  const std::vector<Case> cases = {
      {0, 100, 0},
      {50, 100, 50},
      {42949673, 42949673, 100},  // count * 100 no longer fits 32 bits
      {5 * GiB, 10 * GiB, 50},
      {9 * GiB, 6 * GiB, 150},  // more arrived than announced
      {UINT64_MAX, UINT64_MAX, 100},
      {UINT64_MAX / 2, 1, UINT64_MAX - 1},  // saturated, never wrapped
      {7, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Percentage(c.count, c.size), c.percent) << c.count << "/" << c.size;
}

TEST_F(Engine, ProgressTextsShowTrueValuesPastFourGibibytes) {
  constexpr uint64_t GiB = 1ull << 30;
  info.filesize = 10 * GiB;
  bytecount = 5 * GiB;
  ShowBytes(dialog, "Bytes Received: %llu");
  ShowPercent(dialog);
  EXPECT_EQ(Text(dialog, IDC_BYTES), "Bytes Received: 5368709120");
  EXPECT_EQ(Text(dialog, IDC_PERCENT), "50%");
  bytecount = 15 * GiB;
  ShowPercent(dialog);
  EXPECT_EQ(Text(dialog, IDC_PERCENT), "150%");
  ClearPercent(dialog);
  EXPECT_EQ(Text(dialog, IDC_PERCENT), "");
  ShowPercent(dialog);  // the same value again after clearing is shown again
  EXPECT_EQ(Text(dialog, IDC_PERCENT), "150%");
}

// The count text is kept up to date by adding each block to its digits: whatever the steps
// (blocks, a count going back after a short send, a new digit, a jump past 4 GiB, the other
// direction's words), the record and the control hold exactly what printf would write.
TEST_F(Engine, ByteCountTextFollowsEveryChangeOfTheCount) {
  struct Step {
    const char* format;
    uint64_t count;
  };
  const std::vector<Step> steps = {
      {"Bytes Received: %llu", 0},          {"Bytes Received: %llu", 512},
      {"Bytes Received: %llu", 1024},       {"Bytes Received: %llu", 9728},
      {"Bytes Received: %llu", 10240},      {"Bytes Received: %llu", 10240},  // a new digit; no change
      {"Bytes Received: %llu", 10752},      {"Bytes Received: %llu", 19488},
      {"Bytes Received: %llu", 20000},      {"Bytes Received: %llu", 19999488},
      {"Bytes Received: %llu", 20000000},  // a carry through a run of nines
      {"Bytes Received: %llu", 999999999},
      {"Bytes Received: %llu", 1000000511}, {"Bytes Received: %llu", 5ull << 30},
      {"Bytes Received: %llu", (5ull << 30) + 17},
      {"Bytes Sent: %llu", 3},              {"Bytes Sent: %llu", 515},       {"Bytes Sent: %llu", 100},  // back
      {"Bytes Sent: %llu", 99},             {"Bytes Sent: %llu", 611},       {"Bytes Sent: %llu", UINT64_MAX},
      {"Bytes Received: %llu", 0},
  };
  std::vector<uint64_t> blocks;
  for (uint64_t count = 0; count < 200000; count += 512) blocks.push_back(count);
  for (const Step& step : steps) {
    bytecount = step.count;
    ShowBytes(dialog, step.format);
    char expected[64];
    std::snprintf(expected, sizeof expected, step.format, static_cast<unsigned long long>(step.count));
    EXPECT_STREQ(info.progress, expected);
    EXPECT_EQ(Text(dialog, IDC_BYTES), expected);
  }
  for (uint64_t count : blocks) {  // every block of a small download, from 0
    bytecount = count;
    ShowBytes(dialog, "Bytes Received: %llu");
    ASSERT_EQ(std::string(info.progress), "Bytes Received: " + std::to_string(count));
  }
  EXPECT_EQ(Text(dialog, IDC_BYTES), "Bytes Received: " + std::to_string(blocks.back()));
  // A new session empties the record the text is kept in: the next block writes it afresh.
  ResetSession();
  bytecount = blocks.back() + 512;
  ShowBytes(dialog, "Bytes Received: %llu");
  EXPECT_EQ(Text(dialog, IDC_BYTES), "Bytes Received: " + std::to_string(bytecount));
}

// The percentage is worked out again only when the count leaves the range of its value, and
// that range must be exact at both ends, for sizes large and small.
TEST_F(Engine, PercentageChangesAtExactlyTheRightCounts) {
  for (uint64_t size : std::vector<uint64_t>{1, 7, 100, 1000, 123457, uint64_t{10} << 30}) {
    SCOPED_TRACE(size);
    info.filesize = size;
    ClearPercent(dialog);
    std::vector<uint64_t> counts;
    for (uint64_t p = 0; p <= 120; ++p) {
      uint64_t at = static_cast<uint64_t>((static_cast<unsigned __int128>(p) * size + 99) / 100);  // first count of p%
      for (uint64_t c : {at - 1, at, at + 1}) {
        if (c <= size * 2) counts.push_back(c);
      }
    }
    counts.push_back(3);  // and back: an upload's count goes down after a short send
    for (uint64_t count : counts) {
      bytecount = count;
      ShowPercent(dialog);
      ASSERT_EQ(Text(dialog, IDC_PERCENT), std::to_string(Percentage(count, size)) + "%") << count;
    }
  }
}

// An upload past 4 GiB into a peer that stops reading: when the socket would block, count and
// file position go back together to the first unsent byte, with no 32-bit wrap, and the peer
// gets exactly the bytes counted.
TEST_F(Engine, UploadResendPositionHoldsPastFourGibibytes) {
  constexpr uint64_t start = (5ull << 30) + 123;
  TempDir files;
  std::filesystem::path source = files.file("sparse.bin");
  files.write("sparse.bin", "");
  std::filesystem::resize_file(source, start + (256ull << 20));  // sparse: costs no disk
  LoopbackPeer peer;
  Connect(peer);
  info.datasock = info.controlsock;  // any connected socket does for the send loop
  info.hlocalfile = _lopen(source.c_str(), OF_READ);
  ASSERT_NE(info.hlocalfile, HFILE_ERROR);
  localfileopen = 1;
  ASSERT_EQ(_llseek(info.hlocalfile, static_cast<int64_t>(start), 0), static_cast<int64_t>(start));
  bytecount = start;
  info.filesize = start + (256ull << 20);
  info.datawrite = 1;

  SendFileBlocks(dialog, TRACE_UPLOAD_DATA_WRITE);

  EXPECT_EQ(info.datawrite, 0) << "the loop ends only when the socket would block";
  ASSERT_GT(bytecount, start);
  EXPECT_EQ(_llseek(info.hlocalfile, 0, 1), static_cast<int64_t>(bytecount));
  EXPECT_EQ(Text(dialog, IDC_PERCENT), "95%");
  uint64_t sent = bytecount - start;
  std::string got = Received(peer, sent);
  EXPECT_EQ(got.size(), sent);
  EXPECT_EQ(got.find_first_not_of('\0'), std::string::npos);
  _lclose(info.hlocalfile);
  localfileopen = 0;
  info.datasock = 0;
}

}  // namespace
