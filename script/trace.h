// Every trace line the program writes, in one place. A trace line is a source word, the event
// or step, a detail, and CR LF; WriteTrace writes it only when Debug is 1.
#pragma once

// Timer steps.
inline constexpr char TRACE_TIMER_CONN[] = "WM_TIMER CONN\r\n";
inline constexpr char TRACE_TIMER_USER[] = "WM_TIMER USER\r\n";
inline constexpr char TRACE_TIMER_PASS[] = "WM_TIMER PASS\r\n";
inline constexpr char TRACE_TIMER_PORT[] = "WM_TIMER PORT\r\n";
inline constexpr char TRACE_TIMER_TYPE[] = "WM_TIMER TYPE\r\n";
inline constexpr char TRACE_TIMER_RETR_START[] = "WM_TIMER RETR Start\r\n";
inline constexpr char TRACE_TIMER_RETR_END[] = "WM_TIMER RETR End\r\n";
inline constexpr char TRACE_TIMER_EXEC_NOT_IN_PROGRESS[] = "WM_TIMER EXEC info.CommandInProgress=FALSE\r\n";
inline constexpr char TRACE_TIMER_EXEC[] = "WM_TIMER EXEC\r\n";
inline constexpr char TRACE_TIMER_QUIT[] = "WM_TIMER QUIT\r\n";
inline constexpr char TRACE_TIMER_STOR_START[] = "WM_TIMER STOR Start\r\n";
// The progress clock: the server moved nothing for longer than [Settings] Timeout.
inline constexpr char TRACE_TIMER_TIMEOUT[] = "WM_TIMER Server Timeout\r\n";
inline constexpr char TRACE_TIMER_PASV[] = "WM_TIMER PASV\r\n";
inline constexpr char TRACE_TIMER_AUTH[] = "WM_TIMER AUTH\r\n";
inline constexpr char TRACE_TIMER_PBSZ[] = "WM_TIMER PBSZ\r\n";
inline constexpr char TRACE_TIMER_PROT[] = "WM_TIMER PROT\r\n";
inline constexpr char TRACE_TIMER_FTPS[] = "WM_TIMER FTPS\r\n";
inline constexpr char TRACE_TIMER_CWD[] = "WM_TIMER CWD\r\n";
inline constexpr char TRACE_TIMER_MKD[] = "WM_TIMER MKD\r\n";
inline constexpr char TRACE_TIMER_DELE[] = "WM_TIMER DELE\r\n";
inline constexpr char TRACE_TIMER_RENAME[] = "WM_TIMER RENAME\r\n";
inline constexpr char TRACE_TIMER_SITE[] = "WM_TIMER SITE\r\n";

// Retries ([Settings] Retries; a run without them never writes these): the retry's timer has
// closed the failed attempt's connections and the backoff wait begins; the wait is over and
// the replay begins.
inline constexpr char TRACE_TIMER_RETRY_WAIT[] = "WM_TIMER Retry Wait\r\n";
inline constexpr char TRACE_TIMER_RETRY_REPLAY[] = "WM_TIMER Retry Replay\r\n";

// Control socket events.
inline constexpr char TRACE_CONTROL_READ_START[] = "CONTROL FD_READ Start\r\n";
inline constexpr char TRACE_CONTROL_READ_MATCHED[] = "CONTROL FD_READ CheckFor()==TRUE\r\n";
inline constexpr char TRACE_CONTROL_READ_NOT_IN_PROGRESS[] = "CONTROL FD_READ info.CommandInProgress=FALSE\r\n";
inline constexpr char TRACE_CONTROL_WRITE_START[] = "CONTROL FD_WRITE Start\r\n";
inline constexpr char TRACE_CONTROL_WRITE_QUEUED[] = "CONTROL FD_WRITE SendQueuedCommand(&info)\r\n";
inline constexpr char TRACE_CONTROL_CONNECT_START[] = "CONTROL FD_CONNECT Start\r\n";
// The passive data connection is opened once the whole PASV/EPSV reply line has come; the TLS
// handshake of AUTH TLS starts once the whole 234 line has come; a passive data connection's
// TLS starts at the first reply to its transfer command.
inline constexpr char TRACE_CONTROL_READ_PASSIVE[] = "CONTROL FD_READ ConnectPassive()\r\n";
inline constexpr char TRACE_CONTROL_READ_TLS[] = "CONTROL FD_READ StartTls()\r\n";
inline constexpr char TRACE_CONTROL_READ_DATA_TLS[] = "CONTROL FD_READ StartDataTls()\r\n";

// A command that reads its replies itself (ftp/core/exchange.h): each line it sends, followed
// by the line's first word ("EXCHANGE Send SIZE"), and each complete reply handed to it,
// followed by the reply's code ("EXCHANGE Reply 213").
inline constexpr char TRACE_EXCHANGE_SEND[] = "EXCHANGE Send ";
inline constexpr char TRACE_EXCHANGE_REPLY[] = "EXCHANGE Reply ";

