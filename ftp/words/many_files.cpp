// MGET: every remote file whose name matches a pattern, downloaded into a local directory, in
// one command. Its exchanges (ftp/core/exchange.h), in order:
//   FEAT -> 211 (MLST named?)  ->  MLSD dir (or NLST dir) over the data connection that the PORT
//   or PASV line before it made ready ... 226 and the listing's clean end  ->  for each file that
//   matches, in name order:
//     [SIZE name, MDTM name: OnlyNewer=1, Verify=1]  ->  PASV (EPSV) or PORT  ->  RETR name ...
//     226 and the file whole and in place  ->  [DELE name: DeleteAfterGet=1]
// Each file is a download with every rule of RETR (a hidden new file beside its target, renamed
// over it only once whole; the old file kept on a failure), its target a name in the local
// directory held by descriptor. The transfers' replies are read here rather than by the reply
// checker: one command moves many files, and in NLST mode a 550 to a RETR is an answer (a
// directory, which NLST does not tell from a file) rather than the end of the run.
#include "ftp/words/many_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ftp/core/control.h"
#include "ftp/core/engine.h"
#include "ftp/core/exchange.h"
#include "ftp/core/failure.h"
#include "ftp/core/reply.h"
#include "ftp/core/report.h"
#include "ftp/core/retry.h"
#include "ftp/core/sequencer.h"
#include "ftp/core/session.h"
#include "ftp/data/data_tls.h"
#include "ftp/data/download.h"
#include "ftp/data/listener.h"
#include "ftp/data/listing.h"
#include "ftp/data/localfile.h"
#include "ftp/data/passive.h"
#include "ftp/data/resume.h"
#include "ftp/data/transfer.h"
#include "ftp/data/upload.h"
#include "ftp/words/args.h"
#include "ftp/words/checked_transfers.h"
#include "ftp/words/many_names.h"
#include "ftp/words/replies.h"
#include "platform/plat.h"
#include "resources/ids.h"
#include "script/log.h"
#include "script/trace.h"

namespace {

constexpr char SETTINGS[] = "Settings";

// The command under way.
ManyFilesSettings settings;
CommandCode datamode = NONE;  // PORT or PASV: how each data connection is opened
std::string remotedir;        // "" for the session's directory
std::string pattern;
std::string localdir;
plat::UniqueFd localfd;       // the local directory, held from the step's start
bool mlsd = false;            // the listing is MLSD's (else NLST's)
bool listreplied = false;     // the listing's 226 has come
std::vector<std::string> names;  // the files to fetch, in name order
size_t at = 0;                   // the one under way

// The file under way: its remote path and what SIZE and MDTM said of it.
std::string remote;
bool sizeknown = false;
uint64_t remotesize = 0;
bool timeknown = false;
int64_t remoteseconds = 0;
long remotenanoseconds = 0;

// Across a retry of the command: the files that landed, which its next attempt does not fetch
// again.
int16_t landedfor = 0;
std::set<std::string> landed;

void NextFile(HWND hwnd);

// The run's own files in the local directory: its script (which may hold a password, and takes
// the results), its log and its lock. A pattern that sweeps the script's directory neither
// replaces them with a server's files nor sends them to the server. What it is, or nullptr.
const char* RunsOwnFile(const std::string& name) {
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

void Exchange(HWND hwnd, const std::string& line, ExchangeHandler handler) {
  if (SendExchange(hwnd, line.c_str(), handler) != 0) CommandFailed(hwnd, "SendMget() Error");
}

void Verb(HWND hwnd, const char* verb, const std::string& name, ExchangeHandler handler) {
  if (SendVerb(hwnd, verb, name.c_str(), handler) != 0) CommandFailed(hwnd, "SendMget() Error");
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

// ---- After each file -----------------------------------------------------------------------

void DeleReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (!Positive(reply)) {
    FailOnFile(hwnd, reply,
               "the file was fetched whole, and it stays on the server as well ([Settings] DeleteAfterGet=1), since "
               "the server would not delete");
    return;
  }
  ++at;
  NextFile(hwnd);
}

// The file is whole and in place: it counts, and the next one follows.
void FileLanded(HWND hwnd) {
  landed.insert(names[at]);
  WriteTrace(TRACE_MGET_FILE_LANDED);
  if (settings.deleteAfterGet) {
    ShowStatus(hwnd, "Deleting Fetched File");
    Verb(hwnd, "DELE", remote, DeleReply);
    return;
  }
  ++at;
  NextFile(hwnd);
}

// ---- Each file ------------------------------------------------------------------------------

// NLST does not tell files from directories: a listed name the server will not send is taken
// for a directory, passed over, and named on standard error.
void PassOver(HWND hwnd, const ExchangeReply& reply) {
  GiveUpTransfer();
  info.datainprogress = 0;
  char line[256];
  FirstLine(reply, line, sizeof line);
  NoteNotice("MGET passed over %s, which the server would not send (%s), as for a directory", ShownName(remote).c_str(),
             line);
  WriteTrace(TRACE_MGET_FILE_SKIPPED);
  ++at;
  NextFile(hwnd);
}

void RetrReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) {
    // The opening reply: the size it announces, and TLS on a passive data connection.
    TakeOpeningReply(reply.text, static_cast<int>(reply.length), info);
    StartPassiveTlsAfterReply(hwnd);
    return;
  }
  if (Positive(reply)) {
    // The download counts once its data connection has ended cleanly too (either order).
    DownloadReplied(hwnd, info.commandnumber);
    return;
  }
  if (!mlsd && reply.code == 550 && firsttime == 1) {
    PassOver(hwnd, reply);
    return;
  }
  DiscardDownloadFile();
  FailOnFile(hwnd, reply, "the server would not send");
}

