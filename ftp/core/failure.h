// The road every failure of a run takes: the error box, the run marked failed, the cancel.
#pragma once

#include "platform/win.h"

inline constexpr char ERROR_TITLE[] = "KAVRO Error";

// A box with no owner window, the text, the title "KAVRO Error" and an OK button.
void ErrorBox(const char* text);
// The cancel command, posted to the transfer dialog.
void PostCancel(HWND dialog);
// Fail and cancel: info.failed = 1, the error box, then the cancel command.
void FailAndCancel(HWND dialog, const char* text);

// The engine's fail and cancel: as FailAndCancel, once. When the cancel is already coming,
// only info.failed is set.
void EngineFailAndCancel(HWND dialog, const char* text);
// A reply that begins with a 4xx or 5xx code (`text`: the text received): its box and the
// cancel command (the run ends Failure through the cancel), or a retry in their place.
void ReplyRefused(HWND dialog, const char* text);
// The cancel command alone, for failures that have shown their own box.
void EnginePostCancel(HWND dialog);
