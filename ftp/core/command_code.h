// The command codes: one for each row of the command table (ftp/words/table.cpp).
#pragma once

#include <cstdint>

// What the current script line asks for; only the first four characters decide.
enum CommandCode : int16_t {
  NONE = 0,  // no further command: end of script
  CONN = 1,
  USER = 2,
  PASS = 3,
  PORT = 4,
  TYPE = 5,
  RETR = 6,
  STOR = 7,
  QUIT = 8,
  EXEC = 9,
  // New words beyond the original nine; a script that uses none of them runs as before.
  PASV = 10,  // passive data connection (EPSV on IPv6)
  AUTH = 11,  // AUTH TLS: the control connection becomes TLS
  PBSZ = 12,  // PBSZ 0, as TLS needs it before PROT
  PROT = 13,  // PROT P: data connections are TLS; PROT C: clear again
  FTPS = 14,  // FTPS host: the control connection, TLS from its first byte (implicit TLS)
  // Words for the server's files and directories.
  CWD = 15,     // the session's remote directory
  MKD = 16,     // a directory and every missing parent
  DELE = 17,    // a remote file deleted
  RENAME = 18,  // RNFR, then RNTO: one command
  SITE = 19,    // a server's own command, sent as written
};