void SendRetrLine(HWND hwnd) {
  const std::string& name = names[at];
  BeginDownload();
  ResumeStarts(0, "");  // a file of many is fetched again whole after a retry, not resumed
  firsttime = 1;
  transferkind = TRANSFER_DOWNLOAD;
  info.filesize = 0;
  if (settings.verify) {
    sizechecked = 1;
    checkedsize = remotesize;
  }
  std::string shown = InDirectory(localdir, name);
  lstrcpyn(info.localfile, shown.c_str(), sizeof info.localfile);
  DownloadIntoDirectory(localfd.get(), name.c_str(), shown.c_str());
  if (settings.onlyNewer && timeknown) StampDownloadFile(remoteseconds, remotenanoseconds);
  AfterMainLine(FileLanded);
  ShowStatus(hwnd, "Sending Command RETR");
  Verb(hwnd, "RETR", remote, RetrReply);
  info.datainprogress = 1;
}

void PassiveReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (reply.code == 227 || reply.code == 229) {
    if (OpenPassiveData(hwnd, reply.text)) SendRetrLine(hwnd);
    return;
  }
  FailOnFile(hwnd, reply, "the server would not open a passive data connection for");
}

void PortReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (Positive(reply)) {
    SendRetrLine(hwnd);
    return;
  }
  FailOnFile(hwnd, reply, "the server would not take the data port for");
}

// A data connection of the kind the PORT or PASV line before the command asked for.
void OpenData(HWND hwnd) {
  if (datamode == PASV) {
    Exchange(hwnd, info.controlfamily == AF_INET6 ? "EPSV" : "PASV", PassiveReply);
    return;
  }
  if (CreateListenSocket(hwnd, info) != 0) {
    CommandFailed(hwnd, "SendPort() Error");
    return;
  }
  std::string line = info.portcommand;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  Exchange(hwnd, line, PortReply);
}

// OnlyNewer=1: the local copy is as new as the server's file and as large.
bool LocalCopyCurrent() {
  if (!sizeknown || !timeknown) return false;
  struct stat st {};
  if (fstatat(localfd.get(), names[at].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<uint64_t>(st.st_size) != remotesize) return false;
  return st.st_mtim.tv_sec > remoteseconds ||
         (st.st_mtim.tv_sec == remoteseconds && st.st_mtim.tv_nsec >= remotenanoseconds);
}

void TimeReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  timeknown = ReadModifiedTime(std::string(reply.text, reply.length), &remoteseconds, &remotenanoseconds);
  if (settings.onlyNewer && LocalCopyCurrent()) {
    WriteTrace(TRACE_MGET_FILE_SKIPPED);
    ++at;
    NextFile(hwnd);
    return;
  }
  OpenData(hwnd);
}

void SizeReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (settings.verify && !TakeCheckedSize(hwnd, reply, remote.c_str())) return;
  sizeknown = reply.code == 213 && reply.length > 4 && reply.text[4] >= '0' && reply.text[4] <= '9';
  bool negative = false;
  remotesize = sizeknown ? ParseNumber(reply.text + 4, &negative) : 0;
  if (settings.onlyNewer) {
    Verb(hwnd, "MDTM", remote, TimeReply);
    return;
  }
  OpenData(hwnd);
}

void NextFile(HWND hwnd) {
  // A retry's attempt passes over the files that landed before it.
  while (at < names.size() && landed.count(names[at]) != 0) ++at;
  if (at >= names.size()) {
    localfd.Reset();
    CommandDone(hwnd);
    return;
  }
  remote = InDirectory(remotedir, names[at]);
  sizeknown = false;
  timeknown = false;
  remotesize = 0;
  SetDlgItemText(hwnd, IDC_SOURCE, Position().c_str());
  if (settings.verify || settings.onlyNewer) {
    Verb(hwnd, "SIZE", remote, SizeReply);
    return;
  }
  OpenData(hwnd);
}

// ---- The listing ----------------------------------------------------------------------------

void ChooseFiles(HWND hwnd) {
  std::vector<ListedName> entries = mlsd ? ReadMlsdListing(ListingText()) : ReadNlstListing(ListingText());
  names.clear();
  for (const ListedName& entry : entries) {
    // The directory itself and its parent, which some servers' NLST lists as well, are no files.
    if (!entry.file || entry.name == "." || entry.name == ".." || !NameMatches(pattern, entry.name)) continue;
    if (!SafeLocalName(entry.name)) {
      // A listed name is the server's word: it never chooses a place outside the directory.
      NoteNotice("MGET passed over the listed name \"%s\", which cannot be a file in %s", ShownName(entry.name).c_str(),
                 localdir.c_str());
      continue;
    }
    if (PassOverOwnFile("MGET", entry.name)) continue;
    names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.empty()) {
    if (settings.emptyOk) {
      localfd.Reset();
      CommandDone(hwnd);
      return;
    }
    NoteWhy("no file in %s matches %s ([Settings] EmptyOK=1 lets a run find none)",
            remotedir.empty() ? "the server's current directory" : remotedir.c_str(), pattern.c_str());
    CommandFailed(hwnd, "No Files Matched");
    return;
  }
  at = 0;
  NextFile(hwnd);
}

void ListingArrivedWhole(HWND hwnd) {
  if (listreplied) ChooseFiles(hwnd);
}

void ListReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) {
    StartPassiveTlsAfterReply(hwnd);
    return;
  }
  if (Positive(reply)) {
    listreplied = true;
    if (ListingComplete()) ChooseFiles(hwnd);
    return;
  }
  GiveUpTransfer();
  info.datainprogress = 0;
  char what[SEND_LINE_CAPACITY + 64];
  std::snprintf(what, sizeof what, "the server would not list %s (%s)",
                remotedir.empty() ? "its current directory" : remotedir.c_str(), mlsd ? "MLSD" : "NLST");
  FailOnReply(hwnd, reply, what);
}

void FeatReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  mlsd = Positive(reply) && FeaturesOfferMlsd(std::string(reply.text, reply.length));
  BeginListing(ListingArrivedWhole);
  listreplied = false;
  ShowStatus(hwnd, "Listing Remote Files");
  std::string line = mlsd ? "MLSD" : "NLST";
  if (!remotedir.empty()) line += " " + remotedir;
  Exchange(hwnd, line, ListReply);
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

