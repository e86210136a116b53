// Program entry and the frame window: registers the class, creates the frame and the transfer
// dialog inside it, and runs the program's one message loop.
#include "app/frame.h"

#include <cstring>

#include "app/explain.h"
#include "app/report.h"
#include "app/run_report.h"
#include "app/xferdlg.h"
#include "ftp/core/progress.h"
#include "ftp/core/session.h"
#include "platform/plat.h"
#include "resources/ids.h"

namespace {

constexpr char FRAME_CLASS[] = "KAVRO";
constexpr DWORD FRAME_STYLE = 0x00CA0000;  // WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX
constexpr WPARAM IDM_QUIT = 103;           // nothing sends it; it ends the loop all the same

bool RegisterFrameClass() {
  WNDCLASS wc{};
  wc.style = 0;
  wc.lpfnWndProc = MAINWNDPROC;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 0;
  wc.hInstance = hinstance;
  wc.hIcon = LoadIcon(hinstance, MAKEINTRESOURCE(IDI_KAVRO));
  wc.hCursor = LoadCursor(0, IDC_ARROW);
  wc.hbrBackground = GetStockObject(WHITE_BRUSH);
  wc.lpszMenuName = "KAVRO";  // the resources hold no menu, so the frame has no menu bar
  wc.lpszClassName = FRAME_CLASS;
  return RegisterClass(&wc) != 0;
}

// The command line becomes the script's name. One too long for the path field is not cut
// (that would name another file): it is left empty, and locating the script then fails.
void KeepCommandLine(LPCSTR commandLine) {
  if (std::strlen(commandLine) < sizeof info.scriptpath) {
    lstrcpyn(info.scriptpath, commandLine, sizeof info.scriptpath);
  } else {
    info.scriptpath[0] = '\0';
  }
}

}  // namespace

LRESULT MAINWNDPROC(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_SETFOCUS:
      SetFocus(hdlg);
      return 0;
    case WM_COMMAND:
      if (wParam == IDM_QUIT) {
        PostQuitMessage(0);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand) {
  hinstance = instance;
  if (previous == 0 && !RegisterFrameClass()) return 0;
  KeepCommandLine(commandLine);
  ExplainRun(commandLine);  // every box from now on gets its words
  HandOverEngineReport();   // and what the engine reports, the words of this run
  BeginRunReport(commandLine);

  HWND frame = CreateWindow(FRAME_CLASS, "KAVRO", FRAME_STYLE, CW_USEDEFAULT, 0, 0, 0, 0, 0,
                            hinstance, nullptr);
  DLGPROC dialogProc = MakeProcInstance(DIALOG1, hinstance);
  hdlg = CreateDialog(hinstance, "XFERDLG", frame, dialogProc);
  // An interrupted run (Ctrl+C, kill, a closed terminal) ends through the dialog's cancel
  // command like any other, so its exit code is written.
  plat::RouteSignalsTo(hdlg, WM_COMMAND, IDCANCEL, 0);
  // A named pipe whose reader stops reading holds a download's write: no longer than a server
  // that moves nothing may hold the run.
  plat::LimitPipeWaits(int64_t{TimeoutSeconds()} * 1000);
  // The percentage is also drawn as a bar, in its own field, so the dialog's layout stays.
  plat::ShowAsProgressBar(GetDlgItem(hdlg, IDC_PERCENT));
  // Beside the count, the presenters show the total, the rate and the time left, from the
  // record's figures, which they ask for as they paint (never once per block). A transfer is
  // under way from its first data on, until its data connection has ended.
  plat::ShowTransferFigures(GetDlgItem(hdlg, IDC_BYTES), [] {
    bool underWay = (info.datainprogress != 0 || info.storsent != 0) && firsttime == 0;
    return plat::TransferFigures{underWay, bytecount, info.filesize};
  });

  ShowWindow(frame, showCommand);
  ShowWindow(hdlg, SW_SHOW);

  MSG msg{};
  while (GetMessage(&msg, 0, 0, 0)) {
    if (hdlg != 0 && IsDialogMessage(hdlg, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  EndRunReport();
  return static_cast<int>(msg.wParam);
}
