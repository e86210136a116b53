// The download: blocks into a new local file, and the two events that must both come before it
// counts as done: the clean close of its data connection and the "226 " of its RETR.
#pragma once

#include <cstdint>

#include "ftp/data/close_notify.h"
#include "platform/win.h"

// The RETR step starts a download: nothing of an earlier one is pending.
void BeginDownload();
// The read event of a download's data connection (the first one opens the local file).
void ReceiveDownloadBlock(HWND hwnd);
// The data connection has closed and every queued byte has been read. error: 0 for an orderly
// close, else the error the close came with (a reset); `bare`: what that error is to the
// close_notify rule.
void DownloadClosed(HWND hwnd, int error, BareEnd bare);
// The RETR's completing reply, for command `number`: when the data connection has already
// closed, the file is put in place and "Success" written; otherwise both wait for the close.
void DownloadReplied(HWND hwnd, int16_t number);
// Fail and cancel with `text`; the download's new file is removed, the old file stays.
void DownloadFailed(HWND hwnd, const char* text);