// What the line names: the pattern, split into its directory and its last part, and the
// local directory, held by descriptor from here on. false after the failure.
bool ReadMgetLine(HWND hwnd) {
  TwoNames words{};
  if (!ReadTwoNames(info.command, words)) {
    EngineFailAndCancel(hwnd, "SendMget() Error");
    return false;
  }
  std::string whole(words.remote.text, words.remote.length);
  if (!SplitPattern(whole, &remotedir, &pattern)) {
    NoteWhy("MGET's pattern %s names a directory and no file names to match in it", whole.c_str());
    EngineFailAndCancel(hwnd, "SendMget() Error");
    return false;
  }
  localdir.assign(words.local.text, words.local.length);
  lstrcpyn(info.localfile, localdir.c_str(), sizeof info.localfile);
  localfd = OpenLocalDirectory(localdir);
  if (!localfd.ok()) {
    int why = errno;
    NoteWhy("the local directory %s cannot be opened: %s", localdir.c_str(), std::strerror(why));
    EngineFailAndCancel(hwnd, "File Open Error");
    return false;
  }
  SetDlgItemText(hwnd, IDC_SOURCE, whole.c_str());
  SetDlgItemText(hwnd, IDC_DESTINATION, localdir.c_str());
  return true;
}

// ---- MPUT -----------------------------------------------------------------------------------
//   [SIZE name, MDTM name: OnlyNewer=1]  ->  PORT or PASV (not for the first file sent: the line
//   before MPUT made its data connection ready)  ->  STOR name (.name.kavro-part with
//   UploadTemp=1) ... 226 and the upload's clean end  ->  [SIZE, RNFR, RNTO as for STOR]

bool prepared = false;    // the data connection the PORT or PASV line made is still unused
std::string storedas;     // where the upload under way goes: the name, or its hidden one

void NextUpload(HWND hwnd);

// The data connection the line before made ready and no upload used is closed.
void CloseUnusedData() {
  if (!prepared) return;
  prepared = false;
  if (datamode == PASV && info.datasock != 0 && info.datasock != INVALID_SOCKET) {
    closesocket(info.datasock);
    info.datasock = 0;
  } else if (datamode == PORT && info.listensock != 0 && info.listensock != INVALID_SOCKET) {
    closesocket(info.listensock);
    info.listensock = 0;
  }
}

void MputDone(HWND hwnd) {
  CloseUnusedData();
  localfd.Reset();
  CommandDone(hwnd);
}

void UploadPlaced(HWND hwnd) {
  landed.insert(names[at]);
  WriteTrace(TRACE_MPUT_FILE_SENT);
  ++at;
  NextUpload(hwnd);
}

// The upload has counted as a STOR's does: its checks, then the next file.
void UploadCounted(HWND hwnd) {
  if (settings.verify || settings.uploadTemp) {
    TransferChecks checks;
    checks.verify = settings.verify;
    checks.uploadTemp = settings.uploadTemp;
    CheckUploadThen(hwnd, remote.c_str(), storedas.c_str(), checks, UploadPlaced);
    return;
  }
  UploadPlaced(hwnd);
}

void StorReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) {
    // The server has the STOR line: the upload may start (a data connection already writable
    // waited for this), under PROT P on a passive connection after its TLS.
    StartPassiveTlsAfterReply(hwnd);
    info.storsent = 1;
    uploadwaiting = 1;
    ResumeUploadAfterReply(hwnd);
    return;
  }
  uploadwaiting = 0;
  if (Positive(reply) && uploadfailed == nullptr) {
    // The upload counts once its data connection has ended cleanly too (either order).
    if (transferkind == TRANSFER_UPLOAD) {
      storreplied = 1;
      return;
    }
    FinishCommand(hwnd);
    return;
  }
  bool failedalready = uploadfailed != nullptr;
  GiveUpTransfer();
  info.storsent = 0;
  if (failedalready) {
    // The upload's own failure said why; a server that calls a cut-short upload complete is
    // not believed.
    CommandFailed(hwnd, Positive(reply) ? uploadfailed : reply.text);
    return;
  }
  FailOnFile(hwnd, reply, "the server would not take the upload of");
}

