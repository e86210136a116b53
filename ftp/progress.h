// The progress clock: every wait on the server ends by itself. One "last progress" time on the
// pump's clock, moved on by every command that completes and every byte that moves on the
// data connection, and looked at on every tick of the step timer; [Settings] Timeout seconds
// without progress while the program waits on the server end the run with "Server Timeout".
#pragma once

#include <cstdint>

#include "platform/win.h"

// The default of [Settings] Timeout, in seconds: the usual idle limit of FTP clients and servers.
constexpr int DEFAULT_TIMEOUT_SECONDS = 300;

// Reads [Settings] Timeout from the script (0: wait without limit) and starts the clock.
void StartProgressClock(const char* scriptpath);
// The limit in force, in seconds (0: none), for the words about a timeout.
int TimeoutSeconds();
// A wait on the server begins, a command completed, or bytes moved on the data connection. Cheap
// enough for every block: it only marks that something happened since the last look.
inline int16_t progressseen;
inline void NoteProgress() { progressseen = 1; }
// The look, at every tick of the step timer (ticks in a step's nested loops included), so
// the limit is kept to within one step period.
void ProgressLook(HWND hwnd);
// 1 while CONN tries one address of its host: a try that times out gives up that address alone
// (its connect is cancelled, and connecttimedout set), so that CONN can go on with the next.
inline int16_t connecttrying;
inline int16_t connecttimedout;
