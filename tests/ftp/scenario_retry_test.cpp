// Retries: a run with [Settings] Retries that a transient failure would end waits, connects
// again, replays its session commands and the failed command, and comes through; a permanent
// failure, retries used up, and a cancel during the wait end it as before. On the test clock
// counting idle time only, so the backoff waits are exact to the millisecond.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "resources/ids.h"
#include "tests/tools/ftp_server.h"
#include "tests/tools/keepalive_probe.h"
#include "tests/tools/paced_clock.h"
#include "tests/tools/scenario.h"
#include "tests/tools/test_certs.h"
#include "tests/tools/tls_peer.h"

using namespace ftptest;

namespace {

std::string WithSettings(const std::vector<std::string>& commands, const std::string& lines, int debug = 0) {
  std::string text = Script(commands, debug);
  std::string debugLine = "Debug=" + std::to_string(debug) + "\r\n";
  return text.replace(text.find(debugLine), debugLine.size(), debugLine + lines);
}

std::vector<std::string> Download() {
  return {"CONN 127.0.0.1:{port}", "USER anonymous", "PASS guest@", "TYPE I", "PORT", "RETR f f.local", "QUIT"};
}

// A run against the scripted server on a clock that counts idle time only. The server makes no
// pauses of its own: real time that it spends idle would be skipped over as whole steps.
// `more` finishes the server's script once the run's directory is there.
struct RetryRun {
  explicit RetryRun(ServerScript script, const std::function<void(ServerScript&, const TempDir&)>& more = nullptr) {
    clock.CountIdleTimeOnly();
    script.pacedClock = &clock;
    script.pauseMs = 0;
    if (more) more(script, dir);
    server = std::make_unique<FtpServer>(std::move(script));
    scenario.clock = &clock;
    scenario.watchLookMs = 10000;
  }
  ScenarioRun Run() { return RunScenario(dir, scenario, server.get()); }

  PacedClock clock;
  TempDir dir;
  std::unique_ptr<FtpServer> server;
  Scenario scenario;
};

void ExpectAllSucceeded(const ScenarioRun& run, int commands) {
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Success");
  for (int n = 1; n <= commands; ++n) EXPECT_EQ(run.Status("CommandStatus" + std::to_string(n)), "Success") << n;
  EXPECT_TRUE(run.boxes.empty()) << ::testing::PrintToString(run.BoxLines());
}

// The pump times at which the status line first showed `text` after `from`, in order.
std::vector<int64_t> StatusTimes(const ScenarioRun& run, const std::string& text) {
  std::vector<int64_t> times;
  std::vector<std::string> texts = run.Texts(IDC_STATUSTEXT);
  const std::vector<int64_t>& at = run.controlTimes.at(IDC_STATUSTEXT);
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) times.push_back(at[i]);
  }
  return times;
}

size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

}  // namespace