void SendStorLine(HWND hwnd) {
  const std::string& name = names[at];
  std::string shown = InDirectory(localdir, name);
  lstrcpyn(info.localfile, shown.c_str(), sizeof info.localfile);
  // Read by descriptor, through no link, and only while it is a regular file.
  int fd = openat(localfd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int why = fd < 0 ? errno : EINVAL;
    if (fd >= 0) close(fd);
    NoteWhy("the local file %s cannot be uploaded: %s", shown.c_str(),
            why == ELOOP ? "it is a symbolic link now" : why == EINVAL ? "it is no regular file now" : std::strerror(why));
    CommandFailed(hwnd, "File Open Error");
    return;
  }
  UploadFromDescriptor(fd);
  firsttime = 1;
  uploadwaiting = 0;
  uploaddraining = 0;
  uploadending = 0;
  uploadpeerended = 0;
  storreplied = 0;
  uploadfailed = nullptr;
  info.storsent = 0;  // until the server answers the STOR line
  transferkind = TRANSFER_UPLOAD;
  storedas = remote;
  if (settings.uploadTemp) {
    char hidden[SEND_LINE_CAPACITY];
    if (!HiddenUploadName(remote.c_str(), hidden, sizeof hidden)) {
      CommandFailed(hwnd, "SendMput() Error");
      return;
    }
    storedas = hidden;
  }
  AfterMainLine(UploadCounted);
  ShowStatus(hwnd, "Sending Command STOR");
  Verb(hwnd, "STOR", storedas, StorReply);
  if (settings.uploadTemp && cancelcoming == 0) TakeBackIfLeft(storedas.c_str());
}

void UploadPassiveReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (reply.code == 227 || reply.code == 229) {
    if (OpenPassiveData(hwnd, reply.text)) SendStorLine(hwnd);
    return;
  }
  FailOnFile(hwnd, reply, "the server would not open a passive data connection for");
}

void UploadPortReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (Positive(reply)) {
    SendStorLine(hwnd);
    return;
  }
  FailOnFile(hwnd, reply, "the server would not take the data port for");
}

void OpenUploadData(HWND hwnd) {
  if (prepared) {
    prepared = false;
    SendStorLine(hwnd);
    return;
  }
  if (datamode == PASV) {
    Exchange(hwnd, info.controlfamily == AF_INET6 ? "EPSV" : "PASV", UploadPassiveReply);
    return;
  }
  if (CreateListenSocket(hwnd, info) != 0) {
    CommandFailed(hwnd, "SendPort() Error");
    return;
  }
  std::string line = info.portcommand;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  Exchange(hwnd, line, UploadPortReply);
}

// OnlyNewer=1: the server's copy has the local file's size and is not older.
void RemoteTimeReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  timeknown = ReadModifiedTime(std::string(reply.text, reply.length), &remoteseconds, &remotenanoseconds);
  struct stat st {};
  bool current = sizeknown && timeknown && fstatat(localfd.get(), names[at].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 static_cast<uint64_t>(st.st_size) == remotesize &&
                 (remoteseconds > st.st_mtim.tv_sec ||
                  (remoteseconds == st.st_mtim.tv_sec && remotenanoseconds >= st.st_mtim.tv_nsec));
  if (current) {
    WriteTrace(TRACE_MPUT_FILE_SKIPPED);
    ++at;
    NextUpload(hwnd);
    return;
  }
  OpenUploadData(hwnd);
}

void RemoteSizeReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  sizeknown = reply.code == 213 && reply.length > 4 && reply.text[4] >= '0' && reply.text[4] <= '9';
  bool negative = false;
  remotesize = sizeknown ? ParseNumber(reply.text + 4, &negative) : 0;
  if (!sizeknown) {
    OpenUploadData(hwnd);  // not there (or not told): sent
    return;
  }
  Verb(hwnd, "MDTM", remote, RemoteTimeReply);
}

void NextUpload(HWND hwnd) {
  while (at < names.size() && landed.count(names[at]) != 0) ++at;
  if (at >= names.size()) {
    MputDone(hwnd);
    return;
  }
  remote = InDirectory(remotedir, names[at]);
  sizeknown = false;
  timeknown = false;
  SetDlgItemText(hwnd, IDC_SOURCE, Position().c_str());
  if (settings.onlyNewer) {
    Verb(hwnd, "SIZE", remote, RemoteSizeReply);
    return;
  }
  OpenUploadData(hwnd);
}

