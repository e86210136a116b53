// The loader: what Windows would do before and after the program's entry function runs -
// read the command line, choose how windows reach a person, hand over the resources - and,
// once the run has ended and the screen is given back, say how a failed run ended.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "app/explain.h"
#include "app/frame.h"
#include "app/run_report.h"
#include "platform/plat.h"
#include "resources/resources.h"

#ifndef KAVRO_VERSION
#define KAVRO_VERSION "unknown"
#endif

namespace {

constexpr char USAGE[] =
    "Usage: kavro [--exit-status] [--report FILE] [--] SCRIPT\n"
    "       kavro -h | --help | --version\n"
    "\n"
    "Runs SCRIPT, an INI file (a relative name starts from the current directory),\n"
    "against one FTP server: the lines FTPCommand1, FTPCommand2, ... of its [KAVRO]\n"
    "section (CONN host[:port], USER, PASS, TYPE I, PORT, RETR remote local, STOR remote\n"
    "local, QUIT, EXEC program), one after the other, at least 2 seconds apart\n"
    "(StepTime below).\n"
    "Newer words: CONN [v6address][:port]; PASV (passive data connection, in place of\n"
    "PORT); AUTH TLS, PBSZ 0, PROT P (TLS for the control and data connections; PROT C\n"
    "goes back to clear data); FTPS host[:port] (in place of CONN and AUTH TLS: TLS from\n"
    "the first byte, port 990 by default).\n"
    "For the server's files: CWD dir, MKD dir (every missing level), DELE name, RENAME\n"
    "from to, SITE text (sent as written). A name with spaces goes in double quotes\n"
    "(\"\" in it for a quote): RETR \"monthly report.csv\" \"report 2027-01.csv\".\n"
    "Many files in one command, after a PORT or PASV line: MGET pattern localdir (every\n"
    "remote file whose name matches, * ? [...] in the last part), MPUT pattern remotedir\n"
    "(every local regular file that matches); NLST dir file and LIST dir file save a\n"
    "remote directory's names or long listing into a local file.\n"
    "\n"
    "Settings, in the script's [Settings] section:\n"
    "  Debug=1        the log also gets trace lines\n"
    "  Timeout=300    seconds to wait on a server that moves nothing (0: no limit)\n"
    "  MinRate=0      bytes a second a transfer must move, over its last Timeout\n"
    "                 seconds (0: no limit)\n"
    "  CAFile=FILE    PEM file of further CAs trusted for AUTH TLS and FTPS (relative\n"
    "                 to the script's directory), besides the system's\n"
    "  Fingerprint=SHA256:HEX  the server's certificate must have this digest (pins a\n"
    "                 self-signed server; replaces the CA and name checks)\n"
    "  Wait=1         a script another run of it is running: wait for that run to end\n"
    "                 (within Timeout) instead of doing nothing\n"
    "  StepTime=2000  milliseconds between command starts (0: each command as soon as\n"
    "                 the one before it has completed)\n"
    "  Netrc=1        PASS without a password: the password of ~/.netrc's entry for the\n"
    "                 host and the USER name (Netrc=FILE: another netrc); the file must\n"
    "                 be yours and readable by you alone\n"
    "  PasswordFile=FILE  PASS without a password: the first line of FILE (same rule)\n"
    "  TlsCloseNotify=0  a TLS download the server ends without close_notify counts\n"
    "                 when it reached exactly the size its 150 reply announced (or,\n"
    "                 with Verify=1, SIZE gave)\n"
    "  Retries=N      start again after a failure that passes with time (a refused\n"
    "                 connect, a 4xx reply, a reset connection), at most N times in\n"
    "                 the run: connect again, replay the session, go on from there\n"
    "  RetryWait=15   seconds before the first retry; each further wait doubles, up\n"
    "                 to 300\n"
    "  UploadTemp=1   STOR to a hidden name (.NAME.kavro-part) beside the target, renamed\n"
    "                 over it once the upload is complete\n"
    "  Verify=1       the server's SIZE must equal the bytes moved (after a STOR,\n"
    "                 before a RETR)\n"
    "  OnlyNewer=1    MGET and MPUT pass over a file whose copy has the same size and\n"
    "                 is not older; downloads get the server's modification time\n"
    "  DeleteAfterGet=1  a file MGET or RETR fetched whole is deleted on the server\n"
    "  EmptyOK=1      an MGET or MPUT that matches no file is a Success\n"
    "\n"
    "Results: each command's Success or Fail and the run's ExitCode are written into\n"
    "the script's [STATUS] section. Every byte the server sends goes to the log beside\n"
    "the script (its name up to the first '.', at most 8 characters, then .log). Local\n"
    "files are read and written in the current directory. A failed run says on\n"
    "standard error where and why.\n"
    "\n"
    "The run is shown in an X11 window, in the terminal, or not at all (headless, as\n"
    "from cron); KAVRO_UI=x11, terminal or headless chooses. Ctrl+C, SIGTERM and SIGHUP\n"
    "cancel it.\n"
    "\n"
    "Options:\n"
    "  --exit-status  exit 0 for ExitCode Success, 1 for Failure, 2 when no script\n"
    "                 could be used, another run of it was running, or the results\n"
    "                 (or the --report FILE) could not be written (without it the\n"
    "                 exit status is always 0)\n"
    "  --report FILE  at the end, write a JSON report of the run into FILE (-: on\n"
    "                 standard output): the result, and each command's line, status,\n"
    "                 last reply, bytes, seconds and attempts\n"
    "  -h, --help     show this help\n"
    "  --version      show the version\n"
    "  --             end of the options: a script name beginning with '-' may follow\n"
    "\n"
    "See kavro(1).\n";

// After a misuse, in place of the usage: where to find it.
constexpr char TRY_HELP[] = "; try 'kavro --help'";

enum class Ask { Run, Help, Version, Misuse };

struct CommandLine {
  Ask ask = Ask::Run;
  bool exitStatus = false;
  std::string report;  // --report FILE: where the report for programs goes; "" for none
  std::string script;  // the names after the options, joined by single spaces
  std::string problem;  // for a misuse
};

// A name that begins with '-' is an option; "--" ends the options. The names are joined with
// single spaces, so `kavro my script.ini` and `kavro "my script.ini"` both name 'my script.ini'.
CommandLine ReadCommandLine(int argc, char** argv) {
  CommandLine line;
  bool options = true;
  bool named = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (options && arg == "--") {
      options = false;
    } else if (options && !arg.empty() && arg[0] == '-') {
      if (arg == "-h" || arg == "--help") {
        if (line.ask == Ask::Run) line.ask = Ask::Help;
      } else if (arg == "--version") {
        if (line.ask == Ask::Run) line.ask = Ask::Version;
      } else if (arg == "--exit-status") {
        line.exitStatus = true;
      } else if (arg == "--report" || arg.starts_with("--report=")) {
        // The file is the next argument, whatever it looks like, or what follows the "=".
        bool joined = arg.size() > 8;
        line.report = joined ? std::string(arg.substr(9)) : i + 1 < argc ? argv[++i] : "";
        if (line.report.empty()) {
          line.ask = Ask::Misuse;
          line.problem = "option '--report' needs a file name";
          return line;
        }
      } else {
        line.ask = Ask::Misuse;
        line.problem = "unknown option '" + std::string(arg) + "'";
        return line;
      }
    } else {
      if (named) line.script += ' ';
      line.script += arg;
      named = true;
    }
  }
  if (line.ask == Ask::Run && !named) {
    line.ask = Ask::Misuse;
    if (argc > 1) line.problem = "no script named";  // alone, the usage itself is the answer
  }
  return line;
}

