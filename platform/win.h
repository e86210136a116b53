// The Windows services the program calls, as our own small stand-in: types, messages,
// windows and dialogs, timers, message boxes, profile files, file handles, process start.
// Written from what the program needs; behind it everything lives in namespace plat.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Types -------------------------------------------------------------------------------

using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = unsigned int;
using ATOM = uint16_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using LPCSTR = const char*;
using LPSTR = char*;

// Handles are indices into tables of our own; 0 is "none" and a handle is never reused,
// so a stale handle (a destroyed window, a closed file) is harmless.
using HANDLE = uint32_t;
using HWND = HANDLE;
using HINSTANCE = HANDLE;
using HMENU = HANDLE;
using HICON = HANDLE;
using HCURSOR = HANDLE;
using HBRUSH = HANDLE;
using HGDIOBJ = HANDLE;
using HFILE = int;  // a POSIX descriptor, or HFILE_ERROR

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr WORD LOWORD(LPARAM l) { return static_cast<WORD>(static_cast<uintptr_t>(l) & 0xFFFF); }
constexpr WORD HIWORD(LPARAM l) { return static_cast<WORD>((static_cast<uintptr_t>(l) >> 16) & 0xFFFF); }
constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) {
  return static_cast<LPARAM>(static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16));
}
inline LPCSTR MAKEINTRESOURCE(int id) { return reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(id)); }
// A resource name below 0x10000 is a number made by MAKEINTRESOURCE.
inline bool IS_INTRESOURCE(LPCSTR name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

struct POINT {
  int x, y;
};
struct RECT {
  int left, top, right, bottom;
};
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = BOOL (*)(HWND, UINT, WPARAM, LPARAM);
using FARPROC = DLGPROC;

struct WNDCLASS {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};

// ---- Constants ---------------------------------------------------------------------------

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD DS_SETFONT = 0x0040;
constexpr DWORD DS_MODALFRAME = 0x0080;
constexpr DWORD BS_PUSHBUTTON = 0x0000;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
constexpr DWORD BS_GROUPBOX = 0x0007;
constexpr DWORD SS_LEFT = 0x0000;
constexpr DWORD ES_PASSWORD = 0x0020;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;

constexpr int CW_USEDEFAULT = -32768;  // 0x8000 as a 16-bit value

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;

constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CYMENU = 15;

constexpr UINT MB_OK = 0x0000;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

constexpr int IDC_ARROW_ID = 32512;
inline LPCSTR IDC_ARROW_NAME() { return MAKEINTRESOURCE(IDC_ARROW_ID); }
#define IDC_ARROW IDC_ARROW_NAME()
constexpr int WHITE_BRUSH = 0;

constexpr HFILE HFILE_ERROR = -1;
constexpr int OF_READ = 0;
constexpr int OF_WRITE = 1;
constexpr int OF_READWRITE = 2;

// ---- Windows, dialogs, boxes ---------------------------------------------------------------

ATOM RegisterClass(const WNDCLASS* wc);
HWND CreateWindow(LPCSTR className, LPCSTR title, DWORD style, int x, int y, int width, int height,
                  HWND parent, HMENU menu, HINSTANCE instance, void* param);
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Creates a modeless dialog from a template of the instance's resources; WM_INITDIALOG
// runs inside this call.
HWND CreateDialog(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc);
// Runs a modal dialog until EndDialog; the owner is disabled meanwhile and the program's
// messages keep being dispatched. Returns -1 at once when the dialog cannot be shown.
int DialogBox(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc);
BOOL EndDialog(HWND dialog, int result);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL ShowWindow(HWND hwnd, int show);
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND GetParent(HWND hwnd);
HWND GetDlgItem(HWND dialog, int id);
BOOL SetDlgItemText(HWND dialog, int id, LPCSTR text);
// SetDlgItemText for a text whose length the caller keeps (a count rewritten in place every
// block): the text is not scanned for its end right after the caller's last store into it.
BOOL SetDlgItemTextOfLength(HWND dialog, int id, LPCSTR text, size_t length);
int GetDlgItemText(HWND dialog, int id, LPSTR buffer, int size);
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags);
int GetSystemMetrics(int index);
HICON LoadIcon(HINSTANCE instance, LPCSTR name);
HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name);
HGDIOBJ GetStockObject(int object);
// A box without owner keeps the program's messages flowing; one with an owner also
// disables the owner while it is open. Returns IDOK.
int MessageBox(HWND owner, LPCSTR text, LPCSTR title, UINT style);
FARPROC MakeProcInstance(FARPROC proc, HINSTANCE instance);
void FreeProcInstance(FARPROC proc);

