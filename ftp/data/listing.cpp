// A listing read over a data connection into memory, for MGET.
#include "ftp/data/listing.h"

#include "ftp/core/engine.h"
#include "ftp/core/failure.h"
#include "ftp/core/progress.h"
#include "ftp/core/report.h"
#include "ftp/core/session.h"
#include "ftp/data/progress_text.h"
#include "resources/ids.h"
#include "script/log.h"
#include "script/trace.h"

namespace {

constexpr int BLOCK_SIZE = 512;

std::string text;
bool complete = false;
ListingArrived whenarrived = nullptr;

}  // namespace

void BeginListing(ListingArrived arrived) {
  text.clear();
  complete = false;
  whenarrived = arrived;
  firsttime = 1;
  bytecount = 0;
  transferkind = TRANSFER_LISTING;
  info.datainprogress = 1;
}

void ReceiveListingBlock(HWND hwnd) {
  char block[BLOCK_SIZE];
  int n = recv(info.datasock, block, sizeof block, 0);
  if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return;
  if (n == SOCKET_ERROR) {
    // The close event that follows says the same; the first of them fails the command.
    if (cancelcoming == 0) {
      NoteWhy("the listing's data connection failed part-way, so the listing is not whole");
      EngineFailAndCancel(hwnd, "Receive Error");
    }
    return;
  }
  if (n == 0) return;
  firsttime = 0;
  NoteBlockProgress();
  bytecount += static_cast<uint64_t>(n);
  if (text.size() + static_cast<size_t>(n) > LISTING_LIMIT) {
    NoteWhy("the server's listing is longer than %zu MiB", LISTING_LIMIT / (1024 * 1024));
    EngineFailAndCancel(hwnd, "Listing Too Long");
    return;
  }
  text.append(block, static_cast<size_t>(n));
  ShowBytes(hwnd, "Bytes Received: %llu");
}

void ListingClosed(HWND hwnd, int error) {
  info.datainprogress = 0;
  if (cancelcoming != 0) return;
  if (error != 0) {
    NoteWhy("the server reset the listing's data connection after %llu bytes, so the listing is not whole",
            static_cast<unsigned long long>(bytecount));
    EngineFailAndCancel(hwnd, "Receive Error");
    return;
  }
  complete = true;
  if (whenarrived != nullptr) whenarrived(hwnd);
}

bool ListingComplete() { return complete; }

const std::string& ListingText() { return text; }
