// Transfers checked and uploads that appear whole ([Settings] Verify=1, UploadTemp=1). Each is
// a few exchanges around the transfer's main line (ftp/core/exchange.h):
//   RETR, Verify:      SIZE remote -> "213 4096"  ->  RETR remote ... 226, the file whole: 4096 bytes?
//   STOR, UploadTemp:  STOR .name.kavro-part ... 226, the clean end  ->  RNFR .name.kavro-part
//                      -> "350 ..."  ->  RNTO name -> "250 ..."
//   STOR, both:        ... 226, the clean end  ->  SIZE .name.kavro-part = bytes sent?  ->  RNFR, RNTO
// A server that renames over no file answers RNTO with a refusal; DELE name and the rename
// again then put the upload in place (what DELE answers tells an existing file from another
// refusal, since servers word the refusal each in their own way). SIZE is read in TYPE I, the
// only type KAVRO transfers in; servers answer it in ASCII mode each in their own way, if at all.
#include "ftp/words/checked_transfers.h"

#include <cstdio>
#include <cstring>

#include "ftp/core/engine.h"
#include "ftp/core/exchange.h"
#include "ftp/core/failure.h"
#include "ftp/core/report.h"
#include "ftp/core/sequencer.h"
#include "ftp/core/session.h"
#include "ftp/data/close_notify.h"
#include "ftp/words/args.h"
#include "ftp/words/replies.h"
#include "ftp/words/transfers.h"
#include "script/log.h"

namespace {

constexpr char SETTINGS[] = "Settings";
constexpr char HIDDEN_SUFFIX[] = ".kavro-part";

// The transfer under way.
Word word;                                    // its command word, as written
Word remote;                                  // the remote name as the line gives it
char storedas[SEND_LINE_CAPACITY];            // where the upload goes: the name, or the hidden one
TransferChecks checks;
uint64_t sentbytes;                           // what the upload sent, for its SIZE
bool olddeleted;                              // the name was deleted for the rename over it
char rntorefusal[EXCHANGE_REPLY_CAPACITY + 1];  // the refused RNTO, the box if DELE shows why

// A 213 reply's size: "213 4096". false for a reply that gives none.
bool SizeOf(const ExchangeReply& reply, uint64_t* size) {
  if (reply.code != 213 || reply.length < 5 || reply.text[4] < '0' || reply.text[4] > '9') return false;
  bool negative = false;
  *size = ParseNumber(reply.text + 4, &negative);
  return !negative;
}

// SIZE was not answered with a size: the check asked for cannot be made.
void NoSize(HWND hwnd, const ExchangeReply& reply, const char* name) {
  char what[SEND_LINE_CAPACITY + 160];
  if (reply.code == 500 || reply.code == 502) {
    std::snprintf(what, sizeof what,
                  "the server does not answer SIZE, so the size of %s that [Settings] Verify=1 checks cannot be had",
                  name);
  } else if (reply.code == 213) {
    std::snprintf(what, sizeof what, "the server's SIZE reply for %s names no size, which [Settings] Verify=1 checks",
                  name);
  } else {
    std::snprintf(what, sizeof what, "the server would not give the size of %s, which [Settings] Verify=1 checks", name);
  }
  FailOnReply(hwnd, reply, what);
}

void RetrSizeReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (!TakeCheckedSize(hwnd, reply, remote.text)) return;
  EndExchanges();
  if (SendTransferLine(info, word, remote.text) != 0) CommandFailed(hwnd, "SendRetr() Error");
}

// ---- After an upload -----------------------------------------------------------------------

void Rename(HWND hwnd);

// The hidden file could not be put in place after its old name was deleted: it is the only
// copy of the file now, and stays.
void LeftHidden(HWND hwnd, const ExchangeReply& reply) {
  ClearUndo();
  char what[2 * SEND_LINE_CAPACITY + 200];
  std::snprintf(what, sizeof what,
                "the old %s was deleted first, since the server would not rename the upload over it, and then the "
                "rename failed as well: the upload is left on the server as %s",
                remote.text, storedas);
  FailOnReply(hwnd, reply, what);
}

void DeleOldReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (Positive(reply)) {
    olddeleted = true;
    Rename(hwnd);
    return;
  }
  // No file of that name to make way: the rename was refused for another reason.
  char line[256];
  size_t length = std::strcspn(rntorefusal, "\r\n");
  if (length >= sizeof line) length = sizeof line - 1;
  std::memcpy(line, rntorefusal, length);
  line[length] = '\0';
  NoteWhy("the server would not rename the upload %s to %s: %s", storedas, remote.text, line);
  CommandFailed(hwnd, rntorefusal);
}

void RntoReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (Positive(reply)) {
    ClearUndo();
    CommandDone(hwnd);
    return;
  }
  if (olddeleted) {
    LeftHidden(hwnd, reply);
    return;
  }
  // Perhaps a server that renames over no file: the name goes first, then the rename again.
  lstrcpyn(rntorefusal, reply.text, sizeof rntorefusal);
  if (SendVerb(hwnd, "DELE", remote.text, DeleOldReply) != 0) CommandFailed(hwnd, "SendStor() Error");
}

void RnfrReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  if (reply.code != 350) {
    if (olddeleted) {
      LeftHidden(hwnd, reply);
      return;
    }
    char what[2 * SEND_LINE_CAPACITY + 64];
    std::snprintf(what, sizeof what, "the server would not rename the upload %s to %s (RNFR)", storedas, remote.text);
    FailOnReply(hwnd, reply, what);
    return;
  }
  if (SendVerb(hwnd, "RNTO", remote.text, RntoReply) != 0) CommandFailed(hwnd, "SendStor() Error");
}

void Rename(HWND hwnd) {
  ShowStatus(hwnd, olddeleted ? "Renaming Upload over Deleted File" : "Renaming Upload");
  if (SendVerb(hwnd, "RNFR", storedas, RnfrReply) != 0) CommandFailed(hwnd, "SendStor() Error");
}

void StorSizeReply(HWND hwnd, const ExchangeReply& reply) {
  if (Preliminary(reply)) return;
  uint64_t size = 0;
  if (!SizeOf(reply, &size)) {
    NoSize(hwnd, reply, storedas);
    return;
  }
  if (size != sentbytes) {
    NoteWhy("%llu bytes were sent and the server's SIZE of %s says %llu%s", static_cast<unsigned long long>(sentbytes),
            storedas, static_cast<unsigned long long>(size),
            checks.uploadTemp ? ", so it is not put in place" : ", so the server's file is not the one sent");
    CommandFailed(hwnd, "Size Mismatch");
    return;
  }
  if (checks.uploadTemp) {
    Rename(hwnd);
  } else {
    CommandDone(hwnd);
  }
}

// The upload counts as the standard path has it (its 226, the clean end of its data): now its
// checks, before "Success".
void AfterUpload(HWND hwnd) {
  sentbytes = bytecount;
  olddeleted = false;
  if (!checks.verify) {
    Rename(hwnd);
    return;
  }
  ShowStatus(hwnd, "Checking Size");
  if (SendVerb(hwnd, "SIZE", storedas, StorSizeReply) != 0) CommandFailed(hwnd, "SendStor() Error");
}

// How the hidden file's DELE went on the run's way out: said only when it may be left.
void HiddenTakenBack(int code, const char* text) {
  if (code >= 200 && code < 300) return;
  if (code == 0) {
    NoteNotice("the upload's hidden file %s may be left on the server: DELE %s was not answered in time", storedas,
               storedas);
  } else if (code < 0) {
    NoteNotice("the upload's hidden file %s may be left on the server: the control connection was gone", storedas);
  } else {
    char line[256];
    size_t length = std::strcspn(text, "\r\n");
    if (length >= sizeof line) length = sizeof line - 1;
    std::memcpy(line, text, length);
    line[length] = '\0';
    NoteNotice("the upload's hidden file %s may be left on the server: DELE %s was answered: %s", storedas, storedas,
               line);
  }
}

}  // namespace

TransferChecks ReadTransferChecks() {
  TransferChecks read;
  read.verify = GetPrivateProfileInt(SETTINGS, "Verify", 0, info.scriptpath) == 1;
  read.uploadTemp = GetPrivateProfileInt(SETTINGS, "UploadTemp", 0, info.scriptpath) == 1;
  return read;
}

bool TakeCheckedSize(HWND hwnd, const ExchangeReply& reply, const char* name) {
  uint64_t size = 0;
  if (!SizeOf(reply, &size)) {
    NoSize(hwnd, reply, name);
    return false;
  }
  checkedsize = size;
  sizechecked = 1;
  KnowDownloadSize(size);  // a TLS end without close_notify may be judged by it too
  return true;
}

int16_t AskSizeThenRetr(HWND hwnd, SessionInfo& session) {
  int16_t read = ReadTransferNames(hwnd, session, false, word, remote);
  if (read != 0) return read;
  return SendVerb(hwnd, "SIZE", remote.text, RetrSizeReply);
}

bool HiddenUploadName(const char* name, char* hidden, size_t capacity) {
  const char* slash = std::strrchr(name, '/');
  int directory = slash != nullptr ? static_cast<int>(slash + 1 - name) : 0;
  int length = std::snprintf(hidden, capacity, "%.*s.%s%s", directory, name, name + directory, HIDDEN_SUFFIX);
  return length >= 0 && static_cast<size_t>(length) < capacity;
}

int16_t SendCheckedStor(HWND hwnd, SessionInfo& session, const TransferChecks& wanted) {
  checks = wanted;
  int16_t read = ReadTransferNames(hwnd, session, true, word, remote);
  if (read != 0) return read;
  if (!checks.uploadTemp) {
    lstrcpyn(storedas, remote.text, sizeof storedas);
  } else if (!HiddenUploadName(remote.text, storedas, sizeof storedas)) {
    return RESULT_BAD_LINE;
  }
  AfterMainLine(AfterUpload);
  int16_t sent = SendTransferLine(session, word, storedas);
  if (sent == 0 && checks.uploadTemp) {
    // From now on the server may hold a hidden file that nobody else takes back.
    char undo[SEND_LINE_CAPACITY + 8];
    std::snprintf(undo, sizeof undo, "DELE %s", storedas);
    SetUndo(undo, HiddenTakenBack);
  }
  return sent;
}
