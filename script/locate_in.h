// LocateScript's paths with the current directory given, so that fixed directories can be
// tried without creating them; the file itself is not looked at.
#pragma once

#include <cstdint>

struct SessionInfo;

// As LocateScript, with `directory` (a full path, as getcwd gives it) as the current directory
// of a relative name, and without looking at the file.
int16_t LocateScriptIn(SessionInfo& info, const char* directory);
