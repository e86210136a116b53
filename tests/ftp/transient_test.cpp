// The one table of failures that pass with time: what a retry may try again, and what it must
// never try to get past.
#include <gtest/gtest.h>

#include <string>

#include "ftp/core/session.h"
#include "ftp/core/transient.h"

namespace {

struct Case {
  const char* text;
  bool transient;
  int lookupError = 0;
};

TEST(Transient, EachFailureIsTransientOrPermanent) {
  const Case cases[] = {
      // Connects: refused, timed out, unreachable pass; no such name, no address, a bad host do not.
      {"ConnectToRemote() Error 10061", true},
      {"ConnectToRemote() Error 10060", true},
      {"ConnectToRemote() Error 10065", true},
      {"ConnectToRemote() Error 10051", true},
      {"ConnectToRemote() Error 8", false, WSAHOST_NOT_FOUND},
      {"ConnectToRemote() Error 8", true, WSATRY_AGAIN},
      {"ConnectToRemote() Error 7", false},
      {"ConnectToRemote() Error 10049", false},
      {"ConnectToRemote() Error 10061x", false},
      {"PASV Connect Error 10061", true},
      {"PASV Connect Error 10013", false},
      {"Server Timeout", true},
      {"Control Connection Closed", true},
      {"Receive Error", true},
      {"Send Error", true},
      // TLS: a handshake cut off passes; a check that failed never does.
      {"TLS Error: the server reset the connection during the TLS handshake", true},
      {"TLS Error: the server closed the connection during the TLS handshake", true},
      {"TLS Error: the connection failed during the TLS handshake (10053)", true},
      {"TLS Error 10054", true},
      {"TLS Error: unknown CA", false},
      {"TLS Error: name does not match", false},
      {"TLS Error: certificate fingerprint does not match", false},
      {"TLS Error: certificate has expired", false},
      {"TLS Error: TLS handshake failed (wrong version number)", false},
      {"TLS Error 11050", false},
      // Replies: every 4xx, a 530 of a busy server; other 5xx never.
      {"421 Too many connections (10) from this IP\r\n", true},
      {"220-Welcome\r\n425 Can't open data connection.\r\n", true},
      {"426 Connection closed; transfer aborted.\r\n", true},
      {"450 f: file busy\r\n", true},
      {"451 Local error in processing.\r\n", true},
      {"452 Insufficient storage.\r\n", true},
      {"530 Sorry, the maximum number of clients (5) from your host are already connected.\r\n", true},
      {"530 Too many users - try again later\r\n", true},
      {"530 This FTP server is OVERLOADED\r\n", true},
      {"530 Login incorrect.\r\n", false},
      {"530 Login incorrect.\r\n221 too many\r\n", false},  // only the refusal's own line counts
      {"550 f: No such file or directory.\r\n", false},
      {"553 Could not create file.\r\n", false},
      {"500 Unknown command.\r\n", false},
      // The program's own failures: local files, the script, a person.
      {"File Create Error", false},
      {"File Write Error", false},
      {"File Read Error", false},
      {"File Open Error", false},
      {"Invalid Command", false},
      {"GetPassword() Error", false},
      {"SendRetr() Error", false},
      {"Reply Too Long", false},
      {"PASV Reply Unreadable", false},
      {"PROT P Without AUTH TLS", false},
      {"Exec() Error", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTransient(c.text, c.lookupError), c.transient) << c.text << " (look-up " << c.lookupError << ")";
  }
}

TEST(Transient, TheFailureInShortIsTheRefusalsLine) {
  char out[32];
  EXPECT_STREQ(FailureInShort("220-Hello\r\n421 Too many connections\r\n", out, sizeof out), "421 Too many connections");
  EXPECT_STREQ(FailureInShort("Receive Error", out, sizeof out), "Receive Error");
  EXPECT_STREQ(FailureInShort("421 A very long line that does not fit\r\n", out, sizeof out),
               "421 A very long line that does ");  // cut to fit, terminator included
}

}  // namespace
