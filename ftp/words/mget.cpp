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
#include "ftp/data/close_notify.h"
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

bool mlsd = false;         // the listing is MLSD's (else NLST's)
bool listreplied = false;  // the listing's 226 has come

void NextFile(HWND hwnd);

// ---- After each file -----------------------------------------------------------------------

void DeleReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (!Positive(reply)) {
    FailOnFile(hwnd, reply,
               "the file was fetched whole, and it stays on the server as well ([Settings] DeleteAfterGet=1), since "
               "the server would not delete");
    return;
  }
  landed.insert(names[at]);
  ++at;
  NextFile(hwnd);
}

// The file is whole and in place: it counts, and the next one follows. With DeleteAfterGet it
// counts for a retry only once deleted, so that a retry after a DELE that failed for now
// fetches it again and deletes it then.
void FileLanded(HWND hwnd) {
  WriteTrace(TRACE_MGET_FILE_LANDED);
  if (settings.deleteAfterGet) {
    ShowStatus(hwnd, "Deleting Fetched File");
    Verb(hwnd, "DELE", remote, DeleReply);
    return;
  }
  landed.insert(names[at]);
  ++at;
  NextFile(hwnd);
}

// ---- Each file ------------------------------------------------------------------------------

// NLST does not tell files from directories, and servers refuse the RETR of a directory with
// the 550 they give a file that may not be read. A listed name the server will not send is
// passed over, and named on standard error, only when it can be entered as a directory: CWD
// into it, and back to the directory PWD named, from which later names are taken. A file
// that is refused fails the command, as for RETR.
char home[SEND_LINE_CAPACITY];    // the session's directory, from PWD; "" until asked
std::string refused;              // the RETR's refusal, while its name is looked at
int refusedcode = 0;

void NotADirectory(HWND hwnd) {
  ExchangeReply reply{refusedcode, refused.c_str(), refused.size()};
  DiscardDownloadFile();
  FailOnFile(hwnd, reply, "the server would not send");
}

void BackReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (!Positive(reply)) {
    std::string what = "the server entered the directory " + ShownName(remote) + " but would not go back to " +
                       ShownName(home) + ", from where the script's later names are taken; the file is";
    FailOnFile(hwnd, reply, what.c_str());
    return;
  }
  ExchangeReply first{refusedcode, refused.c_str(), refused.size()};
  char line[256];
  FirstLine(first, line, sizeof line);
  NoteNotice("MGET passed over %s, a directory, which the server would not send (%s)", ShownName(remote).c_str(),
             line);
  WriteTrace(TRACE_MGET_FILE_SKIPPED);
  ++at;
  NextFile(hwnd);
}

void EnterReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (!Positive(reply)) {
    NotADirectory(hwnd);
    return;
  }
  Verb(hwnd, "CWD", home, BackReply);
}

void HomeReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (reply.code != 257 || !QuotedPath(reply, home, sizeof home)) {
    home[0] = '\0';
    NotADirectory(hwnd);  // whether it is a directory cannot be looked at
    return;
  }
  Verb(hwnd, "CWD", remote, EnterReply);
}

void LookAtRefused(HWND hwnd, const ExchangeReply& reply) {
  GiveUpTransfer();
  info.datainprogress = 0;
  refused.assign(reply.text, reply.length);
  refusedcode = reply.code;
  if (home[0] == '\0') {
    Exchange(hwnd, "PWD", HomeReply);
  } else {
    Verb(hwnd, "CWD", remote, EnterReply);
  }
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
    LookAtRefused(hwnd, reply);
    return;
  }
  DiscardDownloadFile();
  FailOnFile(hwnd, reply, "the server would not send");
}

void SendRetrLine(HWND hwnd) {
  const std::string& name = names[at];
  std::string shown = InDirectory(localdir, name);
  BeginDownload();
  ResumeStarts(0, "");  // a file of many is fetched again whole after a retry, not resumed
  firsttime = 1;
  transferkind = TRANSFER_DOWNLOAD;
  info.filesize = 0;
  if (settings.verify) {
    // SIZE's answer, which BeginDownload forgot: the file must bring exactly so much, and a TLS
    // end without close_notify may be judged by it (TlsCloseNotify=0), as for RETR.
    sizechecked = 1;
    checkedsize = remotesize;
    KnowDownloadSize(remotesize);
  }
  lstrcpyn(info.localfile, shown.c_str(), sizeof info.localfile);
  DownloadIntoDirectory(localfd.get(), name.c_str(), shown.c_str());
  if (settings.onlyNewer && timeknown) StampDownloadFile(remoteseconds, remotenanoseconds);
  AfterMainLine(FileLanded);
  ShowStatus(hwnd, "Sending Command RETR");
  Verb(hwnd, "RETR", remote, RetrReply);
  info.datainprogress = 1;
}

// A data connection of the kind the PORT or PASV line before the command asked for.
void OpenData(HWND hwnd) { OpenFileData(hwnd, SendRetrLine); }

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
  struct stat st {};
  if (fstatat(localfd.get(), names[at].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    // A link there could lead the download anywhere: it is neither followed nor replaced.
    std::string shown = InDirectory(localdir, names[at]);
    lstrcpyn(info.localfile, shown.c_str(), sizeof info.localfile);
    NoteWhy("%s is a symbolic link, which MGET neither follows nor replaces", ShownName(shown).c_str());
    CommandFailed(hwnd, "File Create Error");
    return;
  }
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

}  // namespace

void StartMget(HWND hwnd) {
  WriteTrace(TRACE_TIMER_MGET);
  StartCommand(hwnd, "Sending Command MGET");
  home[0] = '\0';  // a CWD since the last MGET may have moved the session
  if (!StartManyFiles(hwnd, "MGET") || !ReadMgetLine(hwnd)) return;
  Exchange(hwnd, "FEAT", FeatReply);
}
