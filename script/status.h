// The run's results in the script's [STATUS] section.
#pragma once

#include <cstdint>

struct SessionInfo;

inline constexpr char STATUS_SECTION[] = "STATUS";     // start-up reset and exit code
inline constexpr char STATUS_SECTION_CMD[] = "Status";  // per-command writes (same section)
inline constexpr char EXITCODE_KEY[] = "ExitCode";
inline constexpr char COMMANDSTATUS_KEY_FORMAT[] = "CommandStatus%d";
inline constexpr char STATUS_FAIL[] = "Fail";
inline constexpr char STATUS_SUCCESS[] = "Success";
inline constexpr char EXIT_SUCCESS_TEXT[] = "Success";
inline constexpr char EXIT_FAILURE_TEXT[] = "Failure";

// Empties ExitCode and turns every earlier command status, up to the first missing or empty
// one, into "Fail". 1; 0 when the script cannot be written (nothing was changed then).
int16_t InitializeScript(SessionInfo& info);
// Why InitializeScript returned 0, in a few words ("it is read-only").
const char* StatusWriteProblem(const SessionInfo& info);
// CommandStatus<number> = value ("Fail" or "Success").
void WriteCommandStatus(int16_t number, const char* scriptpath, const char* value);
// Every status recorded so far goes into the script now, not when the loop next waits: for a
// program about to be started, which may read the script's [STATUS] as soon as it runs.
void WriteStatusesNow();
// ExitCode = "Failure" when failed, "Success" otherwise.
void WriteExitCode(const SessionInfo& info);
