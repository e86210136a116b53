// The terminal presenter as a person meets it: the real program in a tmux pane, read back
// with capture-pane and driven with send-keys, against pyftpdlib on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <iostream>
#include <regex>
#include <thread>

#include "tests/tools/ftp_server.h"
#include "tests/tools/tempdir.h"
#include "screen_run.h"
#include "ui_support.h"

namespace {

using namespace std::chrono_literals;

class TerminalRun : public ui::ScreenRun {
 protected:
  // Runs the program on the script in a pane of its own; after it ends the pane records the
  // terminal's modes, so a test can see that they were put back. The script is readable by its
  // owner alone, as one that holds a password should be (others get a warning line).
  bool StartKavro(const std::string& script, int cols = 100, int rows = 30) {
    dir_.write("run.ini", script);
    chmod(dir_.file("run.ini").c_str(), 0600);
    std::string command = "cd '" + dir_.path() + "' && sh -c 'echo $$ > kavro.pid; exec env KAVRO_UI=terminal '" +
                          std::string(KAVRO_BINARY) + "' run.ini 2>kavro.err'; stty -a > stty.txt; sleep 300";
    std::string why;
    if (!tmux_.Start(command, cols, rows, &why)) {
      skip_ = std::string("no tmux here: ") + why;
      return false;
    }
    return true;
  }

  bool Shows(const std::string& text, std::chrono::milliseconds deadline = 15s) {
    return ui::WaitUntil([&] { return tmux_.Capture().find(text) != std::string::npos; }, deadline);
  }
  bool Ended(std::chrono::milliseconds deadline = 20s) {
    return ui::WaitUntil([&] { return !dir_.read("stty.txt").empty(); }, deadline);
  }
  std::string ExitCode() const { return Status("ExitCode"); }
  // After the program, the terminal echoes and reads lines again.
  void ExpectTerminalRestored() const {
    std::string modes = dir_.read("stty.txt");
    EXPECT_TRUE(std::regex_search(modes, std::regex(R"((^|\s)echo(\s|;|$))"))) << modes;
    EXPECT_TRUE(std::regex_search(modes, std::regex(R"((^|\s)icanon(\s|;|$))"))) << modes;
  }
  // Keeps what the pane shows as a test artefact, for a person to look at.
  void KeepScreen(const std::string& name) const {
    std::string path = ui::ArtifactDir() + "/" + name;
    ui::WriteFile(path, tmux_.Capture());
    std::cout << "screen: " << path << std::endl;
  }
  pid_t KavroPid() const { return std::atoi(dir_.read("kavro.pid").c_str()); }

