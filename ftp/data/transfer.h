// The data connection's socket events: the download's blocks, the upload's room for more,
// and the close that ends either.
#pragma once

#include "platform/net/winsock.h"
#include "platform/win.h"

// WM_SOCKET_DATA.
void DataSocketEvent(HWND hwnd, LPARAM lParam);
// The data connection's events go to the dialog from now on; a box when they cannot.
void RegisterData(HWND hwnd, SOCKET s);
// A retry gives the transfer under way up: its data connection reset (a server must not take a
// cut-short upload for a whole one), the PORT listener closed, a download's new file kept for
// the retry to resume, or removed (the old file stays as it was), an upload's source closed.
void GiveUpTransfer();
