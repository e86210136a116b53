// Turns the command-line text into the full paths of the script and of its log.
#pragma once

#include <cstdint>

struct SessionInfo;

// 1 when info.scriptpath and info.logpath hold full paths of a script that can be run: the name
// is absolute or taken from the current directory, and the log goes beside the script. 0 when
// not (empty command line, unreadable current directory, a path that does not fit, no such
// file, not a regular file, unreadable, saved as UTF-16); info.scriptpath then holds the
// command-line text and nothing has been created or changed.
int16_t LocateScript(SessionInfo& info);

// Why the last LocateScript returned 0, in words for a person ("" after a success).
const char* LocateProblem();
