// The session record and the run-wide globals, in static storage: all zero at load.
#include "ftp/core/session.h"

#include <cstring>
#include <type_traits>

#include "ftp/core/retry.h"

SessionInfo info;
int16_t firsttime;
HFILE hlogfile;  // 0 at load: "no log yet"; the log code treats <= 0 as no log
HINSTANCE hinstance;
char replytail[REPLYTAIL_LENGTH + 1];
int16_t replymidline;
HWND hdlg;
uint64_t bytecount;
int16_t cancelled;

// The record holds only plain fields, so zeroing its bytes gives the load-time state.
static_assert(std::is_trivially_copyable_v<SessionInfo>);

void ResetSession() {
  std::memset(&info, 0, sizeof info);
  firsttime = 0;
  hlogfile = 0;
  hinstance = 0;
  std::memset(replytail, 0, sizeof replytail);
  replymidline = 0;
  hdlg = 0;
  bytecount = 0;
  cancelled = 0;
  ForgetRetries();
}
