// MPUT: every local regular file whose name matches a pattern, uploaded into a remote
// directory, in one command. Its exchanges (ftp/core/exchange.h), for each file in name order:
//   [SIZE name, MDTM name: OnlyNewer=1]  ->  PORT or PASV (not for the first file sent: the line
//   before MPUT made its data connection ready)  ->  STOR name (.name.kavro-part with
//   UploadTemp=1) ... 226 and the upload's clean end  ->  [SIZE, RNFR, RNTO as for STOR]
// Each upload has the rules of STOR (its end decides; UploadTemp and Verify through
// checked_transfers.h), and reads a descriptor opened by the directory's, through no link.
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
#include "ftp/data/listing.h"
#include "ftp/data/localfile.h"
#include "ftp/data/resume.h"
#include "ftp/data/transfer.h"
#include "ftp/data/upload.h"
#include "ftp/words/args.h"
#include "ftp/words/checked_transfers.h"
#include "ftp/words/many_names.h"
#include "ftp/words/many_run.h"
#include "ftp/words/replies.h"
#include "platform/plat.h"
#include "resources/ids.h"
#include "script/log.h"
#include "script/trace.h"

using namespace many_run;

namespace {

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

void OpenUploadData(HWND hwnd) {
  if (prepared) {
    prepared = false;
    SendStorLine(hwnd);
    return;
  }
  OpenFileData(hwnd, SendStorLine);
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

}  // namespace

void StartMput(HWND hwnd) {
  WriteTrace(TRACE_TIMER_MPUT);
  StartCommand(hwnd, "Sending Command MPUT");
  prepared = false;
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