  ui::Tmux tmux_;
};

// ---- The transfer dialog, and ending it by a key -------------------------------------------------

TEST_F(TerminalRun, TransferShowsItsTextsLiveAndEscCancelsIt) {
  dir_.write("big.bin", std::string(256 * 1024, 'k'));
  REQUIRE(StartServer("pw", 32 * 1024));  // eight seconds of data
  REQUIRE(StartKavro("[KAVRO]\nFTPCommand1=CONN 127.0.0.1:" + std::to_string(FtpPort()) +
                     "\nFTPCommand2=USER kavro\nFTPCommand3=PASS pw\nFTPCommand4=PORT\nFTPCommand5=RETR big.bin "
                     "copy.bin\nFTPCommand6=QUIT\n"));
  ASSERT_TRUE(Shows("Retrieving Command")) << tmux_.Capture();
  // Mid-transfer: the count moves while the addresses and both names stand. (pyftpdlib's 125
  // reply names no size, so there is no percentage to show.)
  std::smatch bytes;
  std::string screen;
  ASSERT_TRUE(ui::WaitUntil([&] {
    screen = tmux_.Capture();
    return std::regex_search(screen, bytes, std::regex(R"(Bytes Received: (\d+))")) && std::stol(bytes[1]) > 0 &&
           std::stol(bytes[1]) < 256 * 1024;
  }, 30s, 50ms)) << tmux_.Capture();
  for (const char* pattern : {R"(Local:\s+127\.0\.0\.1)", R"(Remote:\s+127\.0\.0\.1)", R"(Source:\s+big\.bin)",
                              R"(Destination:\s+copy\.bin)", R"(KAVRO)", R"(Host)", R"(File)", R"(Status)",
                              R"(\[ Cancel \])"}) {
    EXPECT_TRUE(std::regex_search(screen, std::regex(pattern))) << pattern << "\n" << screen;
  }
  EXPECT_EQ(screen.find("&Cancel"), std::string::npos) << screen;
  KeepScreen("terminal-transfer-dialog.txt");
  std::string later;
  EXPECT_TRUE(ui::WaitUntil([&] {
    later = tmux_.Capture();
    return later.find("Bytes Received: " + bytes[1].str() + " ") == std::string::npos;
  }, 5s, 50ms)) << "the count stood still at " << bytes[1] << "\n" << later;
  tmux_.Keys({"Escape"});
  ASSERT_TRUE(Ended()) << tmux_.Capture();
  EXPECT_EQ(ExitCode(), "Failure");
  ExpectTerminalRestored();
}

// A download whose size the server announced: under the count, how much of the whole has come,
// the rate over the last seconds and the time left; on a small screen, as much as fits.
class TerminalFigures : public TerminalRun, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(TerminalFigures, APacedDownloadShowsItsTotalRateAndTimeLeft) {
  auto [cols, rows] = GetParam();
  constexpr size_t SIZE = 256 * 1024;
  ftptest::ServerScript paced;
  paced.files["big.bin"] = std::string(SIZE, 'k');
  paced.sendChunk = 4096;
  paced.sendPauseMs = 100;  // about 40 KiB a second: six seconds of data
  ftptest::FtpServer server(paced);
  REQUIRE(StartKavro("[KAVRO]\nFTPCommand1=CONN 127.0.0.1:" + std::to_string(server.port()) +
                     "\nFTPCommand2=USER kavro\nFTPCommand3=PASS pw\nFTPCommand4=PORT\nFTPCommand5=RETR big.bin "
                     "copy.bin\nFTPCommand6=QUIT\n", cols, rows));
  const std::regex figures(cols >= 59 ? R"((\d+) of 262144 bytes, \d+(\.\d)? (B|KiB|MiB)/s, \d+ s left)"
                                      : R"(of 262144 bytes, \d+(\.\d)? (B|KiB|MiB)/s, \d+ s left)");
  std::string screen;
  ASSERT_TRUE(ui::WaitUntil([&] {
    screen = tmux_.Capture();
    return std::regex_search(screen, figures);
  }, 30s, 50ms)) << tmux_.Capture();
  KeepScreen("terminal-figures-" + std::to_string(cols) + "x" + std::to_string(rows) + ".txt");
  EXPECT_NE(screen.find("Bytes Received: "), std::string::npos) << "the program's own count stays";
  ASSERT_TRUE(Ended(30s)) << tmux_.Capture();
  EXPECT_EQ(ExitCode(), "Success");
  EXPECT_EQ(dir_.read("copy.bin").size(), SIZE);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TerminalFigures, ::testing::Values(std::pair{80, 24}, std::pair{40, 12}),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

// The count is set after every block but painted at most about 30 times a second: whatever
// the last paint of the transfer was, the screen must come to show the final count.
TEST_F(TerminalRun, TheFinalCountOfAFastTransferIsShown) {
  constexpr size_t SIZE = 3 * 1024 * 1024 + 77;
  dir_.write("fast.bin", std::string(SIZE, 'f'));
  REQUIRE(StartServer("pw"));
  REQUIRE(StartKavro("[KAVRO]\nFTPCommand1=CONN 127.0.0.1:" + std::to_string(FtpPort()) +
                     "\nFTPCommand2=USER kavro\nFTPCommand3=PASS pw\nFTPCommand4=PORT\nFTPCommand5=RETR fast.bin "
                     "copy.bin\nFTPCommand6=QUIT\n"));
  EXPECT_TRUE(Shows("Bytes Received: " + std::to_string(SIZE) + " ", 30s)) << tmux_.Capture();
  ASSERT_TRUE(Ended(30s)) << tmux_.Capture();
  EXPECT_EQ(ExitCode(), "Success");
  EXPECT_EQ(dir_.read("copy.bin").size(), SIZE);
}

// Every key the dialog manager turns into the Cancel button's command.
class TerminalCancel : public TerminalRun, public ::testing::WithParamInterface<const char*> {};

TEST_P(TerminalCancel, KeyEndsTheRunAsAFailure) {
  REQUIRE(StartKavro(ui::MinuteLongScript()));
  ASSERT_TRUE(Shows("[ Cancel ]")) << tmux_.Capture();
  tmux_.Keys({GetParam()});
  ASSERT_TRUE(Ended()) << tmux_.Capture();  // long before the script could end by itself
  EXPECT_EQ(ExitCode(), "Failure");
  ExpectTerminalRestored();
}

INSTANTIATE_TEST_SUITE_P(Keys, TerminalCancel, ::testing::Values("c", "C", "Enter", "Space"));

// ---- Message boxes ---------------------------------------------------------------------------------

// A box says its text, and under it where it came and what it means; over the dialog at its
// full size (80 x 24), or over the compact form (40 x 12).
class TerminalBox : public TerminalRun, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(TerminalBox, WaitsForEnterWhileTheRunHolds) {
  auto [cols, rows] = GetParam();
  REQUIRE(StartKavro("[KAVRO]\nFTPCommand1=TYPE A\n", cols, rows));
  ASSERT_TRUE(Shows("SendType() Error")) << tmux_.Capture();
  ASSERT_TRUE(Shows("only TYPE I")) << tmux_.Capture();  // the words, wrapped to the box
  KeepScreen("terminal-error-box-" + std::to_string(cols) + "x" + std::to_string(rows) + ".txt");
  std::string screen = tmux_.Capture();
  EXPECT_NE(screen.find("KAVRO Error"), std::string::npos) << screen;
  EXPECT_NE(screen.find("[ OK ]"), std::string::npos) << screen;
  EXPECT_LT(screen.find("SendType() Error"), screen.find("kavro: run.ini: command 1 of 1")) << screen;
  // The box is answered by a person, not at once: the run has not ended behind it.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(dir_.read("stty.txt").empty());
  EXPECT_EQ(ExitCode(), "");
  tmux_.Keys({"Enter"});
  ASSERT_TRUE(Ended()) << tmux_.Capture();
  EXPECT_EQ(ExitCode(), "Failure");
  ExpectTerminalRestored();
  // Once the screen is given back, the line that stays.
  EXPECT_EQ(dir_.read("kavro.err"), "kavro: run.ini: Failure at command 1 of 1 (TYPE A): only TYPE I is supported\n");
}

INSTANTIATE_TEST_SUITE_P(Sizes, TerminalBox, ::testing::Values(std::pair{80, 24}, std::pair{40, 12}),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

// A reply of several lines is a box of several lines; once the terminal is back, one line says
// where the run failed and why.
TEST_F(TerminalRun, BoxOfSeveralLinesAndTheLineAtTheEnd) {
  ftptest::ServerScript greeting;
  greeting.greeting = {"220-Hello\r\n500 users online\r\n220 Ready\r\n"};
  ftptest::FtpServer server(greeting);
  std::string conn = "CONN 127.0.0.1:" + std::to_string(server.port());
  REQUIRE(StartKavro("[KAVRO]\nFTPCommand1=" + conn + "\nFTPCommand2=QUIT\n"));
  ASSERT_TRUE(Shows("500 users online")) << tmux_.Capture();
  KeepScreen("terminal-box-of-several-lines.txt");
  std::string screen = tmux_.Capture();
  std::vector<std::string> lines;
  for (size_t at = 0, end; at < screen.size(); at = end + 1) {
    end = screen.find('\n', at);
    if (end == std::string::npos) end = screen.size();
    lines.push_back(screen.substr(at, end - at));
  }
  size_t row = 0;
  while (row < lines.size() && lines[row].find("220-Hello") == std::string::npos) ++row;
  ASSERT_LT(row + 2, lines.size()) << screen;
  // Columns, not bytes: the box's edges are drawn with UTF-8 line characters.
  auto column = [](const std::string& line, const std::string& text) {
    size_t at = line.find(text);
    if (at == std::string::npos) return -1;
    int cells = 0;
    for (size_t i = 0; i < at; ++i) cells += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 ? 1 : 0;
    return cells;
  };
  int col = column(lines[row], "220-Hello");
  EXPECT_EQ(column(lines[row + 1], "500 users online"), col) << screen;
  EXPECT_EQ(column(lines[row + 2], "220 Ready"), col) << screen;
  EXPECT_EQ(screen.find("\\x0D"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("\\r"), std::string::npos) << screen;
  tmux_.Keys({"Enter"});
  ASSERT_TRUE(Ended()) << tmux_.Capture();
  EXPECT_EQ(dir_.read("kavro.err"), "kavro: run.ini: Failure at command 1 of 2 (" + conn +
                                        "): the server does not know the command: 500 users online\n");
  ExpectTerminalRestored();
}

// A terminal smaller than the dialog shows the compact form: every line whole inside the frame,
// the byte count never cut.
TEST_F(TerminalRun, SmallTerminalShowsTheCompactForm) {
  dir_.write("big.bin", std::string(256 * 1024, 'k'));
  REQUIRE(StartServer("pw", 32 * 1024));
  REQUIRE(StartKavro("[KAVRO]\nFTPCommand1=CONN 127.0.0.1:" + std::to_string(FtpPort()) +
                         "\nFTPCommand2=USER kavro\nFTPCommand3=PASS pw\nFTPCommand4=PORT\nFTPCommand5=RETR big.bin "
                         "a-rather-long-local-name-for-the-copy-2024-06-01.bin\nFTPCommand6=QUIT\n",
                     40, 12));
  std::string screen;
  ASSERT_TRUE(ui::WaitUntil([&] {
    screen = tmux_.Capture();
    return std::regex_search(screen, std::regex(R"(Bytes Received: [1-9]\d*)"));
  }, 30s, 50ms)) << tmux_.Capture();
  KeepScreen("terminal-compact-40x12.txt");
  for (const char* pattern : {R"(Source: big\.bin)", R"(Destination: a-rather.*-06-01\.bin)",
                              R"(RETR in Progress)", R"(\[ Cancel \])", R"(KAVRO)"}) {
    EXPECT_TRUE(std::regex_search(screen, std::regex(pattern))) << pattern << "\n" << screen;
  }
  // The count's line ends in the frame's edge, not in a cut number.
  EXPECT_TRUE(std::regex_search(screen, std::regex(R"(Bytes Received: \d+ *\S+\n)"))) << screen;
  tmux_.Keys({"Escape"});
  ASSERT_TRUE(Ended()) << tmux_.Capture();
  EXPECT_EQ(ExitCode(), "Failure");
  EXPECT_TRUE(std::regex_match(dir_.read("kavro.err"), std::regex(R"(kavro: run\.ini: cancelled during command 5 of 6\n)")))
      << dir_.read("kavro.err");
}

// ---- The password prompt ---------------------------------------------------------------------------

TEST_F(TerminalRun, PromptMasksTypingKeepsAtMost31AndLogsIn) {
  const std::string typed = "Secret-0123456789-abcdefghij-XYZW+extra";  // 39 characters
  const std::string kept = typed.substr(0, 31);
  REQUIRE(StartServer(kept));
  REQUIRE(StartKavro(LoginScript("PASS")));
  ASSERT_TRUE(Shows("Please enter your password for remote host:", 20s)) << tmux_.Capture();
  EXPECT_TRUE(Shows("kavro@127.0.0.1")) << tmux_.Capture();
  tmux_.Type(typed);
  ASSERT_TRUE(Shows(std::string(31, '*'))) << tmux_.Capture();
  KeepScreen("terminal-password-prompt.txt");
  std::string screen = tmux_.Capture();
  EXPECT_EQ(screen.find(std::string(32, '*')), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Secret"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("abcdef"), std::string::npos) << screen;
  tmux_.Keys({"Enter"});
  ASSERT_TRUE(Ended(25s)) << tmux_.Capture();
  EXPECT_EQ(ExitCode(), "Success");
  ExpectTerminalRestored();
}

// Once it is sent, the password typed is kept once, for the rest of the run: not in the
// presenter's typing, the prompt's field or anything else. (The end of a freed copy is what
// outlasts the allocator's records, so its last 8 characters are looked for.)
TEST_F(TerminalRun, APasswordTypedIsKeptOnceOnceItIsSent) {
  const std::string typed = "Typed-Secret-0123456789-abcdefg";
  REQUIRE(StartServer(typed));
  REQUIRE(StartKavro(LoginThenMinute("PASS")));
  ASSERT_TRUE(Shows("Please enter your password for remote host:", 20s)) << tmux_.Capture();
  tmux_.Type(typed);
  ASSERT_TRUE(Shows(std::string(typed.size(), '*'))) << tmux_.Capture();
  tmux_.Keys({"Enter"});
  ASSERT_TRUE(ui::WaitUntil([&] { return Status("CommandStatus3") == "Success"; }, 25s)) << tmux_.Capture();
  int copies = ui::CopiesInMemoryOf(KavroPid(), typed.substr(typed.size() - 8));
  if (copies >= 0) {
    EXPECT_EQ(copies, 1);
  }
  tmux_.Keys({"Escape"});
  ASSERT_TRUE(Ended()) << tmux_.Capture();
  EXPECT_EQ(ExitCode(), "Failure");
  if (copies < 0) GTEST_SKIP() << "the run's memory cannot be read here (no right to trace it)";
}

// A line for the person while the screen is drawn (a result that could not be written) would
// land inside the screen and go with it; it is written once the terminal is given back, where
// it stays. Standard error is the terminal here, and the script may grow no more once its
// first command is done.
TEST_F(TerminalRun, ALineSaidDuringTheRunShowsOnceTheScreenIsGivenBack) {
  dir_.write("run.ini", "; " + std::string(1000, '-') + "\n[KAVRO]\nFTPCommand1=EXEC true\nFTPCommand2=EXEC true\n");
  std::string command = "cd '" + dir_.path() + "' && sh -c 'echo $$ > kavro.pid; trap \"\" XFSZ; exec env " +
                        "KAVRO_UI=terminal '" + std::string(KAVRO_BINARY) + "' run.ini'; stty -a > stty.txt; sleep 300";
  std::string why;
  if (!tmux_.Start(command, 100, 30, &why)) GTEST_SKIP() << "no tmux here: " << why;
  ASSERT_TRUE(ui::WaitUntil([&] { return Status("CommandStatus1") == "Success"; }, 20s)) << tmux_.Capture();
  rlimit limit{static_cast<rlim_t>(dir_.read("run.ini").size()), RLIM_INFINITY};
  ASSERT_EQ(prlimit(KavroPid(), RLIMIT_FSIZE, &limit, nullptr), 0);
  ASSERT_TRUE(Ended()) << tmux_.Capture();
  std::string screen = tmux_.Capture();
  EXPECT_NE(screen.find("kavro: run.ini: CommandStatus2=Fail could not be written to run.ini: File too large"),
            std::string::npos) << screen;
  EXPECT_NE(screen.find("kavro: run.ini: the results could not be written to run.ini: File too large"),
            std::string::npos) << screen;
  ExpectTerminalRestored();
}

TEST_F(TerminalRun, EscInThePromptGivesGetPasswordError) {
  REQUIRE(StartKavro("[KAVRO]\nFTPCommand1=PASS\n"));
  ASSERT_TRUE(Shows("Please enter your password for remote host:")) << tmux_.Capture();
  tmux_.Type("abc");
  tmux_.Keys({"Escape"});
  ASSERT_TRUE(Shows("GetPassword() Error")) << tmux_.Capture();
  tmux_.Keys({"Enter"});
  ASSERT_TRUE(Ended()) << tmux_.Capture();
  EXPECT_EQ(ExitCode(), "Failure");
}

// Started in the background of an interactive shell, the run must not be stopped by its
// terminal (SIGTTOU, SIGTTIN): it runs headless and ends by itself.
TEST_F(TerminalRun, BackgroundRunIsNotStoppedByItsTerminal) {
  dir_.write("run.ini", "[KAVRO]\nFTPCommand1=EXEC true\n");
  std::string why;
  if (!tmux_.Start("bash --norc --noprofile -i", 100, 30, &why)) GTEST_SKIP() << "no tmux here: " << why;
  tmux_.Type("cd '" + dir_.path() + "' && KAVRO_UI=terminal '" + KAVRO_BINARY + "' run.ini 2>kavro.err &");
  tmux_.Keys({"Enter"});
  ASSERT_TRUE(ui::WaitUntil([&] { return !ExitCode().empty(); }, 15s)) << tmux_.Capture();
  EXPECT_EQ(ExitCode(), "Success");
  EXPECT_NE(dir_.read("kavro.err").find("cannot use the terminal: it runs in the background"), std::string::npos)
      << dir_.read("kavro.err");
}

// ---- The terminal is put back however the program ends ------------------------------------------------

struct SignalCase {
  int sig;
  const char* exitCode;  // a stop signal still ends the run; a crash leaves it unwritten
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << "signal " << c.sig; }

class TerminalSignal : public TerminalRun, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(TerminalSignal, TerminalRestored) {
  REQUIRE(StartKavro("[KAVRO]\nFTPCommand1=CONN 127.0.0.1:9\n"));
  ASSERT_TRUE(Shows("[ Cancel ]")) << tmux_.Capture();
  pid_t pid = KavroPid();
  ASSERT_GT(pid, 0);
  kill(pid, GetParam().sig);
  ASSERT_TRUE(Ended()) << tmux_.Capture();
  EXPECT_EQ(ExitCode(), GetParam().exitCode);
  ExpectTerminalRestored();
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalSignal,
                         ::testing::Values(SignalCase{SIGTERM, "Failure"}, SignalCase{SIGSEGV, ""}),
                         [](const auto& info) { return info.param.sig == SIGTERM ? "Term" : "Segv"; });

}  // namespace
