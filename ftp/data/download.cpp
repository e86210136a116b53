// The download: its blocks go into a new local file, and it ends in one of two ways. It is
// complete when its data connection has closed cleanly with every block written and the file
// closed, and its RETR has had its "226 " (in either order); only then is the file put in
// place and the command recorded as "Success". Anything else (a local file that cannot be
// made or written, a receive error, a data connection reset part-way or at once, fewer bytes
// than the opening reply announced, a TLS data connection that ended without close_notify
// unless close_notify.h's rule lets the size decide) fails the run and leaves the old file as
// it was.
#include "ftp/data/download.h"

#include <cerrno>

#include "ftp/core/engine.h"
#include "ftp/core/exchange.h"
#include "ftp/core/failure.h"
#include "ftp/core/progress.h"
#include "ftp/core/report.h"
#include "ftp/core/retry.h"
#include "ftp/core/session.h"
#include "ftp/data/close_notify.h"
#include "ftp/data/localfile.h"
#include "ftp/data/progress_text.h"
#include "ftp/data/resume.h"
#include "resources/ids.h"
#include "script/log.h"
#include "script/status.h"
#include "script/trace.h"

namespace {

constexpr int BLOCK_SIZE = 512;

// The RETR's "226 " came while its data were still arriving; the command it completed.
int16_t replied;
int16_t repliednumber;
// The data connection ended without TLS close_notify, and the size is to decide.
int16_t endedbare;

// The end of a complete download: its file in place, then its command's "Success". A download
// that a failure has cancelled meanwhile (its local file could not be made, say) is not one.
void Complete(HWND hwnd, int16_t number) {
  replied = 0;
  if (cancelcoming != 0) return;
  if (endedbare != 0 && !BareEndWhole(bytecount)) {
    DownloadFailed(hwnd, "Receive Error");
    return;
  }
  // Known only now: the opening reply that announced the size came before the "226 ", but may
  // be read after the data connection's close. More than announced is a file that grew.
  if (announcedsize != 0 && bytecount < announcedsize) {
    NoteWhy("the server announced %llu bytes and sent %llu, so the file is not whole; %s is left as it was",
            static_cast<unsigned long long>(announcedsize), static_cast<unsigned long long>(bytecount),
            info.localfile);
    DownloadFailed(hwnd, "Receive Error");
    return;
  }
  // A resumed file is whole when it holds as many bytes as SIZE said: the 150 of a resumed
  // transfer may announce the rest alone, which the bytes kept would make up for.
  if (ResumedWholeSize() != 0 && bytecount < ResumedWholeSize()) {
    NoteWhy("the server gave the file's size as %llu bytes and %llu are there with the %llu kept from before the "
            "retry, so the file is not whole; %s is left as it was",
            static_cast<unsigned long long>(ResumedWholeSize()), static_cast<unsigned long long>(bytecount),
            static_cast<unsigned long long>(ResumingFrom()), info.localfile);
    DownloadFailed(hwnd, "Receive Error");
    return;
  }
  // The size the server's SIZE gave before the RETR ([Settings] Verify=1) is the file's.
  if (sizechecked != 0 && bytecount != checkedsize) {
    NoteWhy("the server's SIZE gave %llu bytes and %llu arrived, so this is not the server's file; %s is left as it was",
            static_cast<unsigned long long>(checkedsize), static_cast<unsigned long long>(bytecount), info.localfile);
    DownloadFailed(hwnd, "Size Mismatch");
    return;
  }
  if (!PlaceDownloadFile()) {
    DownloadFailed(hwnd, "File Write Error");
    return;
  }
  // Exchanges after the download (ftp/core/exchange.h) come before it counts.
  if (RunAfterMainLine(hwnd)) return;
  NoteCommandEnded(number, true);
  WriteCommandStatus(number, info.scriptpath, STATUS_SUCCESS);
}

// The new local file; false after its "File Create Error" (the run is then cancelled).
bool MakeDownloadFile(HWND hwnd) {
  // A resumed download goes on in the file kept from before the retry.
  bool made = ResumingFrom() != 0 ? ReopenDownloadFile(ResumingFrom()) : OpenDownloadFile(info.localfile);
  if (made) {
    NoteDownloadFileOpened();
    return true;
  }
  info.failed = 1;
  cancelcoming = 1;
  MessageBox(hwnd, "File Create Error", ERROR_TITLE, MB_OK);
  EnginePostCancel(hwnd);
  return false;
}

}  // namespace

void BeginDownload() {
  replied = 0;
  repliednumber = 0;
  endedbare = 0;
  BeginCloseNotifyRule();
  announcedsize = 0;
  sizechecked = 0;
  checkedsize = 0;
  bytecount = 0;  // a download that brings nothing has brought 0 bytes, not the last transfer's
}

