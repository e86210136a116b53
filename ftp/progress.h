// The progress clock: every wait on the server ends by itself. One "last progress" time on the
// pump's clock, moved on by every command that completes and every byte that moves on the
// data connection, and looked at by one timer; [Settings] Timeout seconds without progress
// while the program waits on the server end the run with "Server Timeout".
#pragma once

#include <cstdint>

#include "platform/win.h"

// The default of [Settings] Timeout, in seconds: the usual idle limit of FTP clients and servers.
constexpr int DEFAULT_TIMEOUT_SECONDS = 300;

// Reads [Settings] Timeout from the script (0: wait without limit) and starts the timer.
void StartProgressClock(HWND hwnd, const char* scriptpath);
void StopProgressClock(HWND hwnd);
// A wait on the server begins, a command completed, or bytes moved on the data connection. Cheap
// enough for every block: it only marks that something happened since the timer last looked.
inline int16_t progressseen;
inline void NoteProgress() { progressseen = 1; }
// WM_TIMER of ID_TIMER_PROGRESS.
void ProgressTimer(HWND hwnd);
// 1 while CONN tries one address of its host: a try that times out gives up that address alone
// (its connect is cancelled, and connecttimedout set), so that CONN can go on with the next.
inline int16_t connecttrying;
inline int16_t connecttimedout;
