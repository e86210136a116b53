// The command sequencer: the step timer starts each command of the script in turn, by the
// command table's row of its word.
#pragma once

#include "platform/win.h"

// WM_TIMER.
void StepTimer(HWND hwnd);

// The start of every command that waits for a reply: a wait on the server begins, the command
// is in progress and reads "Fail" until it completes, the code its row says completes it is
// awaited, and the dialog shows `status`.
void StartCommand(HWND hwnd, const char* status);
// A step is being carried out (its boxes, prompt and blocking calls included).
bool StepUnderWay();
// The dialog's status line.
void ShowStatus(HWND hwnd, const char* text);
