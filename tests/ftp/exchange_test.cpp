// A command's own exchanges with the server (ftp/core/exchange.h), driven step by step against
// the scripted server: each reply handed over whole however it comes, a 550 that is an answer
// rather than a failure, a refusal the handler fails on, exchanges before and after a
// download's main line, the Timeout while an exchange waits, and the undo on the way out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ftp/core/control.h"
#include "ftp/core/engine.h"
#include "ftp/core/exchange.h"
#include "ftp/core/progress.h"
#include "ftp/core/sequencer.h"
#include "ftp/core/session.h"
#include "ftp/data/listener.h"
#include "ftp/data/transfer.h"
#include "ftp/words/data_mode.h"
#include "ftp/words/session_words.h"
#include "ftp/words/transfers.h"
#include "platform/plat.h"
#include "resources/ids.h"
#include "resources/resources.h"
#include "script/command.h"
#include "script/log.h"
#include "tests/tools/ftp_server.h"
#include "tests/tools/paced_clock.h"
#include "tests/tools/scenario.h"
#include "tests/tools/tempdir.h"
#include "tests/tools/test_presenter.h"

using namespace ftptest;

namespace {

std::atomic<int> cancels;  // cancel commands handled
std::vector<std::pair<int, std::string>> undone;  // what the undo's report heard

BOOL Dialog(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SOCKET_CONTROL:
      ControlSocketEvent(hwnd, lParam);
      return TRUE;
    case WM_SOCKET_LISTEN:
      ListenSocketEvent(hwnd, lParam);
      return TRUE;
    case WM_SOCKET_DATA:
      DataSocketEvent(hwnd, lParam);
      return TRUE;
    case WM_TIMER:
      if (wParam == ID_TIMER_DEADLINE) ProgressDeadline(hwnd);
      return TRUE;
    case WM_COMMAND:
      // As the dialog's cancel road: a cancel during the undo's wait cuts it short.
      if (wParam != static_cast<WPARAM>(IDCANCEL)) return TRUE;
      if (UndoUnderWay()) {
        CutUndoShort();
        return TRUE;
      }
      ++cancels;
      RunUndo(hwnd);
      return TRUE;
    default:
      return FALSE;
  }
}

// What the handlers below saw, and the lines they are to send next.
std::vector<std::pair<int, std::string>> replies;
std::vector<std::string> toSend;
std::string statusWhenAfterRan;

std::string Status(const std::string& key) {
  char value[64];
  GetPrivateProfileString("STATUS", key.c_str(), "(missing)", value, sizeof value, info.scriptpath);
  return value;
}

// Takes every reply; at each final one sends the next line, and completes the command when
// none is left.
void Chain(HWND hwnd, const ExchangeReply& reply) {
  replies.push_back({reply.code, std::string(reply.text, reply.length)});
  if (reply.code < 200) return;
  if (toSend.empty()) {
    CommandDone(hwnd);
    return;
  }
  std::string next = toSend.front();
  toSend.erase(toSend.begin());
  ASSERT_EQ(SendExchange(hwnd, next.c_str(), Chain), 0);
}

// Fails the command on a refusal, in the server's words.
void FailOnRefusal(HWND hwnd, const ExchangeReply& reply) {
  replies.push_back({reply.code, std::string(reply.text, reply.length)});
  if (reply.code >= 400) CommandFailed(hwnd, reply.text);
}

class Exchanges : public ::testing::Test {
 protected:
  void SetUp() override {
    static HINSTANCE instance = plat::CreateInstance(KavroResources());
    plat::ResetForTests();
    ResetSession();
    ResetEngineState();
    ResetExchanges();
    replies.clear();
    toSend.clear();
    statusWhenAfterRan.clear();
    undone.clear();
    cancels = 0;
    hinstance = instance;
    presenter = &UseTestPresenter();
    dialog = CreateDialog(instance, "XFERDLG", 0, Dialog);
    ASSERT_NE(dialog, 0u);
    WSADATA data{};
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
  }
  void TearDown() override {
    CloseSockets();
    CloseLog();
    if (server) server->Stop();
    plat::SetClock(plat::SkipClock());
    plat::ResetForTests();
  }
  void CloseSockets() {
    closesocket(info.controlsock);
    closesocket(info.datasock);
    closesocket(info.listensock);
    WSACleanup();
  }