// The local regular files that match, in name order; a link that matches is named on standard
// error and passed over, other kinds of file silently, as MGET passes over directories.
bool ChooseLocalFiles(HWND hwnd) {
  names.clear();
  int listed = openat(localfd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* entries = listed >= 0 ? fdopendir(listed) : nullptr;
  if (entries == nullptr) {
    int why = errno;
    if (listed >= 0) close(listed);
    NoteWhy("the local directory %s cannot be read: %s", localdir.c_str(), std::strerror(why));
    EngineFailAndCancel(hwnd, "File Open Error");
    return false;
  }
  while (dirent* entry = readdir(entries)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || !NameMatches(pattern, name)) continue;
    struct stat st {};
    if (fstatat(localfd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      NoteNotice("MPUT passed over %s, a symbolic link: it uploads regular files only",
                 ShownName(InDirectory(localdir, name)).c_str());
      continue;
    }
    if (!S_ISREG(st.st_mode) || PassOverOwnFile("MPUT", name)) continue;
    if (!SafeLocalName(name)) {
      // A line break in a name would end the STOR line and begin another command.
      NoteNotice("MPUT passed over the local name \"%s\", which cannot go into a command line",
                 ShownName(name).c_str());
      continue;
    }
    names.push_back(name);
  }
  closedir(entries);
  std::sort(names.begin(), names.end());
  return true;
}

bool ReadMputLine(HWND hwnd) {
  TwoNames words{};
  if (!ReadTwoNames(info.command, words)) {
    EngineFailAndCancel(hwnd, "SendMput() Error");
    return false;
  }
  // MPUT local-pattern remote-directory: the line's first name is the local one.
  std::string whole(words.remote.text, words.remote.length);
  if (!SplitPattern(whole, &localdir, &pattern)) {
    NoteWhy("MPUT's pattern %s names a directory and no file names to match in it", whole.c_str());
    EngineFailAndCancel(hwnd, "SendMput() Error");
    return false;
  }
  if (localdir.empty()) localdir = ".";
  remotedir.assign(words.local.text, words.local.length);
  lstrcpyn(info.localfile, localdir.c_str(), sizeof info.localfile);
  localfd = OpenLocalDirectory(localdir);
  if (!localfd.ok()) {
    int why = errno;
    NoteWhy("the local directory %s cannot be opened: %s", localdir.c_str(), std::strerror(why));
    EngineFailAndCancel(hwnd, "File Open Error");
    return false;
  }
  SetDlgItemText(hwnd, IDC_SOURCE, whole.c_str());
  SetDlgItemText(hwnd, IDC_DESTINATION, remotedir.c_str());
  return true;
}

// The steps' shared start: the settings, the files a retry's attempt passes over, the data mode.
bool StartManyFiles(HWND hwnd, const char* word) {
  settings = ReadManyFilesSettings();
  names.clear();
  at = 0;
  prepared = false;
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

}  // namespace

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

void StartMget(HWND hwnd) {
  WriteTrace(TRACE_TIMER_MGET);
  StartCommand(hwnd, "Sending Command MGET");
  if (!StartManyFiles(hwnd, "MGET") || !ReadMgetLine(hwnd)) return;
  Exchange(hwnd, "FEAT", FeatReply);
}

void StartMput(HWND hwnd) {
  WriteTrace(TRACE_TIMER_MPUT);
  StartCommand(hwnd, "Sending Command MPUT");
  if (!StartManyFiles(hwnd, "MPUT") || !ReadMputLine(hwnd) || !ChooseLocalFiles(hwnd)) return;
  prepared = true;
  if (names.empty()) {
    if (settings.emptyOk) {
      MputDone(hwnd);
      return;
    }
    NoteWhy("no regular file in %s matches %s ([Settings] EmptyOK=1 lets a run find none)", localdir.c_str(),
            pattern.c_str());
    CloseUnusedData();
    CommandFailed(hwnd, "No Files Matched");
    return;
  }
  NextUpload(hwnd);
}
