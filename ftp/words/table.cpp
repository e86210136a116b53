// The command table: one row for each command word (the columns are in ftp/core/commands.h).
// A new word is a code (ftp/core/command_code.h), a row here, and its step and sender in the
// file of its family under ftp/words/.
#include "ftp/core/commands.h"

#include <cstring>
#include <string_view>

#include "ftp/data/passive.h"
#include "ftp/words/args.h"
#include "ftp/words/data_mode.h"
#include "ftp/words/end.h"
#include "ftp/words/local.h"
#include "ftp/words/make_dirs.h"
#include "ftp/words/remote_files.h"
#include "ftp/words/session_words.h"
#include "ftp/words/tls.h"
#include "ftp/words/transfers.h"

namespace {

// Tried in this order; the first that matches decides.
constexpr CommandRow COMMANDS[] = {
    {.word = "CONN", .code = CONN, .takes = Takes::Host, .start = StartConn, .completes = {"220 "}, .session = true},
    {.word = "USER", .code = USER, .takes = Takes::FreeText, .start = StartUser,
     .completes = {.code = "331 ", .also = "230 "}, .session = true, .onCompleted = UserCompleted},
    {.word = "PASS", .code = PASS, .takes = Takes::Password, .start = StartPass, .completes = {"230 "},
     .session = true},
    {.word = "PORT", .code = PORT, .takes = Takes::None, .start = StartPort, .completes = {"200 "}},
    {.word = "TYPE", .code = TYPE, .takes = Takes::Level, .start = StartType, .completes = {"200 "}, .session = true},
    {.word = "RETR", .code = RETR, .takes = Takes::TwoNames, .start = StartRetr, .completes = {"226 "},
     .opensData = true, .onCompleted = RetrCompleted, .onInterim = RetrInterim},
    {.word = "STOR", .code = STOR, .takes = Takes::TwoNames, .start = StartStor, .completes = {"226 "},
     .opensData = true, .onCompleted = StorCompleted, .onInterim = StorInterim},
    {.word = "QUIT", .code = QUIT, .takes = Takes::None, .start = StartQuit, .completes = {"221 "},
     .onCompleted = QuitCompleted},
    {.word = "EXEC", .code = EXEC, .takes = Takes::FreeText, .start = StartExec, .completes = {}},
    {.word = "PASV", .code = PASV, .takes = Takes::None, .start = StartPasv,
     .completes = {.code = "227 ", .ipv6 = "229 "}, .onReplyLine = ConnectPassive},
    {.word = "AUTH", .code = AUTH, .takes = Takes::FreeText, .start = StartAuth, .completes = {"234 "}, .session = true,
     .onReplyLine = StartControlTls},
    {.word = "PBSZ", .code = PBSZ, .takes = Takes::FreeText, .start = StartPbsz, .completes = {"200 "},
     .session = true},
    {.word = "PROT", .code = PROT, .takes = Takes::Level, .start = StartProt, .completes = {"200 "}, .session = true,
     .onCompleted = ProtCompleted},
    {.word = "FTPS", .code = FTPS, .takes = Takes::Host, .start = StartFtps, .completes = {"220 "}, .session = true},
    // Words that read their replies themselves (ftp/core/exchange.h): `completes` names the
    // code that usually completes them, and their handlers decide.
    {.word = "CWD", .code = CWD, .takes = Takes::OneName, .start = StartCwd, .completes = {"250 "}, .session = true},
    {.word = "MKD", .code = MKD, .takes = Takes::OneName, .start = StartMkd, .completes = {"257 "}},
    {.word = "DELE", .code = DELE, .takes = Takes::OneName, .start = StartDele, .completes = {"250 "}},
    {.word = "RENAME", .code = RENAME, .takes = Takes::TwoNames, .start = StartRename, .completes = {"250 "}},
    {.word = "SITE", .code = SITE, .takes = Takes::FreeText, .start = StartSite, .completes = {"200 "}},
};

// The end of the script: no line names it, and it completes within its step.
constexpr CommandRow END_OF_SCRIPT = {.word = "NONE", .code = NONE, .takes = Takes::None, .start = EndOfScript};

// Every word has three letters or more, and every code has one row.
constexpr bool TableIsWhole() {
  for (const CommandRow& row : COMMANDS) {
    if (std::string_view(row.word).size() < 3 || row.code == NONE || row.start == nullptr) return false;
    int rows = 0;
    for (const CommandRow& other : COMMANDS) rows += other.code == row.code ? 1 : 0;
    if (rows != 1) return false;
  }
  return true;
}
static_assert(TableIsWhole(), "one row of a word of three letters or more for each code");

// A line is the word when its first four characters are the word's first four; a word of
// three letters ends the line or is followed by its space ("MKD in", not "MKDIR in").
bool LineIsWord(const char* line, const char* word) {
  if (std::strlen(word) == 3) return std::strncmp(line, word, 3) == 0 && (line[3] == ' ' || line[3] == '\0');
  return std::strncmp(line, word, 4) == 0;
}

}  // namespace

std::span<const CommandRow> CommandWords() { return COMMANDS; }

const CommandRow* FindCommandWord(const char* line) {
  // Byte by byte and with case: 'conn host' is no command word. strncmp stops at the end of a
  // shorter line, which then matches nothing.
  for (const CommandRow& row : COMMANDS) {
    if (LineIsWord(line, row.word)) return &row;
  }
  return nullptr;
}

bool LineFitsItsWord(const CommandRow& row, const char* line) {
  return LineNamesProblem(line, row.takes) == NamesProblem::None;
}

const CommandRow* CommandRowOf(CommandCode code) {
  if (code == NONE) return &END_OF_SCRIPT;
  for (const CommandRow& row : COMMANDS) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

const char* CompletingCode(const CommandRow& row, bool ipv6) {
  return ipv6 && row.completes.ipv6 != nullptr ? row.completes.ipv6 : row.completes.code;
}

const char* AlsoCompletes(const char* expect) {
  for (const CommandRow& row : COMMANDS) {
    if (row.completes.also != nullptr && std::memcmp(row.completes.code, expect, 4) == 0) return row.completes.also;
  }
  return nullptr;
}
