// Identifiers shared by the program and its resources.
#pragma once

#include "platform/win.h"

// Transfer dialog XFERDLG.
constexpr int IDC_LOCALADDR = 300;
constexpr int IDC_REMOTEHOST = 301;
constexpr int IDC_SOURCE = 302;
constexpr int IDC_DESTINATION = 303;
constexpr int IDC_STATUSTEXT = 304;
constexpr int IDC_BYTES = 305;
constexpr int IDC_PERCENT = 306;
constexpr int IDC_HOSTBOX = 307;
constexpr int IDC_FILEBOX = 308;
constexpr int IDC_STATUSBOX = 309;

// Password prompt PASSDLG.
constexpr int IDC_PASSHOST = 101;
constexpr int IDC_PASSWORD = 102;

constexpr int IDI_KAVRO = 53;  // the program's icon
constexpr int IDD_PASSDLG = 1;
constexpr int IDD_XFERDLG = 2;

// Socket event messages, all addressed to the transfer dialog.
constexpr UINT WM_SOCKET_CONTROL = WM_USER + 1;  // 0x401
constexpr UINT WM_SOCKET_LISTEN = WM_USER + 2;   // 0x402
constexpr UINT WM_SOCKET_DATA = WM_USER + 3;     // 0x403

constexpr UINT ID_TIMER_STEP = 150;
constexpr UINT STEP_PERIOD_MS = 2000;  // the default of [Settings] StepTime
// The progress clock's one-shot timer: set for the moment [Settings] Timeout runs out, set
// anew when progress moves that moment on, killed when nothing waits on the server.
constexpr UINT ID_TIMER_DEADLINE = 151;
// While a second run of a script waits for the first ([Settings] Wait=1): how often it looks.
constexpr UINT ID_TIMER_LOCK = 152;
constexpr UINT LOCK_LOOK_MS = 250;
// The run's way out waits this long at most for the reply to a command's undo (a hidden upload
// deleted): its tick only ends the wait.
constexpr UINT ID_TIMER_UNDO = 153;
// A retry ([Settings] Retries): closes the failed attempt once no step is under way, then
// counts the backoff wait down by the second.
constexpr UINT ID_TIMER_RETRY = 154;
// While [Settings] MinRate is set: how often the progress clock looks at a transfer's rate.
constexpr UINT ID_TIMER_RATE = 155;
constexpr UINT RATE_LOOK_MS = 2000;
