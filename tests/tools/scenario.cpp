// The scenario runner: the test presenter answers boxes at once and types the scripted
// password; on top of it the runner presses Cancel when told and keeps a watchdog on the run.
#include "tests/tools/scenario.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "app/explain.h"
#include "app/frame.h"
#include "ftp/core/session.h"
#include "platform/plat.h"
#include "platform/present/presenter.h"
#include "resources/ids.h"
#include "resources/resources.h"
#include "tests/tools/ftp_server.h"
#include "tests/tools/paced_clock.h"
#include "tests/tools/test_presenter.h"

namespace ftptest {

namespace {

int64_t RealMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The process's open descriptors and what each refers to.
// An open descriptor: what it is (device and inode, which a rename leaves alone) and, for the
// message, where it points. A descriptor inherited from ctest keeps its identity even when
// ctest renames the log file behind it.
struct OpenFile {
  std::string identity;
  std::string target;
};

std::map<int, OpenFile> OpenDescriptors() {
  std::map<int, OpenFile> open;
  if (DIR* dir = opendir("/proc/self/fd")) {
    int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      int fd = std::atoi(entry->d_name);
      if (fd == own) continue;
      char target[512];
      ssize_t n = readlinkat(own, entry->d_name, target, sizeof target - 1);
      struct stat st {};
      std::string identity = fstat(fd, &st) == 0 ? std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) : "?";
      open[fd] = OpenFile{identity, n > 0 ? std::string(target, static_cast<size_t>(n)) : "?"};
    }
    closedir(dir);
  }
  return open;
}

// What is open now that was not open before (or is open as something else).
std::vector<std::string> NewDescriptors(const std::map<int, OpenFile>& before) {
  std::vector<std::string> added;
  for (const auto& [fd, file] : OpenDescriptors()) {
    auto was = before.find(fd);
    if (was == before.end() || was->second.identity != file.identity) {
      added.push_back(std::to_string(fd) + " -> " + file.target);
    }
  }
  return added;
}

// How long the pump may go on after the watchdog's cancel before it is made to quit.
constexpr int64_t QUIT_GRACE_REAL_MS = 2000;
// A run whose pump no longer turns at all cannot be cancelled from inside: past this margin
// the process is ended with a message rather than left hanging.
constexpr int64_t HUNG_MARGIN_REAL_MS = 60000;
// The test presenter, plus what a whole run needs: the texts of the dialog's controls, who
// owned each box, the Cancel button pressed on schedule, and the watchdog.
class ScenarioPresenter : public TestPresenter {
 public:
  ScenarioPresenter(const Scenario& scenario, int64_t pumpStart, int64_t realStart)
      : scenario_(scenario), pumpStart_(pumpStart), realStart_(realStart), nextLook_(pumpStart + scenario.watchLookMs) {
    if (scenario.passwordAnswer) {
      QueueModalAnswer({scenario.passwordAfterMs, IDC_PASSWORD, *scenario.passwordAnswer, IDOK});
    }
  }

  void WindowChanged(HWND hwnd) override {
    TestPresenter::WindowChanged(hwnd);
    const plat::WindowData* data = plat::GetWindowData(hwnd);
    if (data == nullptr || !data->isControl) return;
    std::vector<std::string>& texts = controlTexts[data->controlId];
    if (texts.empty() || texts.back() != data->text) {
      texts.push_back(data->text);
      controlTimes[data->controlId].push_back(plat::GetClock().NowMs() - pumpStart_);
    }
  }

  void OpenBox(plat::BoxRequest& box) override {
    ownerKinds.push_back(OwnerKind(box.owner));
    if (scenario_.boxOpenRealMs > 0) holdBoxUntil_ = RealMs() + scenario_.boxOpenRealMs;
    TestPresenter::OpenBox(box);
  }

  int64_t NextPaintMs() const override {
    int64_t theirs = TestPresenter::NextPaintMs();
    // While a box is held open the loop looks again at once, so it waits in real time.
    if (HoldingBox()) return 0;
    return theirs >= 0 && theirs < nextLook_ ? theirs : nextLook_;
  }

