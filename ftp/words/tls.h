// The TLS words: FTPS connects with TLS from the first byte (implicit TLS), AUTH TLS makes
// the control connection TLS, PBSZ 0 goes before PROT, PROT P makes every data connection TLS
// (PROT C clear again). TLS on the data connections is ftp/data/data_tls.h's.
#pragma once

#include <cstdint>

#include "platform/win.h"

struct SessionInfo;

// FTPS host[:port]: connects as CONN does (port 990 when the line names none), then makes the
// control connection TLS at once, before the greeting, with every check of AUTH TLS; the
// greeting comes over TLS and completes it. A failed check ends the run here, before USER.
void StartFtps(HWND hwnd);
void StartAuth(HWND hwnd);
void StartPbsz(HWND hwnd);
void StartProt(HWND hwnd);
// The whole 234 line of AUTH TLS has come (`rest`: what came behind it): the TLS handshake,
// and the check of the server's certificate; then the command completes, or the run fails
// with a box that says why.
void StartControlTls(HWND hwnd, const char* line, const char* rest);
// PROT's reply has come: data connections are TLS from now on, or clear again.
bool ProtCompleted(HWND hwnd);

// The line as written ("AUTH TLS", "PBSZ 0"). AUTH_ALREADY_PROTECTED, and nothing sent, after
// FTPS: its control connection is TLS already.
constexpr int16_t AUTH_ALREADY_PROTECTED = -2;
int16_t SendAuth(HWND hwnd, SessionInfo& info);
int16_t SendPbsz(HWND hwnd, SessionInfo& info);
constexpr int16_t PROT_NOT_P_OR_C = -2;
constexpr int16_t PROT_P_WITHOUT_TLS = -3;
// "PROT P" or "PROT C" as written; PROT_NOT_P_OR_C for another level, PROT_P_WITHOUT_TLS for
// PROT P on a control connection that is not TLS (nothing is sent for either).
int16_t SendProt(HWND hwnd, SessionInfo& info);
