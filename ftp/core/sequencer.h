// The command sequencer: the step timer starts each command of the script in turn, by the
// command table's row of its word.
#pragma once

#include "platform/win.h"

// Reads [Settings] StepTime and starts the steps: a tick every StepTime milliseconds, or with
// StepTime=0 a step as soon as the one before it has completed and nothing else waits, before
// the message loop next waits. False when the step timer could not be made.
bool StartSteps(HWND hwnd, const char* scriptpath);
// No more steps: the timer is killed, and no step is started at once any more.
void StopSteps(HWND hwnd);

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
