// Turns the command-line text into the full paths of the script and of its log.
#pragma once

#include <cstdint>

struct SessionInfo;

// 1 when info.scriptpath and info.logpath hold full paths, 0 when the script cannot be located
// (empty command line, unreadable current directory, a path that does not fit).
int16_t LocateScript(SessionInfo& info);
