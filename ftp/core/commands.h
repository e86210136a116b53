// What a command word is to the engine: the columns of the command table, and the look-ups
// into it. Its rows are in ftp/words/table.cpp, one for each word, saying what the word takes,
// what starts it, what completes it and what it is to a retry. The script reader
// (script/command.cpp) classifies lines by it, the sequencer starts steps from it, the control
// connection asks it what a reply does, and the words for a person (app/words.cpp) know the
// command words from it.
#pragma once

#include <cstdint>
#include <span>

#include "ftp/core/command_code.h"
#include "platform/win.h"

// What follows the command word. Each kind has one reader (ftp/words/args.h), which every
// sender of that kind reads its line through.
enum class Takes : int8_t {
  None,      // nothing is read: QUIT goes out as its word alone, PORT and PASV send lines of their own
  Host,      // "host", "host:port", "[v6address]", "[v6address]:port" (ReadConnLine)
  OneName,   // one name after the word (ReadOneName)
  TwoNames,  // a remote and a local name, one space apart (ReadTwoNames)
  FreeText,  // the rest of the line: sent as written (USER, AUTH, PBSZ), or read (EXEC: ReadFreeText)
  Level,     // one letter, the sixth character of the line: TYPE I, PROT P (ReadLevel)
  Password,  // the password, or nothing, which has it asked for (HasPassword)
};

// The reply codes that complete a command, each a code and a space ("220 ").
struct Completion {
  const char* code = nullptr;  // nullptr: it completes within its own step (EXEC, the end)
  const char* also = nullptr;  // a second code that completes it as well (USER: "230 ", a login without password)
  const char* ipv6 = nullptr;  // in place of `code` on an IPv6 control connection (PASV goes out as EPSV)
};

// The step that starts the command, at a tick of the step timer.
using StepStart = void (*)(HWND hwnd);
// The whole line of the completing reply has come (`line` points at it, `rest` behind it).
using ReplyLineAct = void (*)(HWND hwnd, const char* line, const char* rest);
// The completing reply has come: its effects. false when the command is not finished by it:
// it finishes later by itself, or has failed.
using CompletedAct = bool (*)(HWND hwnd);
// A reply that does not complete the command has come ("150 Opening data connection").
using InterimAct = void (*)(HWND hwnd);

struct CommandRow {
  // The spelling: a line whose first four characters are its first four, case and all; a word
  // of three letters (CWD, MKD) is followed by a space or the line's end.
  const char* word;
  CommandCode code;
  Takes takes;        // what follows the word
  StepStart start;
  Completion completes{};
  bool session = false;    // a retry replays it: the commands after it rely on what it set up
  bool opensData = false;  // it moves data over a data connection, which PORT or PASV made ready
  ReplyLineAct onReplyLine = nullptr;  // acts on its whole reply line, not on the code alone
  CompletedAct onCompleted = nullptr;  // nullptr: the completing reply finishes it
  InterimAct onInterim = nullptr;      // nullptr: replies before the completing one do nothing
};

// The words a script may write, in the order a line is tried against them.
std::span<const CommandRow> CommandWords();
// The row of the first word a line begins with (its first four characters, byte for byte), or
// nullptr when it begins with none.
const CommandRow* FindCommandWord(const char* line);
// Whether the line's arguments can be read as its word takes them: a line that names more
// than its word takes, or whose quotes do not close, is refused as it is read (the argument
// readers, ftp/words/args.h, say what is wrong with it).
bool LineFitsItsWord(const CommandRow& row, const char* line);
// The row of a code; the end of the script (NONE) has one too. nullptr for a code of no row.
const CommandRow* CommandRowOf(CommandCode code);
// The code that completes the command: the row's, or its IPv6 one on an IPv6 connection.
const char* CompletingCode(const CommandRow& row, bool ipv6);
// A second code that completes the command awaiting `expect` ("230 " for USER's "331 "), or
// nullptr when only that code does.
const char* AlsoCompletes(const char* expect);
