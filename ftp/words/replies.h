// What the words that read their own replies (ftp/core/exchange.h) share: the kinds of reply,
// sending a verb with a name, and failing in the server's words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ftp/core/exchange.h"
#include "platform/win.h"

// A reply before the final one (1xx): the exchange waits on.
inline bool Preliminary(const ExchangeReply& reply) { return reply.code < 200; }
// A positive completion (2xx).
inline bool Positive(const ExchangeReply& reply) { return reply.code >= 200 && reply.code < 300; }

// "VERB name" as the next exchange; its return as SendExchange's.
int16_t SendVerb(HWND hwnd, const char* verb, const char* name, ExchangeHandler handler);

// The reply's first line without its line end, cut to a length a line of words can show.
void FirstLine(const ExchangeReply& reply, char* line, size_t capacity);

// The command fails with the reply's text as its box; its words are `what` (what the server
// would not do, in plain words), a colon and the reply's first line.
void FailOnReply(HWND hwnd, const ExchangeReply& reply, const char* what);