  // Connects to a scripted server running `script`, command 1 being its CONN; the script's
  // further commands follow it. Returns once the greeting has completed CONN.
  void Connect(ServerScript script, const std::vector<std::string>& commands, int timeout = 300) {
    server = std::make_unique<FtpServer>(std::move(script));
    clock.SetBusy([this] { return server->Busy(); });
    plat::SetClock(clock);
    std::string text = "[Settings]\r\nDebug=1\r\nTimeout=" + std::to_string(timeout) +
                       "\r\n[KAVRO]\r\nFTPCommand1=CONN 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
    for (size_t i = 0; i < commands.size(); ++i) {
      text += "FTPCommand" + std::to_string(i + 2) + "=" + commands[i] + "\r\n";
    }
    dir.write("run.ini", text);
    lstrcpyn(info.scriptpath, dir.file("run.ini").c_str(), sizeof info.scriptpath);
    lstrcpyn(info.logpath, dir.file("run.log").c_str(), sizeof info.logpath);
    info.debug = 1;
    info.commandnumber = 1;
    ASSERT_EQ(GetCommand(info), 0);
    CreateLog(info);
    StartProgressClock(dialog, info.scriptpath);
    // As in a run: the step timer ticks, so that idle time is skipped 2 s at a time.
    SetTimer(dialog, ID_TIMER_STEP, STEP_PERIOD_MS, nullptr);
    Step(StartConn);
    ASSERT_TRUE(PumpUntil([] { return info.CommandInProgress == 0; })) << presenter->DescribeBoxes();
  }

  // A step as the sequencer runs it.
  void Step(void (*start)(HWND)) {
    ResetExchanges();
    start(dialog);
  }

  bool PumpUntil(const std::function<bool()>& done, int deadlineMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    return plat::RunNestedLoop([&] { return done() || std::chrono::steady_clock::now() > end; }) && done();
  }

  std::string Log() {
    CloseLog();
    return dir.read("run.log");
  }

  TempDir dir;
  PacedClock clock;
  std::unique_ptr<FtpServer> server;
  HWND dialog = 0;
  TestPresenter* presenter = nullptr;
};

// Command 2 runs exchanges only: a split reply, continuation lines holding a line that looks
// like an error reply, a 1xx before its final reply, and a 550 that the handler reads as an
// answer. Nothing of it is judged by the reply checker: no box, no cancel, and "Success" at
// the end.
TEST_F(Exchanges, HandOverEachReplyWholeAndLeaveItsMeaningToTheCommand) {
  ServerScript script;
  script.reply["SIZE"] = {"2", "13 4096\r\n"};
  script.reply["FEAT"] = {"211-Features:\r\n MDTM\r\n550 users online\r\n", "211 End\r\n"};
  script.reply["SITE"] = {"150 Working\r\n", "200 Done\r\n"};
  script.reply["DELE"] = {"550 No such file.\r\n"};
  script.reply["NOOP"] = {"200 NOOP ok.\r\n"};
  // Each piece goes out once the client has logged the last, so that each is a read of its own
  // (and at once then: a pause of the server's would be silence, which the clock skips).
  script.pauseMs = 0;
  script.clientRead = [this](const std::string& sent) { return WithoutTraces(dir.read("run.log")) == sent; };
  Connect(script, {"TYPE I", "QUIT"});
  toSend = {"FEAT", "SITE CHMOD 640 a.bin", "DELE gone.bin", "NOOP"};
  Step([](HWND hwnd) {
    StartCommand(hwnd, "Sending Command TYPE");
    ASSERT_EQ(SendExchange(hwnd, "SIZE a.bin", Chain), 0);
  });
  ASSERT_TRUE(PumpUntil([] { return info.CommandInProgress == 0 || cancels > 0; }));

  const std::vector<std::pair<int, std::string>> expected = {
      {213, "213 4096\r\n"},
      {211, "211-Features:\r\n MDTM\r\n550 users online\r\n211 End\r\n"},
      {150, "150 Working\r\n"},
      {200, "200 Done\r\n"},
      {550, "550 No such file.\r\n"},
      {200, "200 NOOP ok.\r\n"},
  };
  EXPECT_EQ(replies, expected);
  EXPECT_TRUE(presenter->boxes().empty()) << presenter->DescribeBoxes();
  EXPECT_EQ(cancels, 0);
  EXPECT_EQ(Status("CommandStatus2"), "Success");
  EXPECT_EQ(info.commandnumber, 3);
  EXPECT_EQ(info.ccommand, QUIT);
  server->Stop();
  EXPECT_EQ(server->Transcript(),
            (std::vector<std::string>{"SIZE a.bin\r\n", "FEAT\r\n", "SITE CHMOD 640 a.bin\r\n", "DELE gone.bin\r\n",
                                      "NOOP\r\n"}));
  std::string log = Log();
  // Every byte is in the log, and each line and reply has its trace line.
  EXPECT_NE(WithoutTraces(log).find("211-Features:\r\n MDTM\r\n550 users online\r\n211 End\r\n"), std::string::npos);
  std::vector<std::string> traces = TraceLines(log);
  std::vector<std::string> exchanges;
  for (const std::string& line : traces) {
    if (line.rfind("EXCHANGE ", 0) == 0) exchanges.push_back(line);
  }
  EXPECT_EQ(exchanges, (std::vector<std::string>{"EXCHANGE Send SIZE", "EXCHANGE Reply 213", "EXCHANGE Send FEAT",
                                                 "EXCHANGE Reply 211", "EXCHANGE Send SITE", "EXCHANGE Reply 150",
                                                 "EXCHANGE Reply 200", "EXCHANGE Send DELE", "EXCHANGE Reply 550",
                                                 "EXCHANGE Send NOOP", "EXCHANGE Reply 200"}));
}