void DownloadFailed(HWND hwnd, const char* text) {
  int error = errno;  // why the write failed, for the words beside the box
  replied = 0;
  // A failure that a retry takes up keeps the file, which the retry may resume; the retry's
  // close of the attempt decides (GiveUpTransfer).
  if (RetryUnderWay() || (cancelcoming == 0 && RetryInsteadOfFailing(hwnd, text))) return;
  info.failed = 1;
  DiscardDownloadFile();
  errno = error;
  EngineFailAndCancel(hwnd, text);
}

// The first read of a download: its local file is the name its own RETR line gave, which
// SendRetr stored; info.command may already hold a later line.
void StartDownload(HWND hwnd) {
  WriteTrace(TRACE_DATA_READ_FIRST);
  // Before the box: read events handled while it is open are no longer the first.
  firsttime = 0;
  SetDlgItemText(hwnd, IDC_LOCALADDR, info.localaddr);
  // A pipe's reader takes what comes: a retry would give it the start again.
  if (MakeDownloadFile(hwnd) && DownloadWrittenInPlace()) NoRetryForThisStep();
  SetDlgItemText(hwnd, IDC_STATUSTEXT, "RETR in Progress");
  SetDlgItemText(hwnd, IDC_DESTINATION, info.localfile);
  ClearPercent(hwnd);
  bytecount = ResumingFrom();  // a resumed download counts the whole file
}

void ReceiveDownloadBlock(HWND hwnd) {
  char block[BLOCK_SIZE];
  WriteTrace(TRACE_DATA_READ_START);
  // An attempt that a retry gives up opens no file it has not opened yet, and writes nothing
  // more where a reader takes it as it comes (a pipe): the retry starts the download again.
  if (RetryUnderWay() && (firsttime == 1 || DownloadWrittenInPlace())) {
    recv(info.datasock, block, sizeof block, 0);
    return;
  }
  if (firsttime == 1) {
    StartDownload(hwnd);
    // The box of a failure runs the message loop: the rest of the download, its close
    // included, may have been handled meanwhile.
    if (info.datasock == 0 || transferkind != TRANSFER_DOWNLOAD) return;
  }
  int n = recv(info.datasock, block, sizeof block, 0);
  // A read event may find its data already taken (the socket layer may announce readiness
  // once more than there is data): "nothing now" is no receive error.
  if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return;
  // A TLS stream that ended without close_notify, which the size may still make whole: its
  // close event decides.
  if (n == SOCKET_ERROR && TakeBareEnd(info.datasock, WSAGetLastError()) == BareEnd::Accepted) return;
  if (n == SOCKET_ERROR) {
    WriteTrace(TRACE_DATA_READ_ERROR);
    DownloadFailed(hwnd, "Receive Error");
    return;
  }
  if (n == 0) {
    WriteTrace(TRACE_DATA_READ_NONE);
    return;
  }
  WriteTrace(TRACE_DATA_READ_BYTES);
  NoteBlockProgress();
  bytecount += static_cast<uint64_t>(n);
  ShowBytes(hwnd, "Bytes Received: %llu");
  if (info.filesize != 0) ShowPercent(hwnd);
  // A short write (a full disk, a device that takes nothing) would leave a hole in the file.
  if (!WriteDownloadFile(block, n)) DownloadFailed(hwnd, "File Write Error");
}

void DownloadClosed(HWND hwnd, int error, BareEnd bare) {
  info.datainprogress = 0;
  NoteTransferEnded(bytecount);
  // The retry's close of the attempt decides what becomes of its file.
  if (RetryUnderWay()) return;
  if (error != 0 && bare == BareEnd::Accepted) {
    WriteTrace(TRACE_DATA_CLOSE_BARE);
    endedbare = 1;
    error = 0;
  }
  // A reset is no end of the file: the server stopped sending, whatever it answers after.
  if (error != 0) {
    if (bare != BareEnd::Refused) {
      NoteWhy("the server reset the data connection after %llu bytes, so the file is not whole; %s is left as it was",
              static_cast<unsigned long long>(bytecount), info.localfile);
    }
    DownloadFailed(hwnd, "Receive Error");
    return;
  }
  // An empty remote file closes its data connection before any data: its target is made
  // (empty) all the same, or a Success would stand beside yesterday's content.
  if (firsttime == 1) {
    firsttime = 0;
    if (!MakeDownloadFile(hwnd)) return;
  }
  // Every byte must be on disk before the download counts: a write held back until the close
  // fails here.
  if (!CloseDownloadFile()) {
    DownloadFailed(hwnd, "File Write Error");
    return;
  }
  if (replied != 0) Complete(hwnd, repliednumber);
}

void DownloadReplied(HWND hwnd, int16_t number) {
  if (info.datainprogress != 0) {
    // Data still arriving: the close of the data connection decides.
    replied = 1;
    repliednumber = number;
    return;
  }
  Complete(hwnd, number);
}