int ExitStatus(RunEnd end) {
  switch (end) {
    case RunEnd::Success: return 0;
    case RunEnd::Failure: return 1;
    case RunEnd::NoScript: return 2;
    case RunEnd::NotRun: return 2;
  }
  return 2;
}

// A core file would hold the password of a PASS line or of the prompt, in the clear: no core
// is written, and only a privileged process may read this one's memory (not being dumpable
// also keeps out other processes of the same user). First of all, before anything is read.
// The programs EXEC starts inherit the core size limit of 0 (they may raise it again); not
// being dumpable ends with their exec.
void KeepSecretsOutOfCores() {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  rlimit core{};
  if (getrlimit(RLIMIT_CORE, &core) == 0) {
    core.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &core);
  }
}

}  // namespace

int main(int argc, char** argv) {
  KeepSecretsOutOfCores();
  CommandLine line = ReadCommandLine(argc, argv);
  switch (line.ask) {
    case Ask::Help:
      std::fputs(USAGE, stdout);
      return std::fflush(stdout) == 0 ? 0 : 2;  // a help that could not be written was not given
    case Ask::Version:
      std::printf("kavro %s\n", KAVRO_VERSION);
      return std::fflush(stdout) == 0 ? 0 : 2;
    case Ask::Misuse:
      // A wrong option is said in one line; kavro alone prints what it is and how to run it.
      if (line.problem.empty()) {
        plat::SayOnStderr(plat::Priority::Error, std::string_view(USAGE, sizeof USAGE - 2));  // less its line end
      } else {
        plat::SayOnStderr(plat::Priority::Error, "kavro: " + plat::VisibleLine(line.problem) + TRY_HELP);
      }
      return 2;
    case Ask::Run:
      break;
  }

  plat::InstallSignals();
  plat::UseChosenPresenter();
  HINSTANCE instance = plat::CreateInstance(KavroResources());
  WinMain(instance, 0, line.script.data(), SW_SHOWNORMAL);
  plat::ShutdownPresenter();

  // After the screen is given back, so the line stays where the person looks.
  std::string ended;
  RunEnd end = HowTheRunEnded(&ended);
  // Headless, the line beside the box that failed the run may have said it already.
  // A run that came through after retries says so, and that is no error.
  plat::Priority grave = end == RunEnd::NotRun    ? plat::Priority::Warning
                         : end == RunEnd::Success ? plat::Priority::Info
                                                  : plat::Priority::Error;
  if (!ended.empty() && !EndAlreadySaid(ended)) plat::SayOnStderr(grave, plat::VisibleLine(ended));
  std::string unwritten = ResultsNotWrittenLine();
  if (!unwritten.empty()) plat::SayOnStderr(plat::Priority::Error, plat::VisibleLine(unwritten));
  // The report for programs, once the run has ended; one that cannot be written changes
  // nothing of the run, and is said.
  std::string why;
  bool reported = line.report.empty() || WriteRunReport(line.report, &why);
  if (!reported) {
    plat::SayOnStderr(plat::Priority::Error, plat::VisibleLine("kavro: " + line.script + ": the report could not be "
                                                                "written to " + line.report + ": " + why));
  }
  // The outcome of a run is in the script's [STATUS] section; the exit status is 0 unless the
  // caller asked for one that follows it. A [STATUS] that could not take the results holds no
  // outcome to follow: that is as if no script could be used; so is a report that was asked
  // for and could not be written.
  if (!line.exitStatus) return 0;
  return unwritten.empty() && reported ? ExitStatus(end) : 2;
}
