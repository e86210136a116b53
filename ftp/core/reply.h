// The reply checker: decides from server text whether the current command has completed.
#pragma once

#include <cstdint>

#include "platform/win.h"

struct SessionInfo;

// 1 when the carried-over tail and the received bytes hold the expected code at the start of a
// line; reports 4xx and 5xx lines with a box and the cancel command, and takes a transfer's
// size from its first parenthesis (info.filesize, for the percentage) and the size its opening
// reply announces from "(N bytes)" (announcedsize, the least a download must bring).
int16_t CheckFor(HWND hwnd, const char* expect, const char* received, int count, SessionInfo& info);
// The size rules of a transfer's opening reply ("150 ... (512 bytes)."), for a command that
// reads its transfer's replies itself (MGET): info.filesize for the percentage and the
// announced size the download must reach, each when not yet known.
void TakeOpeningReply(const char* text, int length, SessionInfo& info);

// The code that completed the last check that returned 1: the expected one, or "230 " for a
// USER that the server logged in at once.
extern char replycompleted[5];