// A handler that fails the command does so with the server's text as the box, as the reply
// checker would; replies that came in the same read after the one answered answer nothing.
TEST_F(Exchanges, ARefusalFailsTheCommandInTheServersWords) {
  ServerScript script;
  script.reply["DELE"] = {"550 a.bin: Permission denied\r\n421 Bye\r\n"};
  Connect(script, {"TYPE I"});
  Step([](HWND hwnd) {
    StartCommand(hwnd, "Sending Command TYPE");
    ASSERT_EQ(SendExchange(hwnd, "DELE a.bin", FailOnRefusal), 0);
  });
  ASSERT_TRUE(PumpUntil([] { return cancels > 0; }));
  EXPECT_EQ(replies, (std::vector<std::pair<int, std::string>>{{550, "550 a.bin: Permission denied\r\n"}}));
  ASSERT_EQ(presenter->boxes().size(), 1u) << presenter->DescribeBoxes();
  EXPECT_EQ(presenter->boxes()[0].text, "550 a.bin: Permission denied\r\n");
  EXPECT_EQ(info.failed, 1);
  EXPECT_EQ(Status("CommandStatus2"), "Fail");
  EXPECT_FALSE(ExchangeOpen());
}

// SIZE before the download's main line, DELE after it: the RETR goes through the standard
// path (its data connection, its 226), and the command counts only once the DELE after it
// is done.
void DeleAfterGet(HWND hwnd) {
  statusWhenAfterRan = Status("CommandStatus" + std::to_string(info.commandnumber));
  toSend.clear();
  ASSERT_EQ(SendExchange(hwnd, "DELE a.bin", Chain), 0);
}

void RetrAfterSize(HWND hwnd, const ExchangeReply& reply) {
  replies.push_back({reply.code, std::string(reply.text, reply.length)});
  EndExchanges();
  AfterMainLine(DeleAfterGet);
  StartRetr(hwnd);
}

