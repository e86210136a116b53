// The control connection: the send rule every sender shares, its socket events, and what the
// reply that completes a command does.
#pragma once

#include <cstdint>

#include "platform/win.h"

struct SessionInfo;

// A new control connection: nothing received before belongs to its replies, and its first
// byte begins a line.
void ForgetReplies();
// A complete reply has been taken that answers a line (an exchange's): progress, and the count
// of replies that complete nothing starts again.
void NoteReplyTaken();
// The send rule shared by every sender: send the line; hold it back when sending would block.
// 0 when the line was sent or held back; -1 on another socket error.
int16_t SendLine(SessionInfo& info, const char* line, int length);
// The script line as it stands, with CR LF (the words whose line goes out as written).
int16_t SendCommandLine(SessionInfo& info);
void SendQueuedCommand(SessionInfo& info);
// The expected reply has come: the effects its row names, then FinishCommand.
void CommandCompleted(HWND hwnd);
// The command's completing reply has been taken: "Success", then NextCommand. Nothing when a
// failure has cancelled the command meanwhile.
void FinishCommand(HWND hwnd);
// The next command read, and the next tick free to start it.
void NextCommand(HWND hwnd);
// Command `number` read, and the next tick free to start it: the next command, or the first
// of a retry's replay.
void GoToCommand(HWND hwnd, int16_t number);
// WM_SOCKET_CONTROL.
void ControlSocketEvent(HWND hwnd, LPARAM lParam);
