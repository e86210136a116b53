// The upload: opening the local file and sending it block by block while the data socket
// takes data. Nothing unsent is held in memory; after a short or failed send the file is moved
// back to the first unsent byte and read again at the next write event. At the end of the file
// this side of the data connection is ended (every byte, then the end of stream), and the
// upload counts only once the server has ended its side in order with every byte
// acknowledged: a server that reads part of a file and closes with the rest unread resets the
// connection, and the part that sat in the socket buffers never reached it, whatever it answers.
#include "ftp/data/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ftp/core/control.h"
#include "ftp/core/engine.h"
#include "ftp/core/failure.h"
#include "ftp/core/progress.h"
#include "ftp/core/report.h"
#include "ftp/core/session.h"
#include "ftp/data/progress_text.h"
#include "resources/ids.h"
#include "script/log.h"

namespace {

constexpr int BLOCK_SIZE = 512;

// A "226 " that came before the upload failed called it complete; it is not.
void TellEarlyReply(HWND hwnd) {
  if (storreplied == 0) return;
  storreplied = 0;
  if (cancelcoming == 0) EngineFailAndCancel(hwnd, uploadfailed);
}

// The upload's sending is over: the next data event belongs to another transfer.
void UploadOver() {
  NoteTransferEnded(bytecount);
  info.datasock = 0;
  firsttime = 1;
  info.storsent = 0;
  info.datawrite = 0;
  uploaddraining = 0;
  uploadending = 0;
  uploadpeerended = 0;
  transferkind = TRANSFER_NONE;
}

// The file's size, or what was sent of it when it grew meanwhile.
uint64_t UploadTotal() { return std::max(info.filesize, bytecount); }

// Why a reset fails the upload, with how far it got: the server's system acknowledged at most
// so much (its kernel's acknowledgements tell ours), which is more than the server may have read.
void NoteReset(int error) {
  if (error != WSAECONNRESET) return;  // other failures have the table's words
  ExtDelivery delivery{};
  bool known = ExtSendDelivery(info.datasock, &delivery) == 0;
  uint64_t reached = known ? std::min(delivery.reached, bytecount) : bytecount;
  uint64_t total = UploadTotal();
  if (known && delivery.whole != FALSE && reached == total) {
    NoteWhy("the server reset the data connection, though all %llu bytes had reached its system: a server that took "
            "the whole file ends the connection in order",
            static_cast<unsigned long long>(total));
    return;
  }
  NoteWhy("the server reset the data connection after at most %llu of %llu bytes had reached it, so the upload is not "
          "whole",
          static_cast<unsigned long long>(reached), static_cast<unsigned long long>(total));
}

// The end of the file: the server learns it from the end of stream, which may only come once
// every byte before it has gone out. Until then the data connection stays open.
void EndUpload(HWND hwnd) {
  CloseLocalFile(info);
  info.storsent = 0;
  info.datawrite = 0;
  SetDlgItemText(hwnd, IDC_STATUSTEXT, "Closing Data Socket");
  EndUploadOutput(hwnd);
}

// Count and file position go back to the first byte the socket has not taken.
void MoveBack(uint64_t unsent) {
  bytecount -= unsent;
  if (localfileopen != 0) _llseek(info.hlocalfile, static_cast<int64_t>(bytecount), 0);
}

}  // namespace

bool UploadSourceUsable(const char* path) {
  // Non-blocking: a named pipe's open would otherwise wait for a writer, and the run with it.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  int kind = fstat(fd, &st) == 0 ? static_cast<int>(st.st_mode & S_IFMT) : 0;
  close(fd);
  if (kind == S_IFDIR) {
    errno = EISDIR;
    return false;
  }
  if (kind == S_IFIFO || kind == S_IFSOCK) {
    // After a short send an upload goes back in its file, which a pipe cannot do.
    NoteWhy("local file cannot be opened: %s is a named pipe; an upload reads regular files", path);
    return false;
  }
  return true;
}

void StartUpload(HWND hwnd, bool fromStorStep) {
  const UploadTraces& traces = fromStorStep ? TRACE_UPLOAD_STOR_STEP : TRACE_UPLOAD_DATA_WRITE;
  uploadwaiting = 0;
  WriteTrace(traces.first);
  // info.localfile holds the name SendStor took from the STOR line; info.command is not read
  // again here.
  if (!fromStorStep) SetDlgItemText(hwnd, IDC_LOCALADDR, info.localaddr);
  info.hlocalfile = _lopen(info.localfile, OF_READ);
  localfileopen = info.hlocalfile != HFILE_ERROR ? 1 : 0;
  if (localfileopen == 0) {
    info.failed = 1;
    cancelcoming = 1;
    MessageBox(fromStorStep ? 0 : hwnd, "File Open Error", ERROR_TITLE, MB_OK);
    EnginePostCancel(hwnd);
  }
  info.filesize = 0;
  struct stat status {};
  if (stat(info.localfile, &status) == 0) info.filesize = static_cast<uint64_t>(status.st_size);
  bytecount = 0;
  firsttime = 0;
  SetDlgItemText(hwnd, IDC_SOURCE, info.localfile);
  SetDlgItemText(hwnd, IDC_STATUSTEXT, "STOR in Progress");
  if (!fromStorStep) ClearPercent(hwnd);
}

