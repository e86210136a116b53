// The argument readers: one for each kind of argument a command word takes (the command
// table's `takes` column, ftp/core/commands.h). Every sender reads its line through these, so
// the rules of one kind hold in one place: words are separated by single spaces (a doubled
// space is an empty word), and no reader passes the line's end.
//
// Names (RETR, STOR, RENAME, CWD, MKD, DELE) may be written in double quotes, so that a name
// may hold spaces: RETR "monthly report.csv" "report 2027-01.csv". Inside the quotes "" is one
// quote; a closing quote is followed by a space or the end of the line. An unquoted name is
// taken as it stands, a quote in it included. A line that names more than its word takes is
// refused as it is read (LineNamesProblem), since the names it meant cannot be known.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ftp/core/commands.h"
#include "ftp/core/session.h"

struct SessionInfo;

// A word of a line, as it is meant: a name without its quotes.
struct Word {
  char text[LINE_TEXT_CAPACITY] = {};
  size_t length = 0;
};

// What is wrong with a line's names, for the words that say so.
enum class NamesProblem {
  None,
  TooMany,       // more names than the word takes (a name with spaces not quoted, as a rule)
  Unclosed,      // a quote that is not closed
  AfterQuote,    // a closing quote followed by something other than a space
};
// The problem with the names of a line of this kind, or None (for a kind that takes no names,
// always None). A line with fewer names than it takes is refused by its sender instead.
NamesProblem LineNamesProblem(const char* line, Takes takes);

// The line's command word, cut off behind its first four characters (or fewer, for a shorter
// line), in place: "QUIT please" becomes "QUIT".
void KeepWordAlone(char* line);

constexpr uint16_t CONN_PORT = 21;   // CONN's port when its line names none
constexpr uint16_t FTPS_PORT = 990;  // FTPS's: the port of implicit TLS

// The CONN (or FTPS) line's host and port (`defaultPort` when it names none) into info.host
// and info.port: "host", "host:port", "[v6address]", "[v6address]:port" (the brackets are
// not kept). The host runs
// from the sixth character (the word and its space are skipped, whatever they are). false,
// with no host, for a bracket that is not closed, is followed by anything but ":port", or
// holds no address (a numeric one, IPv6 or dotted IPv4); ConnLineProblem then says which.
bool ReadConnLine(SessionInfo& info, uint16_t defaultPort = CONN_PORT);
const char* ConnLineProblem();

// The name after the word. false when the line has none, an empty one, or a problem above.
bool ReadOneName(const char* line, Word& name);

// The words of a RETR or STOR line: the command word, the remote name and the local name
// (RENAME: the name now, and the new one). false when the line lacks the remote or the local
// name, or has a problem above.
struct TwoNames {
  Word word;
  Word remote;
  Word local;
};
bool ReadTwoNames(const char* line, TwoNames& names);

// Everything after the first space, unchanged; nullptr for a line that is the word alone.
const char* ReadFreeText(const char* line);

// The sixth character ("TYPE I", "PROT P"): '\0' for a line shorter than six characters.
char ReadLevel(const char* line);

// A PASS line gives a password when anything follows the four letters of its word.
bool HasPassword(const char* line);

// A word copied into dest, cut to fit.
void CopyWord(char* dest, size_t capacity, const char* word, size_t length);
