// The words for the server's files and its own commands: CWD, DELE, RENAME and SITE. MKD has
// a file of its own (make_dirs.h).
#pragma once

#include "platform/win.h"

// The steps (the command table's `start`). Each reads its replies itself
// (ftp/core/exchange.h): a 2xx completes it, a refusal fails it with the server's reply.
void StartCwd(HWND hwnd);     // "CWD dir"; later names are taken from there, as the server does
void StartDele(HWND hwnd);    // "DELE name"
void StartRename(HWND hwnd);  // "RNFR from", then on its 350 "RNTO to"
void StartSite(HWND hwnd);    // the line as written: "SITE CHMOD 640 report.csv"