// ---- Messages and timers -------------------------------------------------------------------

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL GetMessage(MSG* msg, HWND hwnd, UINT first, UINT last);
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
void PostQuitMessage(int exitCode);
BOOL IsDialogMessage(HWND dialog, MSG* msg);
using TIMERPROC = void (*)(HWND, UINT, UINT, DWORD);
UINT SetTimer(HWND hwnd, UINT id, UINT periodMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT id);
// Milliseconds on the pump's clock (the one timers run on); wraps after 49.7 days.
DWORD GetTickCount();
namespace plat::detail {
extern DWORD messageTime;  // set by the pump as it hands a message out
}
// The time of the message the pump handed out last (its MSG::time), as Windows keeps it: the
// pump's clock as read when that message was taken, so asking costs no clock read (a download
// asks at every block). Messages taken in one run of a busy queue share the time read for the
// first of them; see platform/loop/pump.cpp. A LONG in Windows.
inline DWORD GetMessageTime() { return plat::detail::messageTime; }
// Not of Windows: TRUE while a message box or a modal dialog waits for its answer: the program
// is waiting for a person then, not for anything else.
BOOL WaitingForPerson();
// Not of Windows: the tick count at which the last box or modal dialog that had to wait for
// its answer got one (0 before any). A box the presenter answers at once waited for nobody and
// leaves it as it is.
DWORD PersonAnsweredTime();

// ---- Profile files -------------------------------------------------------------------------

int GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, int size,
                            LPCSTR file);
UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, int defaultValue, LPCSTR file);
BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);

// ---- File handles --------------------------------------------------------------------------

HFILE _lcreat(LPCSTR path, int attributes);
HFILE _lopen(LPCSTR path, int mode);
int _lread(HFILE file, void* buffer, UINT count);         // count read, 0 at end, -1 on error
int _lwrite(HFILE file, const void* buffer, UINT count);  // count written, -1 on error
int64_t _llseek(HFILE file, int64_t offset, int origin);  // new position, -1 on error
HFILE _lclose(HFILE file);                                // 0, or HFILE_ERROR

// Our own beside _lcreat, with no Windows counterpart. CreateFileNoLink creates or empties
// `path` as _lcreat(path, 0) does, but never through what is in its place: a symlink, a FIFO
// or other non-regular entry, or a file with a second hard link is replaced by a new file of
// that name, and what it led to is left alone. A new file gets `mode` less the umask; a file
// emptied in place keeps its mode, less the read and write bits `mode` lacks. Symbolic links
// on the way are followed only as the sticky-directory rule allows (platform/system/shared_dir.h),
// and a symlink or regular file in the name's place that the rule refuses is not replaced or
// written either. A directory, a read-only file, a refused entry (EACCES), or an entry that
// cannot be replaced gives HFILE_ERROR.
HFILE CreateFileNoLink(LPCSTR path, UINT mode = 0666);
// A descriptor opened for writing made a file handle, which owns it from then on (also when
// HFILE_ERROR is returned). A named pipe stays non-blocking and is written as _lopen's is.
HFILE AdoptFileForWriting(int fd);
// A descriptor opened for reading made a file handle, read ahead as _lopen's is, which owns it
// from then on (also when HFILE_ERROR is returned: a directory, or one not open for reading).
HFILE AdoptFileForReading(int fd);

// ---- Process start and text ------------------------------------------------------------------

// Starts a program from a Windows-style command line, without a shell and without waiting.
// 32 or more means it started.
UINT WinExec(LPCSTR commandLine, UINT show);
// Copies at most size - 1 characters and always terminates (size > 0).
LPSTR lstrcpyn(LPSTR dest, LPCSTR src, int size);
