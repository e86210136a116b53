// A download's end without TLS close_notify, and [Settings] TlsCloseNotify=0 (see close_notify.h).
#include "ftp/data/close_notify.h"

#include "ftp/core/engine.h"
#include "ftp/core/report.h"
#include "ftp/core/session.h"
#include "platform/net/winsock_ext.h"

namespace {

bool sizedecides;       // TlsCloseNotify=0 for the current download
uint64_t verifiedsize;  // SIZE's answer for it (Verify=1); 0: none

// "0", alone or before a remark: the rule is asked off. Any other value (a value that is no
// number among them) keeps the default, which refuses such an end.
bool AskedOff() {
  char text[32];
  GetPrivateProfileString("Settings", "TlsCloseNotify", "", text, sizeof text, info.scriptpath);
  const char* p = text;
  if (*p != '0') return false;
  while (*p == '0') ++p;
  return *p == '\0' || *p == ' ' || *p == '\t';
}

}  // namespace

void BeginCloseNotifyRule() {
  sizedecides = AskedOff();
  verifiedsize = 0;
}

void KnowDownloadSize(uint64_t size) { verifiedsize = size; }

BareEnd TakeBareEnd(SOCKET s, int error) {
  if (error != WSAECONNABORTED || ExtTlsEndedWithoutCloseNotify(s) == FALSE) return BareEnd::No;
  if (sizedecides) return BareEnd::Accepted;
  NoteWhy("the server ended the data connection without TLS close_notify, so the download cannot be told from one "
          "cut short; %s is left as it was ([Settings] TlsCloseNotify=0 accepts such an end when the download "
          "reaches exactly the size announced before it)",
          info.localfile);
  return BareEnd::Refused;
}

bool BareEndWhole(uint64_t received) {
  // The sizes known before the end: the 150's announcement, and SIZE's answer. Each one that
  // is known must be met.
  const uint64_t sizes[] = {announcedsize, verifiedsize};
  uint64_t known = 0;
  for (uint64_t size : sizes) {
    if (size == 0) continue;
    if (received != size) {
      NoteWhy("the server ended the data connection without TLS close_notify after %llu bytes, and %llu were "
              "announced, so the file is not whole; %s is left as it was",
              static_cast<unsigned long long>(received), static_cast<unsigned long long>(size), info.localfile);
      return false;
    }
    known = size;
  }
  if (known != 0) return true;
  NoteWhy("the server ended the data connection without TLS close_notify and announced no size, so the download "
          "cannot be told from one cut short ([Settings] TlsCloseNotify=0 needs a known size); %s is left as it was",
          info.localfile);
  return false;
}
