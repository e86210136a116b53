// A listing read over a data connection into memory, for a command that reads it itself
// (MGET takes the names to fetch from it): the transfer kind TRANSFER_LISTING.
#pragma once

#include <cstddef>
#include <string>

#include "platform/win.h"

// The most a listing may hold; a longer one fails the command ("Listing Too Long"), so a
// server that sends without end cannot fill the memory.
constexpr size_t LISTING_LIMIT = 64 * 1024 * 1024;

// What the command does once the listing's data connection has closed cleanly.
using ListingArrived = void (*)(HWND hwnd);

// A listing starts: nothing of an earlier one is kept, the data events of the next data
// connection go into it, and `arrived` is called at its clean end.
void BeginListing(ListingArrived arrived);
// The read event of the listing's data connection.
void ReceiveListingBlock(HWND hwnd);
// The data connection has closed with every queued byte read; error: 0 for an orderly close.
// A reset (or a TLS stream cut short) fails the command: a listing cut short would hide files.
void ListingClosed(HWND hwnd, int error);
// Whether the listing has ended cleanly, and what it holds.
bool ListingComplete();
const std::string& ListingText();