  void Paint(int64_t now) override {
    if (!HoldingBox()) TestPresenter::Paint(now);
    if (now >= nextLook_) nextLook_ = now + scenario_.watchLookMs;
    if (scenario_.cancelAfterMs >= 0 && !cancelPressed_ && now - pumpStart_ >= scenario_.cancelAfterMs &&
        hdlg != 0) {
      cancelPressed_ = true;
      plat::ClickButton(hdlg, IDCANCEL);
    }
    if (scenario_.sigtermAfterMs >= 0 && !signalled_ && now - pumpStart_ >= scenario_.sigtermAfterMs) {
      signalled_ = true;
      raise(SIGTERM);  // through the signalfd, as from kill
    }
    Watch(now);
  }

  void Notice(const std::string& line, plat::Priority) override { notices.push_back(line); }

  std::vector<ftptest::Box> Boxes() const {
    std::vector<ftptest::Box> out;
    for (size_t i = 0; i < boxes().size(); ++i) {
      out.push_back(ftptest::Box{boxes()[i].title, boxes()[i].text, i < ownerKinds.size() ? ownerKinds[i] : "?",
                                 boxes()[i].context});
    }
    return out;
  }

  std::map<int, std::vector<std::string>> controlTexts;
  std::map<int, std::vector<int64_t>> controlTimes;
  std::vector<std::string> ownerKinds;
  std::vector<std::string> notices;
  bool timedOut = false;

 private:
  bool HoldingBox() const { return holdBoxUntil_ != 0 && RealMs() < holdBoxUntil_; }

  std::string OwnerKind(HWND owner) const {
    if (owner == 0) return "none";
    if (hdlg != 0 && owner == hdlg) return "dialog";
    if (hdlg != 0 && owner == GetParent(hdlg)) return "frame";
    return "other";
  }

  // Past a limit: cancel the run as the user would, then make the loop quit if that is not
  // enough.
  void Watch(int64_t now) {
    int64_t real = RealMs();
    bool over = now - pumpStart_ > scenario_.pumpLimitMs || real - realStart_ > scenario_.realLimitMs;
    if (!over) return;
    if (!timedOut) {
      timedOut = true;
      giveUpAt_ = real + QUIT_GRACE_REAL_MS;
      if (hdlg != 0) PostMessage(hdlg, WM_COMMAND, IDCANCEL, 0);
    } else if (real > giveUpAt_ && !quitPosted_) {
      quitPosted_ = true;
      PostQuitMessage(0);
    }
  }

  const Scenario& scenario_;
  int64_t pumpStart_;
  int64_t realStart_;
  int64_t nextLook_;  // pump time of the next look at the clock
  bool cancelPressed_ = false;
  bool signalled_ = false;
  int64_t holdBoxUntil_ = 0;  // real time until which the open box is not answered
  int64_t giveUpAt_ = 0;
  bool quitPosted_ = false;
};

// Ends the process when a run stops turning the pump altogether (a call that blocks without
// pumping), so that a fault shows as a failed test binary instead of a hung CI job.
class HangGuard {
 public:
  explicit HangGuard(int64_t limitMs)
      : thread_([this, limitMs] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return finished_; })) {
            std::fprintf(stderr, "scenario: the run stopped turning the message loop; giving up\n");
            std::fflush(stderr);
            _exit(3);
          }
        }) {}
  ~HangGuard() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

// The frame is never destroyed (its posted WM_DESTROY only ends the loop, as when a process
// ends), so what must be gone at the end are the dialogs: the transfer dialog and any prompt.
int LiveDialogs() {
  int count = 0;
  for (HWND top : plat::TopLevelWindows()) {
    const plat::WindowData* data = plat::GetWindowData(top);
    if (data == nullptr) continue;
    if (data->dialog != nullptr) ++count;
    for (HWND child : data->children) {
      const plat::WindowData* c = plat::GetWindowData(child);
      if (c != nullptr && c->dialog != nullptr) ++count;
    }
  }
  return count;
}

std::string FillPort(std::string text, int port) {
  const std::string mark = "{port}";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    text.replace(at, mark.size(), std::to_string(port));
  }
  return text;
}