// Listen socket event.
inline constexpr char TRACE_LISTEN_ACCEPT_START[] = "LISTEN FD_ACCEPT Start\r\n";
inline constexpr char TRACE_LISTEN_ACCEPT_TLS[] = "LISTEN FD_ACCEPT StartDataTls()\r\n";

// Data socket events.
inline constexpr char TRACE_DATA_CONNECT_START[] = "DATA FD_CONNECT Start\r\n";
inline constexpr char TRACE_DATA_READ_START[] = "DATA FD_READ Start\r\n";
inline constexpr char TRACE_DATA_READ_FIRST[] = "DATA FD_READ firsttime==TRUE\r\n";
inline constexpr char TRACE_DATA_READ_NONE[] = "DATA FD_READ returnvalue==0\r\n";
inline constexpr char TRACE_DATA_READ_BYTES[] = "DATA FD_READ returnvalue!=0\r\n";
inline constexpr char TRACE_DATA_READ_ERROR[] = "DATA FD_READ returnvalue==SOCKET_ERROR\r\n";
inline constexpr char TRACE_DATA_WRITE_START[] = "DATA FD_WRITE Start\r\n";
inline constexpr char TRACE_DATA_CLOSE_START[] = "DATA FD_CLOSE Start\r\n";
// A download's TLS data connection ended without close_notify, and [Settings] TlsCloseNotify=0
// lets the size decide.
inline constexpr char TRACE_DATA_CLOSE_BARE[] = "DATA FD_CLOSE TlsCloseNotify=0\r\n";

// The upload's lines, written with one of two prefixes: "DATA FD_WRITE " when the data
// socket's write event runs the upload, "WM_TIMER STOR " when the STOR step does.
struct UploadTraces {
  const char* first;        // before the local file is opened
  const char* stor;         // before the send loop starts
  const char* pass;         // top of every pass of the send loop
  const char* blockRead;    // a block was read from the local file
  const char* endOfFile;    // end of the local file
  const char* sendFailed;   // send returned SOCKET_ERROR
  const char* wouldBlock;   // ... with WSAEWOULDBLOCK
  const char* otherError;   // ... with any other error
  const char* partialSend;  // only part of the block was sent
};

inline constexpr UploadTraces TRACE_UPLOAD_DATA_WRITE = {
    "DATA FD_WRITE firsttime==TRUE&&info.ccommand==STOR\r\n",
    "DATA FD_WRITE info.ccommand==STOR\r\n",
    "DATA FD_WRITE info.datawrite==TRUE\r\n",
    "DATA FD_WRITE returnvalue!=0\r\n",
    "DATA FD_WRITE returnvalue==0\r\n",
    "DATA FD_WRITE retvalsend==SOCKET_ERROR\r\n",
    "DATA FD_WRITE err==WSAEWOULDBLOCK\r\n",
    "DATA FD_WRITE err==All Other\r\n",
    "DATA FD_WRITE retvalsend<returnvalue\r\n",
};

inline constexpr UploadTraces TRACE_UPLOAD_STOR_STEP = {
    "WM_TIMER STOR firsttime==TRUE&&info.ccommand==STOR\r\n",
    "WM_TIMER STOR info.ccommand==STOR\r\n",
    "WM_TIMER STOR info.datawrite==TRUE\r\n",
    "WM_TIMER STOR returnvalue!=0\r\n",
    "WM_TIMER STOR returnvalue==0\r\n",
    "WM_TIMER STOR retvalsend==SOCKET_ERROR\r\n",
    "WM_TIMER STOR err==WSAEWOULDBLOCK\r\n",
    "WM_TIMER STOR err==All Other\r\n",
    "WM_TIMER STOR retvalsend<returnvalue\r\n",
};

// The lengths the catalogue gives, as checks on the texts.
static_assert(sizeof(TRACE_CONTROL_WRITE_START) - 1 == 24);
static_assert(sizeof(TRACE_LISTEN_ACCEPT_START) - 1 == 24);
static_assert(sizeof(TRACE_DATA_CONNECT_START) - 1 == 23);
static_assert(sizeof(TRACE_DATA_READ_START) - 1 == 20);
static_assert(sizeof(TRACE_DATA_READ_FIRST) - 1 == 30);
static_assert(sizeof(TRACE_DATA_READ_NONE) - 1 == 29);
static_assert(sizeof(TRACE_DATA_READ_BYTES) - 1 == 29);
static_assert(sizeof(TRACE_DATA_READ_ERROR) - 1 == 40);
static_assert(sizeof(TRACE_DATA_WRITE_START) - 1 == 21);
static_assert(sizeof(TRACE_DATA_CLOSE_START) - 1 == 21);
