// The upload: its local file sent block by block while the data socket takes data, and the
// end of its data connection, which decides it.
#pragma once

#include "platform/win.h"
#include "script/trace.h"

// The next upload reads this descriptor (a regular file opened for reading, by its directory's
// descriptor: MPUT) in place of opening info.localfile, which then only names it in words.
// The upload owns it from then on; ForgetUploadDescriptor closes one not yet used.
void UploadFromDescriptor(int fd);
void ForgetUploadDescriptor();
// The upload's start and its send loop; the STOR step and the data socket's write event run
// them, with their own trace prefixes.
void StartUpload(HWND hwnd, bool fromStorStep);
// Whether the local file can be sent: checked before the STOR line goes out, since that line
// makes the server create or empty its file. On false, errno (or the words noted) say why.
bool UploadSourceUsable(const char* path);
void SendFileBlocks(HWND hwnd, const UploadTraces& traces);
// Ends the upload's output once nothing is owed to the kernel: the end of stream. Called again
// at each write event while uploaddraining is 1.
void EndUploadOutput(HWND hwnd);
// The server's side of the upload's data connection ended (FD_CLOSE, every byte read; error 0
// for an orderly end) while the upload was still sending: a reset fails the upload.
void UploadClosedWhileSending(HWND hwnd, int error);
// The server's end of the data connection after the upload's end of stream: the upload counts
// (and an early "226 " with it) when the end is orderly, nothing was sent where nothing may
// come, and the server's system acknowledged every byte; anything else fails it.
void UploadPeerEnded(HWND hwnd, int error);
// Data on the upload's connection after its end of stream fails the upload.
void UploadDataInsteadOfEnd(HWND hwnd);
// The upload has failed: info.failed and uploadfailed set, the data connection reset, so that
// the server's reply (an abort, as a rule) decides the command.
void UploadFailed(HWND hwnd, const char* why);

// Called for every reply to STOR that does not complete it: starts a waiting upload once the
// server has answered its STOR line without an error.
void ResumeUploadAfterReply(HWND hwnd);
// The STOR step's start of an upload when the data connection is already writable.
void StartUploadFromStorStep(HWND hwnd);