std::map<std::string, std::string> ReadStatus(const std::string& scriptPath) {
  std::map<std::string, std::string> status;
  const char* missing = "\x01missing";
  auto read = [&](const std::string& key) {
    char value[512];
    GetPrivateProfileString("STATUS", key.c_str(), missing, value, sizeof value, scriptPath.c_str());
    if (std::string(value) != missing) status[key] = value;
  };
  read("ExitCode");
  // Statuses are written only for started commands; a gap never needs more than this.
  for (int n = 1; n <= 64; ++n) read("CommandStatus" + std::to_string(n));
  return status;
}

std::map<std::string, std::string> ReadFiles(const TempDir& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator(dir.path(), ec)) {
    if (entry.is_regular_file(ec) && !IsScriptLock(entry.path().filename().string())) {
      std::string name = entry.path().filename().string();
      files[name] = dir.read(name);
    }
  }
  return files;
}

}  // namespace

std::string ScenarioRun::Status(const std::string& key) const {
  auto found = status.find(key);
  return found == status.end() ? "(missing)" : found->second;
}

std::vector<std::string> ScenarioRun::BoxLines() const {
  std::vector<std::string> lines;
  for (const Box& box : boxes) lines.push_back(box.Line());
  return lines;
}

ScenarioRun RunScenario(const TempDir& dir, const Scenario& scenario, FtpServer* server) {
  static HINSTANCE instance = [] {
    plat::InstallSignals();
    return plat::CreateInstance(KavroResources());
  }();
  int port = server != nullptr ? server->port() : scenario.port;
  std::error_code made;
  std::filesystem::create_directories(std::filesystem::path(dir.file(scenario.scriptName)).parent_path(), made);
  if (!scenario.workDir.empty()) std::filesystem::create_directories(dir.file(scenario.workDir), made);
  if (!scenario.noScript) {
    dir.write(scenario.scriptName, FillPort(scenario.script, port));
    if (scenario.scriptMode) chmod(dir.file(scenario.scriptName).c_str(), *scenario.scriptMode);
  }
  for (const auto& [name, bytes] : scenario.localFiles) dir.write(name, bytes);

  plat::ResetForTests();
  ResetSession();
  // Idle time is skipped, but not while the scripted server has a move to make: a busy machine
  // may wake its thread late, and that must not read as minutes of silence.
  PacedClock serverClock;
  if (server != nullptr) serverClock.SetBusy([server] { return server->Busy(); });
  plat::Clock& skipping = server != nullptr ? static_cast<plat::Clock&>(serverClock) : plat::SkipClock();
  plat::SetClock(scenario.clock != nullptr ? *scenario.clock : skipping);
  // The server's own descriptors are all closed once it is stopped after the run, so they
  // cannot show up as new ones.
  std::map<int, OpenFile> before = OpenDescriptors();

  int64_t pumpStart = plat::GetClock().NowMs();
  auto owned = std::make_unique<ScenarioPresenter>(scenario, pumpStart, RealMs());
  ScenarioPresenter* presenter = owned.get();
  if (scenario.boxOpenRealMs > 0) presenter->SetAnswerDelay(1);  // the box runs its message loop
  plat::SetPresenter(std::move(owned));

  ScenarioRun run;
  {
    HangGuard guard(scenario.realLimitMs + HUNG_MARGIN_REAL_MS);
    ChangeDir here(scenario.workDir.empty() ? dir.path() : dir.file(scenario.workDir));
    std::string commandLine = scenario.commandLine.empty() ? scenario.scriptName : scenario.commandLine;
    for (size_t at = commandLine.find("{dir}"); at != std::string::npos; at = commandLine.find("{dir}", at)) {
      commandLine.replace(at, 5, dir.path());
    }
    WinMain(instance, 0, commandLine.data(), SW_SHOWNORMAL);
  }
  run.pumpMs = plat::GetClock().NowMs() - pumpStart;
  run.boxes = presenter->Boxes();
  run.controlTexts = presenter->controlTexts;
  run.controlTimes = presenter->controlTimes;
  run.timedOut = presenter->timedOut;
  run.notices = presenter->notices;
  run.promptsOpened = static_cast<int>(presenter->modals().size());
  run.windowsLeft = LiveDialogs();
  HowTheRunEnded(&run.endLine);
  plat::SetPresenter(plat::MakeHeadlessPresenter());

  if (server != nullptr) {
    server->Stop();
    run.transcript = server->Transcript();
  }
  plat::SetClock(plat::SkipClock());  // the run's own clock goes with this call
  if (scenario.afterRun) scenario.afterRun();
  run.leakedDescriptors = NewDescriptors(before);

  std::string scriptPath = dir.file(scenario.scriptName);
  run.status = ReadStatus(scriptPath);
  // The log is beside the script, named after it: its file name up to the first ".", at most 8
  // characters.
  size_t slash = scenario.scriptName.rfind('/');
  size_t fileAt = slash == std::string::npos ? 0 : slash + 1;
  std::string file = scenario.scriptName.substr(fileAt);
  std::string logName = scenario.scriptName.substr(0, fileAt) + file.substr(0, file.find('.')).substr(0, 8) + ".log";
  run.logExists = dir.exists(logName);
  run.log = dir.read(logName);
  run.files = ReadFiles(dir);
  return run;
}

