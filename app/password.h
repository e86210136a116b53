// The password prompt, for a PASS line that gives no password.
#pragma once

#include <cstdint>

#include "platform/win.h"

struct SessionInfo;

// 1 when info.password is non-empty once the prompt has closed, 0 when it is empty.
int16_t GetPassword(HWND dialog, SessionInfo& info);
BOOL PASSDLGPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
