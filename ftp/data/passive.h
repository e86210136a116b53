// The passive data connection: the port of the server's PASV (EPSV on IPv6) reply, and the
// connect to it.
#pragma once

#include <cstdint>

#include "platform/win.h"

// PASV's whole reply line has come: connects to the port it names, on the control
// connection's peer (whatever address the reply names), and completes the command; or fails
// the run with a box saying why. Under PROT P the connection's TLS waits for the transfer.
void ConnectPassive(HWND hwnd, const char* line, const char* rest);
// The connect of ConnectPassive to the port that a whole 227 (229 on IPv6) line names, without
// completing a command: for a command that opens its data connections itself (MGET). false
// once it has failed and cancelled the run.
bool OpenPassiveData(HWND hwnd, const char* line);

// The port of a "227 " text: the last two of six comma-separated numbers (the four before them
// are an address, which is not used). false when there are no six numbers of 0 to 255.
bool ParsePasvPort(const char* text, uint16_t* port);
// The port of a "229 " text: "(|||port|)", any one character in place of "|". false when it is
// not there or not a port of 1 to 65535.
bool ParseEpsvPort(const char* text, uint16_t* port);