// Turned away twice with 421 at the greeting: the run comes through on its third connection,
// after waits of 15 s and 30 s that the status line counts down, each retry said in one line.
TEST(ScenarioRetry, TurnedAwayTwiceThenServed) {
  ServerScript script;
  script.files["f"] = RandomBytes(4096, 81);
  script.turnAway = 2;
  RetryRun r(script);
  r.scenario.script = WithSettings(Download(), "Retries=3\r\n", 1);
  ScenarioRun run = r.Run();
  ExpectAllSucceeded(run, 7);
  EXPECT_EQ(r.server->Connections(), 3);
  EXPECT_TRUE(run.files["f.local"] == script.files["f"]);
  std::string conn = "command 1 of 7 (CONN 127.0.0.1:" + std::to_string(r.server->port()) + ")";
  std::string why = "the server is closing the connection: 421 Too many connections (10) from this IP";
  EXPECT_EQ(run.notices, (std::vector<std::string>{"kavro: run.ini: " + conn + ": " + why + "; retry 1 of 3 in 15 s",
                                                        "kavro: run.ini: " + conn + ": " + why + "; retry 2 of 3 in 30 s"}));
  EXPECT_EQ(run.endLine, "kavro: run.ini: Success; 3 attempts");

  // Each wait is counted down to its last second, and the connect after it comes at the next
  // step, less than the step's 2 s after the wait.
  std::vector<int64_t> connects = StatusTimes(run, "Connecting to Remote Host");
  ASSERT_EQ(connects.size(), 3u);
  const std::string reason = "421 Too many connections (10) from this IP";
  for (auto [wait, retry] : {std::pair{15, 1}, std::pair{30, 2}}) {
    SCOPED_TRACE(wait);
    std::string head = "Retrying in " + std::to_string(wait) + " s (" + std::to_string(retry) + " of 3): " + reason;
    std::vector<int64_t> began = StatusTimes(run, head);
    ASSERT_EQ(began.size(), 1u);
    EXPECT_EQ(StatusTimes(run, "Retrying in 1 s (" + std::to_string(retry) + " of 3): " + reason).size(), 1u);
    int64_t waited = connects[retry] - began[0];
    EXPECT_GE(waited, wait * 1000);
    EXPECT_LT(waited, wait * 1000 + 2000);
  }
  // The log keeps both refusals and the session that followed; the trace shows the retries.
  std::string bytes = WithoutTraces(run.log);
  EXPECT_EQ(bytes.find("421 Too many connections (10) from this IP\r\n421 Too many connections (10) from this IP\r\n220 "),
            0u)
      << bytes;
  std::vector<std::string> traces = TraceLines(run.log);
  EXPECT_EQ(Count(traces, "WM_TIMER Retry Wait"), 2u);
  EXPECT_EQ(Count(traces, "WM_TIMER Retry Replay"), 2u);
}

