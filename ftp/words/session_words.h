// The session's words: CONN, USER, PASS, TYPE and QUIT, their steps and their senders.
#pragma once

#include <cstdint>

#include "ftp/words/args.h"
#include "platform/win.h"

struct SessionInfo;

// The steps (the command table's `start`), and what their completing replies do.
void StartConn(HWND hwnd);
// The part CONN and FTPS share: the dialog's fields, the connection to the line's host (at
// `defaultPort` unless the line names one), the box when it cannot be made. true once it is.
bool OpenControlConnection(HWND hwnd, uint16_t defaultPort);
void StartUser(HWND hwnd);
void StartPass(HWND hwnd);
void StartType(HWND hwnd);
void StartQuit(HWND hwnd);
bool UserCompleted(HWND hwnd);
bool QuitCompleted(HWND hwnd);

// Reads the CONN (or FTPS) line and opens the control connection. 0; 7 for a name without address; 8
// for a host that is neither a name nor an address; or the Windows Sockets error of the call
// that failed.
int16_t ConnectToRemote(HWND hwnd, SessionInfo& info, uint16_t defaultPort = CONN_PORT);
// 0 when the line was sent or held back; -1 on another socket error.
int16_t SendUser(HWND hwnd, SessionInfo& info);
int16_t SendPass(HWND hwnd, SessionInfo& info);  // 1: the line gives no password
int16_t SendType(HWND hwnd, SessionInfo& info);  // -2: not 'TYPE I'
int16_t SendQuit(HWND hwnd, SessionInfo& info);
