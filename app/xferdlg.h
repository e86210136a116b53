// The transfer dialog, in whose procedure the whole run takes place.
#pragma once

#include <cstdint>

#include "platform/win.h"

struct SessionInfo;

BOOL DIALOG1(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Whether the run found its script (and so had somewhere to write its results).
bool RunHasScript();
// 0 when Windows Sockets 1.1 is ready; WSAStartup's error, or 1 for another version.
int16_t InitializeWinsock(SessionInfo& info);
// Closes the control and data sockets and ends the use of Windows Sockets; harmless when
// nothing was opened or it already ran.
void CleanupSockets(SessionInfo& info);
