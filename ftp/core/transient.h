// Which failures pass with time: the one place that tells a transient failure (a server that
// restarts, "421 Too many connections", a data connection a middlebox reset), after which a
// run with [Settings] Retries may start again, from a permanent one (a refused login, a
// certificate that does not pass, a local file that cannot be written, a script error), which
// no wait mends and no retry may try to get past.
#pragma once

// `text` is what the failure's box would show: the program's own text ("Receive Error",
// "ConnectToRemote() Error 10061") or the server's reply as received. `lookupError` is the
// socket layer's error of the last CONN's name look-up (0 when it found the name), which tells
// a name server that failed for now from a name that does not exist: both show as error 8.
bool IsTransient(const char* text, int lookupError);

// The server's reply line that the failure is ("421 Too many connections."), without its CR LF,
// or the text itself when it holds none; for the status line of a wait.
const char* FailureInShort(const char* text, char* out, int capacity);
