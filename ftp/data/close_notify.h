// A download whose data connection ends without the server's TLS close_notify: a TCP close
// alone, as IIS ends its data connections. Nobody can tell such an end from one cut short, so
// by default the download fails. With [Settings] TlsCloseNotify=0 it counts when it reached
// exactly a size known before its end - the one its 150 reply announced ("(262144 bytes)"), or
// SIZE's answer when [Settings] Verify=1 asks for one - and fails all the same without one.
#pragma once

#include <cstdint>

#include "platform/net/winsock.h"

// The RETR step: TlsCloseNotify for this download, and no size known yet but the reply's.
void BeginCloseNotifyRule();

// SIZE's answer for this download (Verify=1), which the rule takes beside the 150's size.
void KnowDownloadSize(uint64_t size);

// What the end of a download's stream with `error` is to the rule.
enum class BareEnd {
  No,        // an end of another kind (a reset, a TLS failure, none at all)
  Accepted,  // no close_notify, and TlsCloseNotify=0: the size decides (BareEndWhole)
  Refused,   // no close_notify, and the default: it fails; its words are noted
};
BareEnd TakeBareEnd(SOCKET s, int error);

// An Accepted end, once its reply has come: true when `received` is exactly every size known
// for the download, and one is known; otherwise false, with its words noted.
bool BareEndWhole(uint64_t received);
