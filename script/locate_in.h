// LocateScript with the current directory given, so that fixed directories can be tried
// without creating them.
#pragma once

#include <cstdint>

struct SessionInfo;

// As LocateScript, with `directory` (a full path, as getcwd gives it) as the current directory.
int16_t LocateScriptIn(SessionInfo& info, const char* directory);
