// Runs a whole script in-process as the real binary would, on the skipping clock (a 2-second
// step costs no real time), and returns everything a run leaves behind: [STATUS], the log
// bytes, the boxes shown, the server's transcript, the files in the run directory.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/win.h"
#include "tests/tools/tempdir.h"

namespace plat {
class Clock;
}

namespace ftptest {

class FtpServer;

struct Box {
  std::string title;
  std::string text;
  std::string owner;  // "none", "dialog" (the transfer dialog), "frame", or "other"
  std::string context;  // the program's words beside it ("kavro: run.ini: command 1 of 2 ...")
  std::string Line() const { return title + ": " + text; }
};

struct Scenario {
  std::string scriptName = "run.ini";
  // The script's mode: readable by its owner alone, as a script that holds a password should
  // be (others get a warning line); nullopt leaves it as the umask makes it.
  std::optional<mode_t> scriptMode = 0600;
  // The script text; "{port}" is replaced by the server's port (or by `port` below).
  std::string script;
  int port = 0;
  // Files written into the run directory before the run: name -> bytes.
  std::map<std::string, std::string> localFiles;
  // The run starts without any script file (scriptName then names what is not there).
  bool noScript = false;
  // What the program is started with, when not scriptName; "{dir}" becomes the scratch
  // directory's path. scriptName still says where the script is, below the scratch directory.
  std::string commandLine;
  // The run's current directory, below the scratch directory and made by the runner; "" is
  // the scratch directory itself.
  std::string workDir;
  // The password prompt: typed and confirmed with OK when set; when not set the prompt
  // cannot be shown, as on a machine without a terminal or display.
  std::optional<std::string> passwordAnswer;
  // Boxes stay open at least this many milliseconds of real time (0: answered at once), as
  // when a person reads them: what arrives meanwhile is handled inside the box's message loop.
  int64_t boxOpenRealMs = 0;
  // Press Cancel in the transfer dialog this many milliseconds of pump time after the start.
  int64_t cancelAfterMs = -1;
  // Send the process SIGTERM this many milliseconds of pump time after the start.
  int64_t sigtermAfterMs = -1;
  // The pump's clock for the run; the skipping clock when not set.
  plat::Clock* clock = nullptr;
  // The password prompt is answered this many milliseconds of pump time after it opened.
  int64_t passwordAfterMs = 0;
  // Watchdog: a run that has not ended after this much pump time or real time is cancelled
  // and reported as timed out.
  int64_t pumpLimitMs = 10 * 60 * 1000;
  int64_t realLimitMs = 20000;
  // How often (pump time) the watchdog and the scheduled Cancel look at the clock; each look
  // wakes the pump, so a test that counts the program's own wake-ups makes it rare.
  int64_t watchLookMs = 1000;
  // Called once the run has ended, before its open descriptors are counted: stops a server of
  // the test's own (the scripted server given to RunScenario is stopped there anyway).
  std::function<void()> afterRun;
};

struct ScenarioRun {
  std::map<std::string, std::string> status;  // [STATUS] keys present after the run
  std::string log;                            // the log file's bytes ("" when missing)
  bool logExists = false;
  std::vector<Box> boxes;
  std::vector<std::string> transcript;  // the server's record of the control lines
  std::map<std::string, std::string> files;  // every file in the run directory afterwards (no lock)
  // The texts each dialog control showed, by control id, in order (repeats folded), and the
  // pump time (since the start) at which each came.
  std::map<int, std::vector<std::string>> controlTexts;
  std::map<int, std::vector<int64_t>> controlTimes;
  bool timedOut = false;
  int64_t pumpMs = 0;          // pump time the run took
  std::vector<std::string> leakedDescriptors;  // "fd -> target" open after the run, not before
  int windowsLeft = 0;         // dialogs still alive after the run
  int promptsOpened = 0;       // modal dialogs (the password prompt) that opened
  std::string endLine;         // what a failed run says when it ends ("" for a success)
  std::vector<std::string> notices;  // the lines the program said that are no box's words

  // "(missing)" for a key that is not there.
  std::string Status(const std::string& key) const;
  std::vector<std::string> BoxLines() const;
  std::vector<std::string> Texts(int controlId) const;
  // When the control first showed the text, and when it last changed; -1 for never.
  int64_t ShownAt(int controlId, const std::string& text) const;
  int64_t LastChangeAt(int controlId) const;
};

// Runs the scenario in `dir`. When a server is given it is stopped after the run, and its
// transcript is part of the result.
ScenarioRun RunScenario(const TempDir& dir, const Scenario& scenario, FtpServer* server = nullptr);

// The trace lines of a log, in order, without their CR LF; and the log with every trace line
// taken out, which leaves exactly the bytes the server sent.
std::vector<std::string> TraceLines(const std::string& log);
std::string WithoutTraces(const std::string& log);

// The run ended by itself and left no window, socket, timer-driven loop or file handle behind.
void ExpectCleanEnd(const ScenarioRun& run);

// Whether a log written with Debug=1 says that the upload has handed its whole file to the
// socket (its end of file was read) or had to wait for room on the way.
bool UploadHandedOverOrHeldUp(const std::string& log);

// A script's lock file (".run.ini.kavro-lock"), which every run leaves beside its script by
// design: the listings of what a run left behind skip it.
bool IsScriptLock(const std::string& fileName);

// Random bytes, the same for the same seed.
std::string RandomBytes(size_t size, unsigned seed);

// A script as a Windows editor writes it (CR LF): [Settings] Debug, then FTPCommand1, 2, ...
// from the lines.
std::string Script(const std::vector<std::string>& commands, int debug = 0);

// For runs against a real server (pyftpdlib, vsftpd) on the skipping clock. A few
// milliseconds of real silence jump that clock to the next timer, so a server that a loaded
// machine keeps waiting for a second reads as minutes: such a script carries Timeout=0
// (waits without limit), and such a scenario's watchdog counts real time only
// (pumpLimitMs = REAL_TIME_ONLY). Timeouts themselves are tested on the paced clock against
// the scripted server.
std::string RealServerScript(const std::vector<std::string>& commands, int debug = 0);
constexpr int64_t REAL_TIME_ONLY = INT64_MAX / 4;

}  // namespace ftptest