namespace {

// The command words of the lines the server got, in order.
std::vector<std::string> Words(const std::vector<std::string>& transcript) {
  std::vector<std::string> words;
  for (const std::string& line : transcript) words.push_back(line.substr(0, line.find_first_of(" \r\n")));
  return words;
}

bool StartsAndEnds(const std::string& line, const std::string& head, const std::string& tail) {
  return line.size() >= head.size() + tail.size() && line.compare(0, head.size(), head) == 0 &&
         line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Each kind of failure that passes with time is retried once and the run comes through: the
// failed command's line is said, and the server sees a second session.
TEST(ScenarioRetry, EachTransientFailureIsRetried) {
  struct Case {
    const char* name;
    std::function<void(ServerScript&)> server;
    int failed;        // the command the retry line names
    const char* line;  // its line as shown
  };
  const std::vector<Case> cases = {
      {"no greeting within Timeout (300 s)", [](ServerScript& s) { s.unanswered = 1; }, 1, nullptr},
      {"530 from a server with too many users",
       [](ServerScript& s) { s.replyFirst["PASS"] = {"530 Sorry, the maximum number of clients (5) are already connected.\r\n"}; },
       3, "PASS ****"},
      {"450 to RETR", [](ServerScript& s) { s.replyFirst["RETR"] = {"450 f: file busy\r\n"}; }, 6, "RETR f f.local"},
      {"the control connection dropped during TYPE", [](ServerScript& s) { s.replyFirst["TYPE"] = {""}; }, 4,
       "TYPE I"},
      {"the data connection reset part-way",
       [](ServerScript& s) {
         s.resetDataAfter = 20000;
         s.resetTimes = 1;
       },
       6, "RETR f f.local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerScript script;
    script.files["f"] = RandomBytes(64 * 1024, 82);
    c.server(script);
    RetryRun r(script);
    r.scenario.script = WithSettings(Download(), "Retries=2\r\n");
    ScenarioRun run = r.Run();
    ExpectAllSucceeded(run, 7);
    EXPECT_EQ(r.server->Connections(), 2);
    EXPECT_TRUE(run.files["f.local"] == script.files["f"]) << "the file is whole after the retry";
    ASSERT_EQ(run.notices.size(), 1u);
    std::string line = c.line != nullptr ? c.line : "CONN 127.0.0.1:" + std::to_string(r.server->port());
    EXPECT_TRUE(StartsAndEnds(run.notices[0],
                              "kavro: run.ini: command " + std::to_string(c.failed) + " of 7 (" + line + "): ",
                              "; retry 1 of 2 in 15 s"))
        << run.notices[0];
    EXPECT_EQ(run.endLine, "kavro: run.ini: Success; 2 attempts");
  }
}

// After a failure at the second transfer, the replay runs the session commands, the PASV line
// before the failed transfer and the transfer; the first transfer and the EXEC line are not run
// again. A retry whose replay fails (421 to USER) replays the same commands again.
TEST(ScenarioRetry, TheReplayRunsOnlySessionCommandsAndTheFailedTransfer) {
  ServerScript script;
  script.files["a"] = RandomBytes(30000, 83);
  script.files["b"] = RandomBytes(70000, 84);
  script.resetDataAfter = 8192;
  script.resetOnly = "b";
  script.resetTimes = 1;
  script.replyFirst["USER"] = {"331 Password required.\r\n", "421 Service not available, closing control connection.\r\n"};
  script.reply["SIZE"] = {"502 Command not implemented.\r\n"};  // no resume here: the order is the point
  RetryRun r(script);
  r.scenario.script = WithSettings({"CONN 127.0.0.1:{port}", "USER kavro", "PASS secret", "TYPE I", "PORT",
                                    "RETR a a.local", "EXEC /bin/true", "PASV", "RETR b b.local", "QUIT"},
                                   "Retries=3\r\n", 1);
  ScenarioRun run = r.Run();
  ExpectAllSucceeded(run, 10);
  EXPECT_EQ(r.server->Connections(), 3);
  // Each RETR asks SIZE and MDTM first; without a SIZE nothing is resumed.
  EXPECT_EQ(Words(run.transcript),
            (std::vector<std::string>{"USER", "PASS", "TYPE", "PORT", "SIZE", "MDTM", "RETR", "PASV", "SIZE", "MDTM",
                                      "RETR",  //
                                      "USER",  //
                                      "USER", "PASS", "TYPE", "PASV", "SIZE", "MDTM", "RETR", "QUIT"}));
  EXPECT_EQ(Count(run.transcript, "RETR a\r\n"), 1u);
  EXPECT_EQ(Count(TraceLines(run.log), "WM_TIMER EXEC"), 1u);
  EXPECT_TRUE(run.files["a.local"] == script.files["a"]);
  EXPECT_TRUE(run.files["b.local"] == script.files["b"]);
  ASSERT_EQ(run.notices.size(), 2u);
  EXPECT_TRUE(StartsAndEnds(run.notices[0], "kavro: run.ini: command 9 of 10 (RETR b b.local): ",
                            "; retry 1 of 3 in 15 s"))
      << run.notices[0];
  EXPECT_EQ(run.notices[1],
            "kavro: run.ini: command 2 of 10 (USER kavro): the server is closing the connection: 421 Service not "
            "available, closing control connection.; retry 2 of 3 in 30 s");
  EXPECT_EQ(run.endLine, "kavro: run.ini: Success; 3 attempts");
}

// A password typed at the prompt goes out again in the replay, without a second prompt.
TEST(ScenarioRetry, APasswordTypedOnceIsReplayedWithoutAskingAgain) {
  ServerScript script;
  script.files["f"] = RandomBytes(4096, 85);
  script.replyFirst["TYPE"] = {"421 Timeout.\r\n"};
  RetryRun r(script);
  r.scenario.passwordAnswer = "s3cret";
  r.scenario.script = WithSettings({"CONN 127.0.0.1:{port}", "USER kavro", "PASS", "TYPE I", "PORT",
                                    "RETR f f.local", "QUIT"},
                                   "Retries=1\r\n");
  ScenarioRun run = r.Run();
  ExpectAllSucceeded(run, 7);
  EXPECT_EQ(run.promptsOpened, 1);
  EXPECT_EQ(Count(run.transcript, "PASS s3cret\r\n"), 2u);
  EXPECT_EQ(run.log.find("s3cret"), std::string::npos);
}

// Failures that no wait mends end the run at its first attempt, as without Retries, and the end
// line says that they are not retried; so does a replayed login that is now refused.
TEST(ScenarioRetry, PermanentFailuresAreNotRetried) {
  struct Case {
    const char* name;
    std::function<void(ServerScript&)> server;
    std::vector<std::string> commands;
    int failed;
    std::string box;
    int connections;
  };
  std::vector<std::string> download = Download();
  std::vector<std::string> intoDirectory = Download();
  intoDirectory[5] = "RETR f here";
  const std::vector<Case> cases = {
      {"530 Login incorrect", [](ServerScript& s) { s.reply["PASS"] = {"530 Login incorrect.\r\n"}; }, download, 3,
       "530 Login incorrect.\r\n", 1},
      {"550 no such file", [](ServerScript& s) { s.files.clear(); }, download, 6,
       "550 f: No such file or directory.\r\n", 1},
      {"a local file that cannot be made", [](ServerScript&) {}, intoDirectory, 6, "File Create Error", 1},
      {"a replayed login refused",
       [](ServerScript& s) {
         s.replyFirst["RETR"] = {"421 Shutting down.\r\n"};
         s.replyFirst["PASS"] = {"230 Logged in.\r\n", "530 Login incorrect.\r\n"};
       },
       download, 3, "530 Login incorrect.\r\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerScript script;
    script.files["f"] = RandomBytes(4096, 86);
    c.server(script);
    RetryRun r(script);
    std::filesystem::create_directory(r.dir.file("here"));
    r.scenario.script = WithSettings(c.commands, "Retries=3\r\n");
    ScenarioRun run = r.Run();
    ExpectCleanEnd(run);
    EXPECT_EQ(run.Status("ExitCode"), "Failure");
    EXPECT_EQ(run.Status("CommandStatus" + std::to_string(c.failed)), "Fail");
    EXPECT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: " + c.box});
    EXPECT_EQ(r.server->Connections(), c.connections);
    EXPECT_EQ(run.notices.size(), static_cast<size_t>(c.connections - 1));
    std::string attempts = c.connections == 1 ? "; 1 attempt" : "; 2 attempts";
    EXPECT_TRUE(StartsAndEnds(run.endLine, "kavro: run.ini: Failure at command " + std::to_string(c.failed) + " of 7 (",
                              attempts + " (a failure of this kind is not retried)"))
        << run.endLine;
  }
}

// A server that keeps turning the run away uses its retries up: the last refusal ends the run
// with its box, after waits of RetryWait seconds, doubled.
TEST(ScenarioRetry, RetriesUsedUpEndTheRunWithTheLastFailure) {
  ServerScript script;
  script.turnAway = 10;
  RetryRun r(script);
  r.scenario.script = WithSettings(Download(), "Retries=2\r\nRetryWait=5\r\n");
  ScenarioRun run = r.Run();
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Failure");
  EXPECT_EQ(run.Status("CommandStatus1"), "Fail");
  EXPECT_EQ(run.Status("CommandStatus2"), "(missing)");
  EXPECT_EQ(r.server->Connections(), 3);
  EXPECT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: 421 Too many connections (10) from this IP\r\n"});
  ASSERT_EQ(run.notices.size(), 2u);
  EXPECT_TRUE(run.notices[0].ends_with("; retry 1 of 2 in 5 s"));
  EXPECT_TRUE(run.notices[1].ends_with("; retry 2 of 2 in 10 s"));
  EXPECT_EQ(run.endLine, "kavro: run.ini: Failure at command 1 of 7 (CONN 127.0.0.1:" +
                             std::to_string(r.server->port()) +
                             "): the server is closing the connection: 421 Too many connections (10) from this IP; 3 "
                             "attempts ([Settings] Retries=2 used up)");
}

// Cancel and SIGTERM end the backoff wait at once, and the run with it.
TEST(ScenarioRetry, CancelAndSigtermEndTheWaitAtOnce) {
  for (bool signal : {false, true}) {
    SCOPED_TRACE(signal ? "SIGTERM" : "Cancel");
    ServerScript script;
    script.turnAway = 1;
    RetryRun r(script);
    r.scenario.script = WithSettings(Download(), "Retries=3\r\n");
    // The first connect is at the first step (2 s); its wait runs until 17 s.
    (signal ? r.scenario.sigtermAfterMs : r.scenario.cancelAfterMs) = 9000;
    ScenarioRun run = r.Run();
    ExpectCleanEnd(run);
    EXPECT_EQ(run.Status("ExitCode"), "Failure");
    EXPECT_EQ(run.Status("CommandStatus1"), "Fail");
    EXPECT_EQ(r.server->Connections(), 1);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_LT(run.pumpMs, 11000) << "the wait went on after the cancel";
    EXPECT_EQ(run.endLine, std::string("kavro: run.ini: cancelled ") + (signal ? "(SIGTERM) " : "") +
                               "while waiting to retry command 1 of 7; 1 attempt");
  }
}

// The control connection always has TCP keepalive on (its probes carry no FTP bytes), so a NAT
// box does not forget it during a long transfer.
TEST(ScenarioRetry, TheControlConnectionKeepsItselfAlive) {
  ServerScript script;
  std::optional<KeepAlive> seen;
  script.onLine = [&seen](const std::string& word, int control) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (word == "USER" && getpeername(control, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
      seen = KeepAliveOfLocalPort(ntohs(peer.sin_port));
  };
  FtpServer server(script);
  TempDir dir;
  Scenario scenario;
  scenario.script = Script({"CONN 127.0.0.1:{port}", "USER anonymous", "PASS guest@", "QUIT"});
  ScenarioRun run = RunScenario(dir, scenario, &server);
  ExpectAllSucceeded(run, 4);
  ASSERT_TRUE(seen.has_value());
  EXPECT_TRUE(seen->on);
  EXPECT_EQ(seen->idleSeconds, 60);
  EXPECT_EQ(seen->intervalSeconds, 15);
  EXPECT_EQ(seen->probes, 5);
}

// A certificate that does not pass is never retried: a retry must not turn a refused server into
// a trusted one.
TEST(ScenarioRetry, AnUnknownCaIsNotRetried) {
  const TestPki& pki = SharedTestPki();
  if (!pki.error.empty()) GTEST_SKIP() << pki.error;
  TlsPeerScript script;
  script.certFile = pki.unknownCa.certFile;
  script.keyFile = pki.unknownCa.keyFile;
  script.ftp = true;
  script.connections = 2;  // a second connection would be served, and seen
  TlsPeer peer(script);
  ASSERT_EQ(peer.error(), "");
  TempDir dir;
  Scenario scenario;
  scenario.port = peer.port();
  scenario.script = WithSettings({"CONN localhost:{port}", "AUTH TLS", "USER kavro", "PASS secret", "QUIT"},
                                 "Retries=3\r\nCAFile=" + pki.caFile + "\r\n");
  scenario.afterRun = [&peer] { peer.Stop(); };
  ScenarioRun run = RunScenario(dir, scenario);
  ExpectCleanEnd(run);
  EXPECT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: TLS Error: unknown CA"});
  EXPECT_EQ(run.Status("ExitCode"), "Failure");
  EXPECT_EQ(run.Status("CommandStatus2"), "Fail");
  EXPECT_TRUE(run.notices.empty());
  EXPECT_EQ(peer.Connections().size(), 1u);
  EXPECT_TRUE(run.endLine.ends_with("; 1 attempt (a failure of this kind is not retried)")) << run.endLine;
}

namespace {

// The hidden file a download writes beside f.local, and its size; -1 while there is none.
int64_t HiddenFileSize(const TempDir& dir) {
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator(dir.path(), ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(".f.local.kavro-", 0) == 0) return static_cast<int64_t>(entry.file_size(ec));
  }
  return -1;
}

// The download is reset once, when its hidden file holds `kept` bytes: the part the retry can
// resume from is known to the byte.
std::function<void(ServerScript&, const TempDir&)> ResetOnceWhenKept(int64_t kept) {
  return [kept](ServerScript& s, const TempDir& dir) {
    s.resetDataAfter = kept;
    s.resetTimes = 1;
    s.resetWhen = [&dir, kept] { return HiddenFileSize(dir) == kept; };
  };
}

}  // namespace

// A download reset part-way keeps its hidden file; the retry asks SIZE and MDTM again and,
// when both are as they were and REST is taken, goes on from the bytes kept. Otherwise it
// starts again from byte 0. Each attempt asks SIZE and MDTM once, and the file is whole.
TEST(ScenarioRetry, AResetDownloadResumesWhereItBrokeOrStartsAgain) {
  constexpr int64_t KEPT = 48 * 1024;
  struct Case {
    const char* name;
    std::function<void(ServerScript&)> server;
    bool resumed;
  };
  const std::vector<Case> cases = {
      {"SIZE and MDTM the same: resumed with REST", [](ServerScript&) {}, true},
      {"MDTM changed between the attempts", [](ServerScript& s) { s.modifiedChanges = true; }, false},
      {"a server without SIZE and MDTM",
       [](ServerScript& s) {
         s.reply["SIZE"] = {"502 Command not implemented.\r\n"};
         s.reply["MDTM"] = {"502 Command not implemented.\r\n"};
       },
       false},
      {"REST refused", [](ServerScript& s) { s.replyFirst["REST"] = {"502 REST not implemented.\r\n"}; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerScript script;
    script.files["f"] = RandomBytes(200 * 1024, 87);
    RetryRun r(script, [&c](ServerScript& s, const TempDir& dir) {
      ResetOnceWhenKept(KEPT)(s, dir);
      c.server(s);
    });
    r.scenario.script = WithSettings(Download(), "Retries=1\r\n");
    ScenarioRun run = r.Run();
    ExpectAllSucceeded(run, 7);
    EXPECT_TRUE(run.files["f.local"] == script.files["f"]) << "the file is whole";
    EXPECT_EQ(run.notices.size(), 1u);
    EXPECT_EQ(run.files.size(), 3u) << "no hidden file is left: " << ::testing::PrintToString(run.files);
    EXPECT_EQ(Count(Words(run.transcript), "SIZE"), 2u);
    EXPECT_EQ(Count(Words(run.transcript), "MDTM"), 2u);
    EXPECT_EQ(Count(Words(run.transcript), "RETR"), 2u);
    bool asked = std::find(run.transcript.begin(), run.transcript.end(), "REST " + std::to_string(KEPT) + "\r\n") !=
                 run.transcript.end();
    EXPECT_EQ(asked, c.resumed || std::string(c.name) == "REST refused");
    EXPECT_EQ(run.log.find("350 Restarting at ") != std::string::npos, c.resumed);
    // The byte count is the whole file's, resumed or not.
    EXPECT_EQ(run.Texts(IDC_BYTES).back(), "Bytes Received: " + std::to_string(200 * 1024));
  }
}

// A resumed download that ends short of the size SIZE gave is not whole, though it brought all
// that its 150 announced for the rest: it fails, and the old file stays as it was.
TEST(ScenarioRetry, AResumedDownloadShortOfItsSizeFails) {
  constexpr int64_t KEPT = 40000;
  ServerScript script;
  script.files["f"] = RandomBytes(100000, 88);
  script.shortAfterRest = 30000;
  RetryRun r(script, ResetOnceWhenKept(KEPT));
  r.dir.write("f.local", "yesterday");
  r.scenario.script = WithSettings(Download(), "Retries=1\r\n");
  ScenarioRun run = r.Run();
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Failure");
  EXPECT_EQ(run.Status("CommandStatus6"), "Fail");
  EXPECT_EQ(run.BoxLines(), std::vector<std::string>{"KAVRO Error: Receive Error"});
  EXPECT_NE(std::find(run.transcript.begin(), run.transcript.end(), "REST 40000\r\n"), run.transcript.end());
  EXPECT_EQ(run.files["f.local"], "yesterday");
  EXPECT_EQ(run.files.size(), 3u) << ::testing::PrintToString(run.files);
  EXPECT_NE(run.endLine.find("the server gave the file's size as 100000 bytes and 70000 are there with the 40000 kept "
                             "from before the retry"),
            std::string::npos)
      << run.endLine;
}

// A retry that fails again before its download began (the connection dropped at SIZE) keeps
// the file kept from before, and the next one resumes it.
TEST(ScenarioRetry, AKeptFileOutlivesARetryThatFailsBeforeItsData) {
  constexpr int64_t KEPT = 32 * 1024;
  ServerScript script;
  script.files["f"] = RandomBytes(120 * 1024, 89);
  script.replyFirst["SIZE"] = {"213 " + std::to_string(120 * 1024) + "\r\n", ""};
  RetryRun r(script, ResetOnceWhenKept(KEPT));
  r.scenario.script = WithSettings(Download(), "Retries=2\r\n");
  ScenarioRun run = r.Run();
  ExpectAllSucceeded(run, 7);
  EXPECT_TRUE(run.files["f.local"] == script.files["f"]);
  EXPECT_EQ(r.server->Connections(), 3);
  EXPECT_EQ(Count(run.transcript, "REST " + std::to_string(KEPT) + "\r\n"), 1u);
  EXPECT_EQ(Count(Words(run.transcript), "RETR"), 2u);
}

// An upload reset part-way is sent again whole, from byte 0: uploads are not resumed.
TEST(ScenarioRetry, AnUploadResetPartWayIsSentAgainFromByteZero) {
  ServerScript script;
  script.uploadResetAfter = 64 * 1024;
  script.uploadResetTimes = 1;
  RetryRun r(script);
  const std::string source = RandomBytes(512 * 1024, 90);
  r.scenario.localFiles["send.bin"] = source;
  r.scenario.script = WithSettings({"CONN 127.0.0.1:{port}", "USER kavro", "PASS secret", "TYPE I", "PORT",
                                    "STOR f.up send.bin", "QUIT"},
                                   "Retries=1\r\n");
  ScenarioRun run = r.Run();
  ExpectAllSucceeded(run, 7);
  EXPECT_TRUE(r.server->Uploads()["f.up"] == source) << r.server->Uploads()["f.up"].size();
  EXPECT_EQ(Words(run.transcript), (std::vector<std::string>{"USER", "PASS", "TYPE", "PORT", "STOR", "USER", "PASS",
                                                             "TYPE", "PORT", "STOR", "QUIT"}));
  ASSERT_EQ(run.notices.size(), 1u);
  EXPECT_TRUE(StartsAndEnds(run.notices[0], "kavro: run.ini: command 6 of 7 (STOR f.up send.bin): ",
                            "; retry 1 of 1 in 15 s"))
      << run.notices[0];
}

// A download into a named pipe is not retried once it has begun: its reader has taken what came,
// and a retry would give it the start again.
TEST(ScenarioRetry, ADownloadIntoAPipeIsNotRetriedOnceBegun) {
  ServerScript script;
  script.files["f"] = RandomBytes(64 * 1024, 92);
  std::atomic<size_t> taken{0};  // by the pipe's reader
  RetryRun r(script, [&taken](ServerScript& s, const TempDir&) {
    s.resetDataAfter = 8192;
    s.resetTimes = 1;
    s.resetWhen = [&taken] { return taken >= 8192; };  // the reader has had the part
  });
  std::string pipe = r.dir.file("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  std::string got;
  std::thread reader([&] {
    int fd = open(pipe.c_str(), O_RDONLY | O_CLOEXEC);  // waits for the download's writer
    char block[4096];
    ssize_t n = 0;
    while ((n = read(fd, block, sizeof block)) > 0) {
      got.append(block, static_cast<size_t>(n));
      taken = got.size();
    }
    close(fd);
  });
  std::vector<std::string> commands = Download();
  commands[5] = "RETR f pipe";
  r.scenario.script = WithSettings(commands, "Retries=3\r\n");
  ScenarioRun run = r.Run();
  int unblock = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // a reader still waiting is let go
  if (unblock >= 0) close(unblock);
  reader.join();
  ExpectCleanEnd(run);
  EXPECT_EQ(run.Status("ExitCode"), "Failure");
  EXPECT_EQ(run.Status("CommandStatus6"), "Fail");
  EXPECT_TRUE(run.notices.empty());
  EXPECT_EQ(r.server->Connections(), 1);
  EXPECT_EQ(got.size(), 8192u);
  EXPECT_TRUE(script.files["f"].compare(0, got.size(), got) == 0) << "the reader got the file's start, once";
}