void SendFileBlocks(HWND hwnd, const UploadTraces& traces) {
  char block[BLOCK_SIZE];
  while (info.datawrite == 1) {
    WriteTrace(traces.pass);
    int n = localfileopen != 0 ? _lread(info.hlocalfile, block, sizeof block) : -1;
    if (n < 0) {
      // A failed read is never sent as data: the upload ends as failed.
      NoteWhy("the local file cannot be read: %s: %s", info.localfile, std::strerror(errno));
      UploadFailed(hwnd, "File Read Error");
      return;
    }
    if (n == 0) {
      WriteTrace(traces.endOfFile);
      EndUpload(hwnd);
      return;
    }
    WriteTrace(traces.blockRead);
    bytecount += static_cast<uint64_t>(n);
    int s = send(info.datasock, block, n, 0);
    // Refreshed before s is looked at: after a short send they include the unsent bytes until
    // the next send.
    ShowBytes(hwnd, "Bytes Sent: %llu");
    if (info.filesize != 0) ShowPercent(hwnd);
    if (s == SOCKET_ERROR) {
      int error = WSAGetLastError();
      WriteTrace(traces.sendFailed);
      info.datawrite = 0;
      WriteTrace(error == WSAEWOULDBLOCK ? traces.wouldBlock : traces.otherError);
      MoveBack(static_cast<uint64_t>(n));
      // The connection is gone: what was not sent never will be.
      if (error != WSAEWOULDBLOCK) {
        NoteReset(error);
        UploadFailed(hwnd, "Send Error");
      }
    } else if (s < n) {
      WriteTrace(traces.partialSend);
      MoveBack(static_cast<uint64_t>(n - s));
    }
    if (s > 0) NoteBlockProgress();
  }
}

void StartUploadFromStorStep(HWND hwnd) {
  WriteTrace(TRACE_UPLOAD_STOR_STEP.pass);
  StartUpload(hwnd, true);
  WriteTrace(TRACE_UPLOAD_STOR_STEP.stor);
  SendFileBlocks(hwnd, TRACE_UPLOAD_STOR_STEP);
}

// A server that opens the data connection as soon as it gets the PORT line (pyftpdlib does)
// drops a connection on which data arrives before it has read the STOR line. So an upload
// whose connection is already writable when the STOR line goes out starts only at the first
// reply to that line ("125 Data connection already open" or "150 ..."), never within the tick.
void ResumeUploadAfterReply(HWND hwnd) {
  if (uploadwaiting == 0) return;
  uploadwaiting = 0;
  if (cancelcoming != 0 || transferkind != TRANSFER_UPLOAD || info.storsent != 1 || firsttime != 1 ||
      info.datawrite != 1)
    return;
  StartUploadFromStorStep(hwnd);
}

void EndUploadOutput(HWND hwnd) {
  if (shutdown(info.datasock, SD_SEND) != SOCKET_ERROR) {
    uploaddraining = 0;
    uploadending = 1;  // the server's end of the connection decides (UploadPeerEnded)
    // A server that ended its side while the upload was sending has no end left to come: what
    // its system has acknowledged by now decides.
    if (uploadpeerended != 0) UploadPeerEnded(hwnd, 0);
    return;
  }
  int error = WSAGetLastError();
  if (error == WSAEWOULDBLOCK) {
    uploaddraining = 1;  // the next write event tries again
    return;
  }
  // The output owed can never be delivered.
  NoteReset(error);
  UploadFailed(hwnd, "Send Error");
}

void UploadClosedWhileSending(HWND hwnd, int error) {
  if (error == 0) {
    // It has stopped sending, which an upload does not need; whether it took everything is
    // known only at the upload's end.
    uploadpeerended = 1;
    return;
  }
  // A reset: the server has stopped taking the file too.
  NoteReset(error);
  UploadFailed(hwnd, "Send Error");
}

void UploadPeerEnded(HWND hwnd, int error) {
  char byte = 0;
  int p = recv(info.datasock, &byte, 1, MSG_PEEK);
  if (p > 0) {
    UploadDataInsteadOfEnd(hwnd);
    return;
  }
  if (p == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) error = WSAGetLastError();
  if (error != 0) {
    NoteReset(error);
    UploadFailed(hwnd, "Send Error");
    return;
  }
  // An orderly end from a server that had not yet received everything: it closed before the
  // rest arrived, and the rest will meet a closed connection.
  ExtDelivery delivery{};
  if (ExtSendDelivery(info.datasock, &delivery) == 0 && delivery.whole == FALSE) {
    NoteWhy("the server closed the data connection when at most %llu of %llu bytes had reached it, so the upload is "
            "not whole",
            static_cast<unsigned long long>(std::min(delivery.reached, bytecount)),
            static_cast<unsigned long long>(UploadTotal()));
    UploadFailed(hwnd, "Send Error");
    return;
  }
  // Every byte reached the server, which then ended the connection in order: a "226 " that
  // came while the end was awaited counts now.
  closesocket(info.datasock);
  UploadOver();
  if (storreplied != 0) {
    storreplied = 0;
    FinishCommand(hwnd);
  }
}

void UploadDataInsteadOfEnd(HWND hwnd) {
  NoteWhy("the server sent data on the upload's data connection, where none may come, in place of ending it");
  UploadFailed(hwnd, "Send Error");
}

void UploadFailed(HWND hwnd, const char* why) {
  // The connection is reset rather than closed, so that the server does not take the part it
  // got for the whole file; its reply (an abort, as a rule) decides the command, which in any
  // case records no "Success".
  info.failed = 1;
  uploadfailed = why;
  CloseLocalFile(info);
  linger reset{1, 0};
  setsockopt(info.datasock, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
  closesocket(info.datasock);
  UploadOver();
  SetDlgItemText(hwnd, IDC_STATUSTEXT, "Closing Data Socket");
  TellEarlyReply(hwnd);
}
