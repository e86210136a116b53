// The program's dialog templates, control for control, and the table the loader registers.
#include "resources/ids.h"
#include "resources/resources.h"

using plat::ControlKind;
using plat::ControlTemplate;
using plat::DialogTemplate;

namespace {

constexpr DWORD STATIC_LEFT = 0x50000000;  // WS_CHILD | WS_VISIBLE | SS_LEFT
constexpr DWORD GROUP_BOX = 0x50000007;    // WS_CHILD | WS_VISIBLE | BS_GROUPBOX
constexpr DWORD DEFAULT_BUTTON = 0x50010001;  // WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON
constexpr DWORD PUSH_BUTTON = 0x50010000;     // WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON
constexpr DWORD STATIC_GROUP = 0x50020000;    // WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT
constexpr DWORD PASSWORD_EDIT = 0x50810020;   // WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_PASSWORD

// The transfer dialog: three bands (Host, File, Status) and the Cancel button below them.
constexpr ControlTemplate XFERDLG_CONTROLS[] = {
    {ControlKind::Static, -1, "Local:", 22, 10, 22, 8, STATIC_LEFT},
    {ControlKind::Static, -1, "Remote:", 15, 20, 31, 8, STATIC_LEFT},
    {ControlKind::Static, -1, "Source:", 22, 41, 40, 8, STATIC_LEFT},
    {ControlKind::Static, -1, "Destination:", 8, 51, 54, 8, STATIC_LEFT},
    {ControlKind::Button, IDCANCEL, "&Cancel", 62, 98, 45, 15, DEFAULT_BUTTON},
    {ControlKind::Static, IDC_LOCALADDR, "", 46, 10, 111, 8, STATIC_LEFT},
    {ControlKind::Static, IDC_REMOTEHOST, "", 46, 20, 109, 8, STATIC_LEFT},
    {ControlKind::Static, IDC_SOURCE, "", 51, 41, 109, 8, STATIC_LEFT},
    {ControlKind::Static, IDC_DESTINATION, "", 51, 51, 108, 8, STATIC_LEFT},
    {ControlKind::Static, IDC_STATUSTEXT, "", 38, 73, 113, 8, STATIC_LEFT},
    {ControlKind::Static, IDC_BYTES, "", 22, 83, 91, 8, STATIC_LEFT},
    {ControlKind::Static, IDC_PERCENT, "", 121, 83, 35, 8, STATIC_LEFT},
    {ControlKind::GroupBox, IDC_HOSTBOX, "Host", 4, 2, 159, 31, GROUP_BOX},
    {ControlKind::GroupBox, IDC_FILEBOX, "File", 4, 33, 159, 31, GROUP_BOX},
    {ControlKind::GroupBox, IDC_STATUSBOX, "Status", 4, 64, 159, 31, GROUP_BOX},
};

// The password prompt, modal over the frame.
constexpr ControlTemplate PASSDLG_CONTROLS[] = {
    {ControlKind::Edit, IDC_PASSWORD, "", 11, 42, 145, 12, PASSWORD_EDIT},
    {ControlKind::Static, -1, "Please enter your password for remote host:", 8, 8, 152, 10, STATIC_GROUP},
    {ControlKind::Static, IDC_PASSHOST, "", 9, 22, 138, 12, STATIC_GROUP},
    {ControlKind::Button, IDOK, "OK", 26, 67, 50, 14, DEFAULT_BUTTON},
    {ControlKind::Button, IDCANCEL, "Cancel", 86, 67, 50, 14, PUSH_BUTTON},
};

constexpr DialogTemplate DIALOGS[] = {
    // WS_CHILD only: no caption, no border, hidden until the program shows it.
    {IDD_XFERDLG, "XFERDLG", 0x40000000, 0, 0, 169, 118, "", 0, "", XFERDLG_CONTROLS},
    // WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT
    {IDD_PASSDLG, "PASSDLG", 0x90C800C0, 74, 78, 168, 89, "KAVRO", 8, "MS Sans Serif", PASSDLG_CONTROLS},
};

}  // namespace

extern const plat::IconResource KAVRO_ICON;

const plat::Module& KavroResources() {
  static const plat::IconResource icons[] = {KAVRO_ICON};
  static const plat::Module module{DIALOGS, icons};
  return module;
}