std::vector<std::string> ScenarioRun::Texts(int controlId) const {
  auto found = controlTexts.find(controlId);
  return found == controlTexts.end() ? std::vector<std::string>{} : found->second;
}

int64_t ScenarioRun::ShownAt(int controlId, const std::string& text) const {
  auto texts = controlTexts.find(controlId);
  auto times = controlTimes.find(controlId);
  if (texts == controlTexts.end() || times == controlTimes.end()) return -1;
  for (size_t i = 0; i < texts->second.size() && i < times->second.size(); ++i) {
    if (texts->second[i] == text) return times->second[i];
  }
  return -1;
}

int64_t ScenarioRun::LastChangeAt(int controlId) const {
  auto times = controlTimes.find(controlId);
  return times == controlTimes.end() || times->second.empty() ? -1 : times->second.back();
}

namespace {

// Every trace text a run can write, longest first so that no text is taken for a shorter one
// that begins it.
std::vector<std::string> TraceCatalogue() {
  std::vector<std::string> texts = {
      "WM_TIMER CONN", "WM_TIMER USER", "WM_TIMER PASS", "WM_TIMER PORT", "WM_TIMER TYPE",
      "WM_TIMER RETR Start", "WM_TIMER RETR End", "WM_TIMER EXEC info.CommandInProgress=FALSE",
      "WM_TIMER EXEC", "WM_TIMER QUIT", "WM_TIMER STOR Start", "WM_TIMER Server Timeout",
      "WM_TIMER STOR firsttime==TRUE&&info.ccommand==STOR", "WM_TIMER STOR info.ccommand==STOR",
      "CONTROL FD_READ Start", "CONTROL FD_READ CheckFor()==TRUE",
      "CONTROL FD_READ info.CommandInProgress=FALSE", "CONTROL FD_WRITE Start",
      "CONTROL FD_WRITE SendQueuedCommand(&info)", "CONTROL FD_CONNECT Start",
      "LISTEN FD_ACCEPT Start", "DATA FD_CONNECT Start", "DATA FD_READ Start",
      "DATA FD_READ firsttime==TRUE", "DATA FD_READ returnvalue==0", "DATA FD_READ returnvalue!=0",
      "DATA FD_READ returnvalue==SOCKET_ERROR", "DATA FD_WRITE Start",
      "DATA FD_WRITE firsttime==TRUE&&info.ccommand==STOR", "DATA FD_WRITE info.ccommand==STOR",
      "DATA FD_CLOSE Start",
      // The new command words' lines.
      "WM_TIMER PASV", "WM_TIMER AUTH", "WM_TIMER PBSZ", "WM_TIMER PROT", "CONTROL FD_READ ConnectPassive()",
      "CONTROL FD_READ StartTls()", "CONTROL FD_READ StartDataTls()", "LISTEN FD_ACCEPT StartDataTls()",
      "WM_TIMER FTPS", "DATA FD_CLOSE TlsCloseNotify=0",
      "WM_TIMER CWD", "WM_TIMER MKD", "WM_TIMER DELE", "WM_TIMER RENAME", "WM_TIMER SITE",
      // Retries.
      "WM_TIMER Retry Wait", "WM_TIMER Retry Replay"};
  for (const char* prefix : {"DATA FD_WRITE ", "WM_TIMER STOR "}) {
    for (const char* loop : {"info.datawrite==TRUE", "returnvalue!=0", "returnvalue==0",
                             "retvalsend==SOCKET_ERROR", "err==WSAEWOULDBLOCK", "err==All Other",
                             "retvalsend<returnvalue"}) {
      texts.push_back(std::string(prefix) + loop);
    }
  }
  for (std::string& text : texts) text += "\r\n";
  std::sort(texts.begin(), texts.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return texts;
}

// A trace line with a detail of its own at `at` ("EXCHANGE Send SIZE", "EXCHANGE Reply 213"):
// its text with CR LF, or "" when none begins there.
std::string DetailedTrace(const std::string& log, size_t at) {
  for (const char* prefix : {"EXCHANGE Send ", "EXCHANGE Reply "}) {
    size_t length = std::char_traits<char>::length(prefix);
    if (log.compare(at, length, prefix) != 0) continue;
    size_t end = at + length;
    while (end < log.size() && end - at < 48 && (std::isupper(static_cast<unsigned char>(log[end])) != 0 ||
                                                 std::isdigit(static_cast<unsigned char>(log[end])) != 0)) {
      ++end;
    }
    if (end > at + length && log.compare(end, 2, "\r\n") == 0) return log.substr(at, end + 2 - at);
  }
  return "";
}

// Calls found(position, text) for each trace text in the log, left to right.
template <typename Found>
void ScanTraces(const std::string& log, Found found) {
  static const std::vector<std::string> catalogue = TraceCatalogue();
  for (size_t at = 0; at < log.size();) {
    std::string hit = DetailedTrace(log, at);
    for (const std::string& text : catalogue) {
      if (!hit.empty()) break;
      if (log.compare(at, text.size(), text) == 0) hit = text;
    }
    if (hit.empty()) {
      ++at;
      continue;
    }
    found(at, hit);
    at += hit.size();
  }
}

}  // namespace

bool IsScriptLock(const std::string& fileName) {
  const std::string suffix = ".kavro-lock";
  return fileName.size() > suffix.size() && fileName[0] == '.' &&
         fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> TraceLines(const std::string& log) {
  std::vector<std::string> lines;
  ScanTraces(log, [&](size_t, const std::string& text) { lines.push_back(text.substr(0, text.size() - 2)); });
  return lines;
}

std::string WithoutTraces(const std::string& log) {
  std::string rest;
  size_t from = 0;
  ScanTraces(log, [&](size_t at, const std::string& text) {
    rest.append(log, from, at - from);
    from = at + text.size();
  });
  rest.append(log, from, std::string::npos);
  return rest;
}

void ExpectCleanEnd(const ScenarioRun& run) {
  EXPECT_FALSE(run.timedOut) << "the run did not end by itself";
  EXPECT_EQ(run.windowsLeft, 0) << "windows left after the run";
  EXPECT_TRUE(run.leakedDescriptors.empty())
      << "sockets or files left open after the run: " << ::testing::PrintToString(run.leakedDescriptors);
}

bool UploadHandedOverOrHeldUp(const std::string& log) {
  return log.find(" returnvalue==0\r\n") != std::string::npos || log.find(" err==WSAEWOULDBLOCK\r\n") != std::string::npos;
}

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

namespace {

// [Settings] with the given lines, then [KAVRO] FTPCommand1, 2, ... from the lines, all CR LF.
std::string ScriptWithSettings(const std::vector<std::string>& commands, const std::string& settings) {
  std::string text = "[Settings]\r\n" + settings + "[KAVRO]\r\n";
  for (size_t i = 0; i < commands.size(); ++i) {
    text += "FTPCommand" + std::to_string(i + 1) + "=" + commands[i] + "\r\n";
  }
  return text;
}

}  // namespace

std::string Script(const std::vector<std::string>& commands, int debug) {
  return ScriptWithSettings(commands, "Debug=" + std::to_string(debug) + "\r\n");
}

std::string RealServerScript(const std::vector<std::string>& commands, int debug) {
  return ScriptWithSettings(commands, "Debug=" + std::to_string(debug) + "\r\nTimeout=0\r\n");
}

}  // namespace ftptest
