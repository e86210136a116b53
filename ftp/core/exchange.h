// Commands made of several exchanges with the server: a command that is more than one line and
// one completing code sends lines of its own and reads their replies itself.
//
// Most commands send one line and wait for one completing code through the reply checker,
// whose error rule ends the run at any 4xx or 5xx line. A command that needs more - MKD one
// level at a time, RENAME's RNFR and RNTO, SIZE before a RETR or after a STOR - runs
// exchanges: each sends one line and hands every complete reply to a handler of the command,
// with its code as a number and its whole text. While an exchange is open the reply checker
// does not see the replies, so its error rule does not judge them: a 550 to SIZE is an answer
// that the handler reads, and the handler fails the command when that is what it means.
//
//   void MkdReply(HWND hwnd, const ExchangeReply& reply) {
//     if (reply.code < 200) return;                           // 1xx: the exchange stays open
//     if (reply.code == 257) return CommandDone(hwnd);        // "Success", the next command
//     if (SendExchange(hwnd, "CWD a", CwdReply) != 0) CommandFailed(hwnd, "SendMkd() Error");
//   }
//   void StartMkd(HWND hwnd) {                                // the command table's step
//     StartCommand(hwnd, "Sending Command MKD");
//     if (SendExchange(hwnd, "MKD a", MkdReply) != 0) EngineFailAndCancel(hwnd, "SendMkd() Error");
//   }
//
// The rules the commands rely on:
//  1. SendExchange sends one line with CR LF appended, held back and sent at the next write
//     event when the socket would block, as every command line is. Each complete reply - the
//     final "ddd " line after any "ddd-" continuation lines, the continuation lines' text
//     included, however the server split it across reads - goes to the handler. A
//     preliminary 1xx reply is handed over too.
//  2. The exchange stays open until the handler sends the next one (SendExchange), ends the
//     exchanges for the command's main line (EndExchanges), completes the command
//     (CommandDone) or fails it (CommandFailed, or any failure of the engine's). A handler
//     that returns having done none of these waits for the next reply (as after a 1xx).
//  3. The command is in progress all along: every byte still goes to the log; Timeout,
//     MinRate, "Reply Too Long", a lost control connection, Cancel and signals end it as they
//     end any command. A complete reply of 200 or more is progress, as a completed command is.
//  4. Before its main line a command may run exchanges, then call EndExchanges and send its
//     main line through the standard path: its sender, the reply checker's completing code and
//     error rule, the command table's hooks (RETR and STOR with their data connection and
//     "226 ", the announced size, the honest upload end, the 150's size for the percentage).
//  5. After its main line: a step that calls AfterMainLine(after) has `after` called at the
//     moment its main line would count, in place of "Success" (STOR: its "226 " and the clean
//     end of its data connection; RETR: its "226 " and the download whole and in place).
//     `after` runs exchanges, and the last of them ends with CommandDone or CommandFailed.
//  6. "Success" is written only by CommandDone, at the very end; a failure at any point leaves
//     the command "Fail". What a command set up here is forgotten when the next step starts.
//  7. Bytes that follow a complete reply in the same read came before the server had the next
//     line (a server repeating itself): they answer nothing and are dropped, as the reply
//     checker drops what follows a completing reply. An exchange that follows the reply
//     checker's reading takes the reply stream over where it stands: the rest of a line begun
//     in an earlier read is not taken for a reply of its own.
//  8. A command that leaves something on the server until it counts (an upload's hidden file)
//     names the line that takes it back (SetUndo): when the run ends with it still set - a
//     failure, Cancel, a signal - that line is sent on the way out and its reply awaited for at
//     most UNDO_WAIT_MS (a second Cancel or signal ends the wait at once), after a reply still
//     owed to the command has come. The command's report says how it went.
//
// With Debug=1 every line sent here writes "EXCHANGE Send WORD" (the line's first word, never
// its argument) and every reply handed over "EXCHANGE Reply NNN" into the log.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win.h"

// A complete reply to an exchange.
struct ExchangeReply {
  int code;          // its three digits as a number, 100 to 599
  const char* text;  // every line of it as received, each with its line end; terminated
  size_t length;     // of text
};

// What a command does with each complete reply to its open exchange.
using ExchangeHandler = void (*)(HWND hwnd, const ExchangeReply& reply);
// What a command does once its main line would count (AfterMainLine).
using MainLineDone = void (*)(HWND hwnd);

// The longest reply an exchange takes, continuation lines included; a longer one fails the
// command with "Reply Too Long".
constexpr size_t EXCHANGE_REPLY_CAPACITY = 64 * 1024;
// How long the run's way out waits for the reply to an undo line (and for a reply still owed
// before it), in milliseconds of the pump's clock; at most the Timeout when that is shorter.
constexpr int UNDO_WAIT_MS = 5000;
constexpr int16_t EXCHANGE_LINE_TOO_LONG = -3;

// Sends `line` (without CR LF; at most SEND_LINE_CAPACITY - 3 characters) as the current
// command's next exchange, its replies to `handler`. 0 when the line was sent or held back;
// -1 on another socket error (nothing is open then: the caller fails the command with its
// box); EXCHANGE_LINE_TOO_LONG for a line too long to send (nothing is sent).
int16_t SendExchange(HWND hwnd, const char* line, ExchangeHandler handler);
// The exchanges are over and the command's main line follows: the reply checker reads the
// replies again, from the start of a line. The caller then sends its main line as its sender
// always has.
void EndExchanges();
// Before the main line: `after` is called when the main line would count (rule 5).
void AfterMainLine(MainLineDone after);
// The command is done: no exchange is left open, "Success" is written and the next command
// read. A sequel named by AfterMainLine is forgotten.
void CommandDone(HWND hwnd);
// The command has failed: no exchange is left open, then fail and cancel with `box` (the
// reply's text when the reply says why, so that the words of app/words.cpp find its code).
void CommandFailed(HWND hwnd, const char* box);
// Whether an exchange is open: the control connection's replies go to its handler.
bool ExchangeOpen();

// ---- Undo ---------------------------------------------------------------------------------

// How an undo went: `code` is its reply's (0: no reply came in time; -1: it could not be
// sent, since the control connection was gone); `text` the reply ("" for none).
using UndoReport = void (*)(int code, const char* text);
// What takes back what the current command left on the server (a line, as for SendExchange),
// and who hears how it went. Replaces an earlier one.
void SetUndo(const char* line, UndoReport report);
// Nothing is left on the server to take back (the command has put it where it belongs).
void ClearUndo();

// ---- For the engine's core ----------------------------------------------------------------

// A step starts: nothing is left of the last command's exchanges, its main line's sequel or
// its undo (the sequencer, before every step).
void ResetExchanges();
// Control bytes for the open exchange (ControlRead, once they are in the log).
void ExchangeReceived(HWND hwnd, const char* bytes, int count);
// FinishCommand: when a command's main line would count and AfterMainLine named what
// follows, that is called instead; true then.
bool RunAfterMainLine(HWND hwnd);
// Whether an AfterMainLine is waiting for the main line (RETR's reply does not read the next
// command early then).
bool AfterMainLinePending();
// The cancel road, before the dialog goes (app/): a pending undo is sent and its reply awaited
// (rule 8). Returns at once when there is none.
void RunUndo(HWND hwnd);
// The undo's wait is under way; a further cancel command only cuts it short.
bool UndoUnderWay();
void CutUndoShort();
