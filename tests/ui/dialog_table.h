// The transfer dialog and the password prompt in the window table, from the program's own
// templates, with texts set by the test: what the presenters draw, without a run behind it.
#pragma once

#include <string>

#include "platform/plat.h"
#include "resources/ids.h"
#include "resources/resources.h"

namespace ui {

class DialogTable {
 public:
  DialogTable() {
    plat::ResetForTests();
    static HINSTANCE instance = plat::CreateInstance(KavroResources());
    instance_ = instance;
    WNDCLASS wc{};
    wc.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
      return DefWindowProc(hwnd, msg, wParam, lParam);
    };
    wc.hInstance = instance;
    wc.lpszClassName = "KAVRO";
    RegisterClass(&wc);
    frame_ = CreateWindow("KAVRO", "KAVRO", 0x00CA0000, CW_USEDEFAULT, 0, 0, 0, 0, 0, instance, nullptr);
    dialog_ = CreateDialog(instance, "XFERDLG", frame_, Quiet);
    RECT r{};
    GetWindowRect(dialog_, &r);
    SetWindowPos(frame_, 0, 0, 0, r.right - r.left, r.bottom - r.top + GetSystemMetrics(SM_CYMENU),
                 SWP_NOMOVE | SWP_NOZORDER);
    plat::ShowAsProgressBar(GetDlgItem(dialog_, IDC_PERCENT));
    ShowWindow(frame_, SW_SHOW);
    ShowWindow(dialog_, SW_SHOW);
  }
  ~DialogTable() { plat::ResetForTests(); }

  void Set(int id, const std::string& text) { SetDlgItemText(dialog_, id, text.c_str()); }
  // The password prompt over the frame, as DialogBox would show it, without its modal loop.
  HWND OpenPrompt() {
    HWND prompt = CreateDialog(instance_, "PASSDLG", frame_, Quiet);
    SetDlgItemText(prompt, IDC_PASSHOST, "ftp.example.com");
    ShowWindow(prompt, SW_SHOW);
    return prompt;
  }
  HWND frame() const { return frame_; }
  HWND dialog() const { return dialog_; }

 private:
  static BOOL Quiet(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
  HINSTANCE instance_ = 0;
  HWND frame_ = 0;
  HWND dialog_ = 0;
};

}  // namespace ui
