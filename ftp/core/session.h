// The session record: all state of a run, in static storage. One global record `info` and the
// run-wide globals beside it; event handlers use them directly, operations take a reference.
#pragma once

#include <cstdint>

#include "ftp/core/command_code.h"
#include "platform/win.h"
#include "platform/net/winsock.h"
#include "platform/net/winsock_ext.h"

// Capacities, terminator included. Paths are sized for Linux; the texts built from a script
// line are sized so that the longest line (255 characters) fits whole.
constexpr int PATH_CAPACITY = 4352;      // a 4096-byte directory path, "/", a 255-byte name
constexpr int COMMAND_CAPACITY = 258;    // 255 characters, CR LF, terminator
constexpr int LINE_TEXT_CAPACITY = 256;  // any part of one script line
// A password fills a PASS line at most: "PASS ", the password, CR LF, terminator.
constexpr int PASSWORD_CAPACITY = COMMAND_CAPACITY - 7;
constexpr int PASSWORD_PROMPT_LIMIT = 32;  // the prompt keeps at most 31 characters
constexpr int WINSOCKDESC_CAPACITY = 257;
constexpr int ADDRESS_CAPACITY = 128;
constexpr int PROGRESS_CAPACITY = 48;  // "Bytes Received: " and a 64-bit count
constexpr int REPLYTAIL_LENGTH = 12;
constexpr int REPLYTEXT_CAPACITY = 1024;  // a PASV or AUTH reply, continuation lines included
// Any line the engine sends, CR LF and terminator included: a word, a name of a whole script
// line, and what the engine adds to it (the hidden name of an upload under a temporary name).
constexpr int SEND_LINE_CAPACITY = 528;

struct SessionInfo {
  /* Sockets */
  SOCKET listensock;   // listener for the server's data connection; PORT step, closed at accept
  SOCKET controlsock;  // the control connection; CONN step
  SOCKET datasock;     // the accepted data connection of the current transfer

  /* Password */
  char password[PASSWORD_CAPACITY];  // typed into the prompt (at most 31 characters), or found by
                                     // [Settings] PasswordFile or Netrc; never logged
  char login[LINE_TEXT_CAPACITY];    // the name of the last USER line since CONN or FTPS, which
                                     // chooses the netrc's entry; USER step

  /* Sockets layer */
  char winsockdesc[WINSOCKDESC_CAPACITY];  // description reported by WSAStartup

  /* Script and log */
  char scriptpath[PATH_CAPACITY];  // command-line text, then the full path of the script
  char logpath[PATH_CAPACITY];     // full path of the log file

  /* Transfer */
  char localfile[LINE_TEXT_CAPACITY];     // local name: third word of the RETR or STOR line
  char localaddr[ADDRESS_CAPACITY];       // this machine's address, dotted; set by PORT
  char portcommand[ADDRESS_CAPACITY];     // the PORT line sent, CR LF included
  char progress[PROGRESS_CAPACITY];       // "Bytes Sent: %llu" or "Bytes Received: %llu"

  /* Current command */
  uint16_t port;                  // control port from the CONN line, 21 by default
  int16_t commandnumber;          // N of FTPCommand<N> and of CommandStatus<N>
  uint64_t filesize;              // expected size of the current transfer in bytes; 0: unknown
  char host[LINE_TEXT_CAPACITY];  // remote host as written in the CONN line
  sockaddr_in remoteaddr;         // address of the server's control port
  char expect[5];                 // reply code and space that completes the command, e.g. "220 "
  char command[COMMAND_CAPACITY];  // the current script line, or "NONE" at the end
  CommandCode ccommand;           // code of the current command

  /* Run state */
  int16_t scriptdone;         // the end of the script has been reached
  int16_t failed;             // something failed: the exit code becomes "Failure"
  int16_t datainprogress;     // a RETR download is under way
  int16_t CommandInProgress;  // a command awaits its reply, or the run is ending
  int16_t storsent;           // the STOR line has been sent; cleared when the upload ends
  int16_t datawrite;          // the data connection can take data
  int16_t debug;              // [Settings] Debug; trace lines only when exactly 1

  /* Control connection */
  char queued[SEND_LINE_CAPACITY];  // a line held back because sending would block; "" if none

  /* Transfer */
  HFILE hlocalfile;  // the local file being written (RETR) or read (STOR)

  /* Network extensions: PASV, IPv6, TLS (new command words only) */
  ext_sockaddr controlpeer;     // the control connection's peer, either family; CONN step
  int16_t controlfamily;        // AF_INET or AF_INET6 of the control connection; CONN step
  int16_t tlscontrol;           // AUTH TLS completed: the control connection is TLS
  int16_t tlsimplicit;          // FTPS: the control connection has been TLS from its first byte
  int16_t tlsdata;              // PROT P in force: every data connection is TLS; PROT C clears it
  int16_t datatlspending;       // a passive data connection starts TLS at its transfer's first reply
  int16_t replyseen;            // PASV or AUTH: the expected code has come, its line not yet whole
  char replytext[REPLYTEXT_CAPACITY];  // PASV or AUTH: the reply text received so far
};

extern SessionInfo info;
extern int16_t firsttime;     // the next data event is the first of a transfer
extern HFILE hlogfile;        // the log file
extern HINSTANCE hinstance;   // the program's instance, for its resources
extern char replytail[REPLYTAIL_LENGTH + 1];  // reply text carried into the next check
// 1 when the first character of the next check's text does not begin a line: it does not
// follow a line feed and is not the first byte the connection received. 0 at load.
extern int16_t replymidline;
extern HWND hdlg;             // the transfer dialog; 0 when there is none
extern uint64_t bytecount;    // bytes moved so far in the current transfer
extern int16_t cancelled;     // the cancel command has been handled

// Puts every variable above back to its load-time zero, as a new process has it (for tests
// that run the program more than once in one process).
void ResetSession();
