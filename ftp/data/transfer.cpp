// The data connection's socket events: the download's blocks, the upload's room for more,
// and the close that ends either.
#include "ftp/data/transfer.h"

#include "ftp/core/engine.h"
#include "ftp/core/failure.h"
#include "ftp/core/progress.h"
#include "ftp/core/session.h"
#include "ftp/data/download.h"
#include "ftp/data/localfile.h"
#include "ftp/data/resume.h"
#include "ftp/data/upload.h"
#include "resources/ids.h"
#include "script/log.h"
#include "script/trace.h"

namespace {

constexpr int BLOCK_SIZE = 512;
constexpr long DATA_EVENTS = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;  // 0x33

bool DataSocketOpen() { return info.datasock != 0 && info.datasock != INVALID_SOCKET; }

// The download's socket is closed at its close event: a script with many transfers would pile
// up descriptors, and some servers send their "226 " only once the client has closed.
void CloseDataSocket() {
  closesocket(info.datasock);
  info.datasock = 0;
}

void DataRead(HWND hwnd) {
  if (transferkind == TRANSFER_DOWNLOAD) {
    ReceiveDownloadBlock(hwnd);
    return;
  }
  // Data on an upload's connection means nothing here; it is taken off the socket so that the
  // close event does not wait for it, and it never touches the upload's source. Once the
  // upload's end of stream has gone out, only the server's end may come.
  char block[BLOCK_SIZE];
  int n = recv(info.datasock, block, sizeof block, 0);
  if (n > 0 && uploadending != 0) UploadDataInsteadOfEnd(hwnd);
}

void DataWrite(HWND hwnd) {
  WriteTrace(TRACE_DATA_WRITE_START);
  NoteBlockProgress();  // room for more, or output owed that has moved
  if (uploaddraining != 0) {
    EndUploadOutput(hwnd);  // output has moved: the end is tried again
    return;
  }
  info.datawrite = 1;
  if (transferkind != TRANSFER_UPLOAD || info.storsent != 1) return;
  if (firsttime == 1) StartUpload(hwnd, false);
  WriteTrace(TRACE_UPLOAD_DATA_WRITE.stor);
  SendFileBlocks(hwnd, TRACE_UPLOAD_DATA_WRITE);
}

void DataClosed(HWND hwnd, LPARAM lParam) {
  // The server's end after the upload's own, which the upload waits for: it decides the upload
  // (and, as that wait was never traced, writes no trace line).
  if (uploadending != 0) {
    UploadPeerEnded(hwnd, HIWORD(lParam));
    return;
  }
  char block[BLOCK_SIZE];
  int p = recv(info.datasock, block, sizeof block, MSG_PEEK);
  if (p > 0) {
    // Data still queued: the read events take it first, and this close looks again after them,
    // with the error it came with.
    PostMessage(hwnd, WM_SOCKET_DATA, info.datasock, MAKELPARAM(FD_CLOSE, HIWORD(lParam)));
    return;
  }
  // A reset shows as the close's error, or as the error of the look at what is left.
  int error = HIWORD(lParam);
  if (p == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) error = WSAGetLastError();
  WriteTrace(TRACE_DATA_CLOSE_START);
  NoteProgress();
  if (transferkind == TRANSFER_UPLOAD) {
    UploadClosedWhileSending(hwnd, error);
    return;
  }
  int16_t kind = transferkind;
  // Asked of the socket before it goes: whether its TLS stream ended without close_notify.
  BareEnd bare = kind == TRANSFER_DOWNLOAD && error != 0 ? TakeBareEnd(info.datasock, error) : BareEnd::No;
  info.datawrite = 0;
  SetDlgItemText(hwnd, IDC_STATUSTEXT, "Data Socket Closed");
  CloseDataSocket();
  transferkind = TRANSFER_NONE;
  if (kind == TRANSFER_DOWNLOAD) {
    DownloadClosed(hwnd, error, bare);
  } else {
    info.datainprogress = 0;
  }
}

}  // namespace


void RegisterData(HWND hwnd, SOCKET s) {
  if (WSAAsyncSelect(s, hwnd, WM_SOCKET_DATA, DATA_EVENTS) == SOCKET_ERROR) {
    MessageBox(hwnd, "WSAAsyncSelect() Error", ERROR_TITLE, MB_OK);
    info.failed = 1;
  }
}

void GiveUpTransfer() {
  if (DataSocketOpen()) {
    linger reset{1, 0};
    setsockopt(info.datasock, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
    closesocket(info.datasock);
  }
  info.datasock = 0;
  closesocket(info.listensock);
  info.listensock = 0;
  KeepOrDiscardForRetry();  // a download's file may be resumed
  CloseLocalFile(info);
  BeginDownload();  // nothing of the download is pending any more
  transferkind = TRANSFER_NONE;
}

void DataSocketEvent(HWND hwnd, LPARAM lParam) {
  // Events of a data socket this engine has already closed are not errors; they are ignored.
  if (!DataSocketOpen()) return;
  switch (LOWORD(lParam)) {
    case FD_CONNECT:
      WriteTrace(TRACE_DATA_CONNECT_START);
      break;
    case FD_READ:
      DataRead(hwnd);
      break;
    case FD_WRITE:
      DataWrite(hwnd);
      break;
    case FD_CLOSE:
      DataClosed(hwnd, lParam);
      break;
    default:
      break;
  }
}
