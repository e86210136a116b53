// The error box and the road every failure of a run takes.
#pragma once

#include "platform/win.h"

inline constexpr char ERROR_TITLE[] = "KAVRO Error";

// A box with no owner window, the text, the title "KAVRO Error" and an OK button.
void ErrorBox(const char* text);
// The cancel command, posted to the transfer dialog.
void PostCancel(HWND dialog);
// Fail and cancel: info.failed = 1, the error box, then the cancel command.
void FailAndCancel(HWND dialog, const char* text);
