// The script's command words and the command reader.
#pragma once

#include <cstdint>

// What the current script line asks for; only the first four characters decide.
enum CommandCode : int16_t {
  NONE = 0,  // no further command: end of script
  CONN = 1,
  USER = 2,
  PASS = 3,
  PORT = 4,
  TYPE = 5,
  RETR = 6,
  STOR = 7,
  QUIT = 8,
  EXEC = 9,
  // New words beyond the original nine; a script that uses none of them runs as before.
  PASV = 10,  // passive data connection (EPSV on IPv6)
  AUTH = 11,  // AUTH TLS: the control connection becomes TLS
  PBSZ = 12,  // PBSZ 0, as TLS needs it before PROT
  PROT = 13,  // PROT P: data connections are TLS; PROT C: clear again
};

struct SessionInfo;

// Reads FTPCommand<info.commandnumber> into info.command and classifies it into info.ccommand.
// 0: read, or end of script (ccommand NONE, command "NONE"); -1: not a command word, ccommand
// unchanged.
int16_t GetCommand(SessionInfo& info);
// The -1 of the last GetCommand came from a line longer than 255 characters, not a bad word.
bool CommandLineTooLong();

// At the end of the script: the box text when the numbering stopped short of commands the
// script names - "No Commands" without FTPCommand1, "Missing FTPCommandN" at a gap behind which
// higher numbers exist - or nullptr when the script really ended (or the line there was read
// and refused, which was reported then).
const char* ScriptStopsShort(const SessionInfo& info);
