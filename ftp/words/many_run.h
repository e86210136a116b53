// What MGET (ftp/words/mget.cpp) and MPUT (ftp/words/mput.cpp) share, for those two alone: the
// command under way, the file under way, the files that landed across a retry, and the helpers
// both use (ftp/words/many_files.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ftp/core/command_code.h"
#include "ftp/core/exchange.h"
#include "ftp/words/many_files.h"
#include "platform/plat.h"
#include "platform/win.h"

namespace many_run {

// The command under way.
extern ManyFilesSettings settings;
extern CommandCode datamode;  // PORT or PASV: how each data connection is opened
extern std::string remotedir;  // "" for the session's directory
extern std::string pattern;
extern std::string localdir;
extern plat::UniqueFd localfd;  // the local directory, held from the step's start
extern std::vector<std::string> names;  // the files, in name order
extern size_t at;                       // the one under way

// The file under way: its remote path and what SIZE and MDTM said of it.
extern std::string remote;
extern bool sizeknown;
extern uint64_t remotesize;
extern bool timeknown;
extern int64_t remoteseconds;
extern long remotenanoseconds;

// The files of this command that landed, which a retry's attempt passes over.
extern std::set<std::string> landed;

// The step's start: the settings, the landed files kept only for a retry of this command, and
// the data mode of the line just before it. false after the failure (no such line).
bool StartManyFiles(HWND hwnd, const char* word);
// The local directory by descriptor; not ok() (errno) when it cannot be opened.
plat::UniqueFd OpenLocalDirectory(std::string path);
// A name in the local directory that is the run's own script, log or lock is passed over with a
// line on standard error: true then.
bool PassOverOwnFile(const char* word, const std::string& name);
// The next exchange ("VERB name"); the command fails with its word's box when it cannot be sent.
void Exchange(HWND hwnd, const std::string& line, ExchangeHandler handler);
void Verb(HWND hwnd, const char* verb, const std::string& name, ExchangeHandler handler);
// The file's own data connection, of the kind the PORT or PASV line before the command asked
// for (PASV or EPSV, or the PORT line again with a new listener); once the server has taken it,
// `sendLine` sends the file's RETR or STOR. The command fails when it cannot be opened.
void OpenFileData(HWND hwnd, void (*sendLine)(HWND hwnd));
// "3 of 12: orders-0107.csv", for the dialog and for words.
std::string Position();
// The command fails in the server's words (`what` the file under way), naming the file.
void FailOnFile(HWND hwnd, const ExchangeReply& reply, const char* what);

}  // namespace many_run
