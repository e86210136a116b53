// What MGET (ftp/words/mget.cpp) and MPUT (ftp/words/mput.cpp) share: the command under way,
// the files that landed (which a retry of the command passes over), the run's own files that
// neither touches, the local directory by descriptor, and the settings.
#include "ftp/words/many_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "ftp/core/engine.h"
#include "ftp/core/exchange.h"
#include "ftp/core/failure.h"
#include "ftp/core/report.h"
#include "ftp/core/retry.h"
#include "ftp/core/session.h"
#include "ftp/data/listener.h"
#include "ftp/data/passive.h"
#include "ftp/data/upload.h"
#include "ftp/words/checked_transfers.h"
#include "ftp/words/many_names.h"
#include "ftp/words/many_run.h"
#include "ftp/words/replies.h"
#include "platform/plat.h"

namespace {

constexpr char SETTINGS[] = "Settings";

// What follows the file's data connection once the server has taken its PASV or PORT.
void (*fileline)(HWND hwnd) = nullptr;

void FilePassiveReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (reply.code == 227 || reply.code == 229) {
    if (OpenPassiveData(hwnd, reply.text)) fileline(hwnd);
    return;
  }
  many_run::FailOnFile(hwnd, reply, "the server would not open a passive data connection for");
}

void FilePortReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (Positive(reply)) {
    fileline(hwnd);
    return;
  }
  many_run::FailOnFile(hwnd, reply, "the server would not take the data port for");
}

}  // namespace

namespace many_run {

// The command under way.
ManyFilesSettings settings;
CommandCode datamode = NONE;  // PORT or PASV: how each data connection is opened
std::string remotedir;        // "" for the session's directory
std::string pattern;
std::string localdir;
plat::UniqueFd localfd;       // the local directory, held from the step's start
std::vector<std::string> names;  // the files to fetch, in name order
size_t at = 0;                   // the one under way

// The file under way: its remote path and what SIZE and MDTM said of it.
std::string remote;
bool sizeknown = false;
uint64_t remotesize = 0;
bool timeknown = false;
int64_t remoteseconds = 0;
long remotenanoseconds = 0;

// Across a retry of the command: the files that landed, which its next attempt does not move
// again.
std::set<std::string> landed;
static int16_t landedfor = 0;  // the command they are of

// The run's own files in the local directory: its script (which may hold a password, and takes
// the results), its log and its lock. A pattern that sweeps the script's directory neither
// replaces them with a server's files nor sends them to the server. What it is, or nullptr.
static const char* RunsOwnFile(const std::string& name) {
  static const std::string LOCK_SUFFIX = ".kavro-lock";
  if (name.size() > LOCK_SUFFIX.size() && name[0] == '.' &&
      name.compare(name.size() - LOCK_SUFFIX.size(), LOCK_SUFFIX.size(), LOCK_SUFFIX) == 0)
    return "a script's lock";
  struct stat entry {};
  if (fstatat(localfd.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
  struct stat own {};
  if (stat(info.scriptpath, &own) == 0 && own.st_dev == entry.st_dev && own.st_ino == entry.st_ino)
    return "this run's script";
  if (stat(info.logpath, &own) == 0 && own.st_dev == entry.st_dev && own.st_ino == entry.st_ino)
    return "this run's log";
  return nullptr;
}

// Passes over a run's own file with a line on standard error; true when it is one.
bool PassOverOwnFile(const char* word, const std::string& name) {
  const char* what = RunsOwnFile(name);
  if (what == nullptr) return false;
  NoteNotice("%s passed over %s, which is %s", word, ShownName(InDirectory(localdir, name)).c_str(), what);
  return true;
}

// The box of a line that cannot be sent.
static const char* NotSentBox() { return info.ccommand == MPUT ? "SendMput() Error" : "SendMget() Error"; }

void Exchange(HWND hwnd, const std::string& line, ExchangeHandler handler) {
  if (SendExchange(hwnd, line.c_str(), handler) != 0) CommandFailed(hwnd, NotSentBox());
}

void Verb(HWND hwnd, const char* verb, const std::string& name, ExchangeHandler handler) {
  if (SendVerb(hwnd, verb, name.c_str(), handler) != 0) CommandFailed(hwnd, NotSentBox());
}

// "3 of 12: orders-0107.csv", for the dialog and for words.
std::string Position() {
  return std::to_string(at + 1) + " of " + std::to_string(names.size()) + ": " + ShownName(names[at]);
}

// The command fails in the server's words, naming the file under way.
void FailOnFile(HWND hwnd, const ExchangeReply& reply, const char* what) {
  char words[SEND_LINE_CAPACITY + 200];
  std::snprintf(words, sizeof words, "%s %s (file %s)", what, ShownName(remote).c_str(), Position().c_str());
  FailOnReply(hwnd, reply, words);
}

void OpenFileData(HWND hwnd, void (*sendLine)(HWND hwnd)) {
  fileline = sendLine;
  if (datamode == PASV) {
    Exchange(hwnd, info.controlfamily == AF_INET6 ? "EPSV" : "PASV", FilePassiveReply);
    return;
  }
  if (CreateListenSocket(hwnd, info) != 0) {
    CommandFailed(hwnd, "SendPort() Error");
    return;
  }
  std::string line = info.portcommand;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  Exchange(hwnd, line, FilePortReply);
}

// The local directory by descriptor. A path that ends in a directory's own name (".", "..",
// "/", "out/") is opened as it stands, since no link can be its last part; any other is walked
// under the sticky-directory rule, as a download's target is.
plat::UniqueFd OpenLocalDirectory(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (path.empty() || path == "/" || last == "." || last == "..") {
    return plat::UniqueFd(open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  return plat::OpenDirectory(path.c_str());
}

// The steps' shared start: the settings, the files a retry's attempt passes over, the data mode.
bool StartManyFiles(HWND hwnd, const char* word) {
  settings = ReadManyFilesSettings();
  names.clear();
  at = 0;
  // Only the retry of this same command goes on from the files that landed.
  if (!Replaying() || landedfor != info.commandnumber) landed.clear();
  landedfor = info.commandnumber;
  datamode = DataModeJustBefore();
  if (datamode != NONE) return true;
  NoteWhy("%s opens its data connections as the PORT or PASV line just before it does, and the line before it is "
          "neither",
          word);
  EngineFailAndCancel(hwnd, std::strcmp(word, "MGET") == 0 ? "SendMget() Error" : "SendMput() Error");
  return false;
}

}  // namespace many_run

using namespace many_run;

ManyFilesSettings ReadManyFilesSettings() {
  ManyFilesSettings read;
  read.onlyNewer = GetPrivateProfileInt(SETTINGS, "OnlyNewer", 0, info.scriptpath) == 1;
  read.deleteAfterGet = GetPrivateProfileInt(SETTINGS, "DeleteAfterGet", 0, info.scriptpath) == 1;
  read.emptyOk = GetPrivateProfileInt(SETTINGS, "EmptyOK", 0, info.scriptpath) == 1;
  TransferChecks checks = ReadTransferChecks();
  read.verify = checks.verify;
  read.uploadTemp = checks.uploadTemp;
  return read;
}

void ForgetManyFiles() {
  localfd.Reset();
  ForgetUploadDescriptor();
}
