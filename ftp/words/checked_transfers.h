// Transfers checked and uploads that appear whole: [Settings] Verify=1 compares the server's
// SIZE with the bytes moved (asked before a RETR, after a STOR), UploadTemp=1 uploads under a
// hidden name beside the target and renames it over the target only once the upload is done.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win.h"

struct ExchangeReply;
struct SessionInfo;

// The settings, read at each RETR and STOR step.
struct TransferChecks {
  bool verify = false;      // Verify=1
  bool uploadTemp = false;  // UploadTemp=1
};
TransferChecks ReadTransferChecks();

// RETR with Verify: reads the line as SendRetr does, then asks "SIZE remote"; its 213 sends the
// RETR line and keeps the size for the download's end (checkedsize), anything else fails the
// command. 0, or what SendRetr returns for a line that cannot be sent.
int16_t AskSizeThenRetr(HWND hwnd, SessionInfo& info);
// The reply to a RETR's SIZE, for Verify: its size is kept for the download's end, or the
// command fails (false) for a reply that gives none.
bool TakeCheckedSize(HWND hwnd, const ExchangeReply& reply, const char* name);

// STOR with Verify or UploadTemp: reads the line as SendStor does and sends "STOR name", or
// under UploadTemp "STOR dir/.name.kavro-part"; once the upload counts (its 226 and the clean
// end of its data), SIZE of what was stored must equal the bytes sent, and the hidden file is
// renamed over the name (after DELE of the name, for a server that renames over no file).
// Until then the hidden file is taken back (DELE) when the run ends. Returns as SendStor.
int16_t SendCheckedStor(HWND hwnd, SessionInfo& info, const TransferChecks& checks);

// The hidden name an upload of `name` goes to first: ".NAME.kavro-part" in NAME's directory
// ("in/a.csv" -> "in/.a.csv.kavro-part"). false when it does not fit.
bool HiddenUploadName(const char* name, char* hidden, size_t capacity);