TEST_F(Exchanges, BeforeAndAfterADownloadsMainLine) {
  ServerScript script;
  const std::string content = RandomBytes(3000, 5);
  script.files["a.bin"] = content;
  script.order = ReplyOrder::ReplyThenClose;  // the 226 comes before the download's end
  Connect(script, {"PORT", "RETR a.bin got.bin", "QUIT"});
  Step(StartPort);
  ASSERT_TRUE(PumpUntil([] { return info.CommandInProgress == 0; })) << presenter->DescribeBoxes();
  ASSERT_EQ(info.ccommand, RETR);
  ChangeDir here(dir.path());
  Step([](HWND hwnd) {
    StartCommand(hwnd, "Sending Command RETR");
    ASSERT_EQ(SendExchange(hwnd, "SIZE a.bin", RetrAfterSize), 0);
  });
  ASSERT_TRUE(PumpUntil([] { return (info.CommandInProgress == 0 && info.datainprogress == 0) || cancels > 0; }))
      << presenter->DescribeBoxes();
  EXPECT_TRUE(presenter->boxes().empty()) << presenter->DescribeBoxes();
  EXPECT_TRUE(dir.read("got.bin") == content);
  EXPECT_EQ(statusWhenAfterRan, "Fail") << "counted before the exchanges after it";
  EXPECT_EQ(Status("CommandStatus3"), "Success");
  EXPECT_EQ(info.ccommand, QUIT);
  server->Stop();
  std::vector<std::string> transcript = server->Transcript();
  ASSERT_EQ(transcript.size(), 4u);
  EXPECT_EQ(transcript[1], "SIZE a.bin\r\n");
  EXPECT_EQ(transcript[2], "RETR a.bin\r\n");
  EXPECT_EQ(transcript[3], "DELE a.bin\r\n");
  EXPECT_EQ(replies.size(), 2u);
}

// A server that never answers an exchange is given up after Timeout, as for any command.
TEST_F(Exchanges, TimeoutWhileAnExchangeWaits) {
  ServerScript script;
  script.silent.insert("SIZE");
  Connect(script, {"TYPE I"}, 5);
  Step([](HWND hwnd) {
    StartCommand(hwnd, "Sending Command TYPE");
    ASSERT_EQ(SendExchange(hwnd, "SIZE a.bin", Chain), 0);
  });
  ASSERT_TRUE(PumpUntil([] { return cancels > 0; }));
  ASSERT_EQ(presenter->boxes().size(), 1u) << presenter->DescribeBoxes();
  EXPECT_EQ(presenter->boxes()[0].text, "Server Timeout");
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(Status("CommandStatus2"), "Fail");
}

// What a failed command left on the server is taken back on the run's way out: after the
// reply still owed to it has come, the undo line goes out, and its reply is awaited within a
// bound that a second cancel cuts short.
void HearUndo(int code, const char* text) { undone.push_back({code, text}); }

TEST_F(Exchanges, UndoOnTheWayOut) {
  struct Case {
    const char* name;
    bool deleAnswered;
    int cancelsPosted;
    std::vector<std::pair<int, std::string>> heard;
    bool bounded;  // the wait took its whole bound
  };
  const std::vector<Case> cases = {
      {"the owed reply, then the undo's", true, 1, {{250, "250 Delete operation successful.\r\n"}}, false},
      {"an undo never answered", false, 1, {{0, ""}}, true},
      {"a second cancel cuts the wait short", false, 2, {{0, ""}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ServerScript script;
    script.files[".a.bin.kavro-part"] = "part";
    // The reply to SITE comes only once the run is being cancelled: it is owed meanwhile.
    script.reply["SITE"] = {"", "200 ok\r\n"};
    script.pauseMs = 0;
    script.clientRead = [](const std::string&) { return cancels > 0; };
    if (!c.deleAnswered) script.silent.insert("DELE");
    Connect(script, {"TYPE I"});
    Step([](HWND hwnd) {
      StartCommand(hwnd, "Sending Command TYPE");
      SetUndo("DELE .a.bin.kavro-part", HearUndo);
      ASSERT_EQ(SendExchange(hwnd, "SITE x", Chain), 0);
    });
    DWORD start = GetTickCount();
    for (int i = 0; i < c.cancelsPosted; ++i) PostMessage(dialog, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(PumpUntil([] { return !undone.empty(); }));
    DWORD took = GetTickCount() - start;
    EXPECT_EQ(undone, c.heard);
    EXPECT_TRUE(replies.empty()) << "the owed reply went to the command's handler";
    EXPECT_EQ(Status("CommandStatus2"), "Fail");
    EXPECT_EQ(took >= static_cast<DWORD>(UNDO_WAIT_MS), c.bounded) << took;
    server->Stop();
    // Cut short at once, the undo may not even have gone out.
    if (c.cancelsPosted == 1) {
      EXPECT_EQ(server->Transcript(), (std::vector<std::string>{"SITE x\r\n", "DELE .a.bin.kavro-part\r\n"}));
    }
    EXPECT_FALSE(UndoUnderWay());
  }
}

}  // namespace
