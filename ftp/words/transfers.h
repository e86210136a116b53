// The transfer words: RETR downloads a remote file into a local one, STOR uploads a local
// file; their steps, senders, and what the replies to them do.
#pragma once

#include <cstdint>

#include "platform/win.h"

struct SessionInfo;
struct Word;

void StartRetr(HWND hwnd);
void StartStor(HWND hwnd);
bool RetrCompleted(HWND hwnd);
bool StorCompleted(HWND hwnd);
void RetrInterim(HWND hwnd);
void StorInterim(HWND hwnd);

// "RETR remote" or "STOR remote" from a line with both names; the remote name is shown in the
// dialog and the local one kept in info.localfile. 0 when the line was sent or held back; -1
// on another socket error; RESULT_BAD_LINE for a line without both names, and for STOR
// RESULT_NO_SOURCE when the local file cannot be read for an upload (nothing sent for either).
int16_t SendRetr(HWND hwnd, SessionInfo& info);
int16_t SendStor(HWND hwnd, SessionInfo& info);
constexpr int16_t RESULT_BAD_LINE = -3;
constexpr int16_t RESULT_NO_SOURCE = -4;

// The senders' two halves. The names of a RETR or STOR line: the remote one shown in the
// dialog, the local one kept in info.localfile (an upload's checked for reading); 0, or
// RESULT_BAD_LINE, RESULT_NO_SOURCE as above. Then "WORD remote" sent as every line is.
int16_t ReadTransferNames(HWND hwnd, SessionInfo& info, bool upload, Word& word, Word& remote);
int16_t SendTransferLine(SessionInfo& info, const Word& word, const char* remote);
