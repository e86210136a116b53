// MKD: a remote directory and every missing parent, one level at a time.
#pragma once

#include "platform/win.h"

// The step (the command table's `start`). It completes on the 257 of the last level, or when
// the last level is found to be there; the session's directory is the same afterwards.
void StartMkd(HWND hwnd);
