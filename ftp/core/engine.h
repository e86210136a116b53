// The run state the engine's rooms share beyond the session record: which transfer was
// started, whether the local file is open, where an upload or a download stands.
#pragma once

#include <cstdint>

struct SessionInfo;

// The transfer the RETR or STOR step started. Data events are told apart by this, never by
// info.ccommand: a short download's "226 " may already have read the next script line when
// its first data arrives.
enum TransferKind : int16_t {
  TRANSFER_NONE = 0,
  TRANSFER_DOWNLOAD = 1,
  TRANSFER_UPLOAD = 2,
};
extern int16_t transferkind;

// 1 while info.hlocalfile holds a file this engine opened. A handle of 0 is a real descriptor
// on Linux, so the handle alone cannot say "no file".
extern int16_t localfileopen;

// 1 once the engine has posted (or is about to post) the cancel command: the run is ending,
// and a lost control connection needs no box of its own then. Cleared by the CONN step.
extern int16_t cancelcoming;

// 1 while an upload whose data connection was already writable when the STOR line went out
// waits for the server's first reply to that line (see ResumeUploadAfterReply).
extern int16_t uploadwaiting;

// 1 once USER has been answered "230 ": the server logged in without a password, so the PASS
// line that follows is not sent (a server may answer it with 503) and completes at once.
extern int16_t loginatuser;

// 1 while an upload has sent its whole file and the end of its data connection waits until the
// output still owed has reached the kernel.
extern int16_t uploaddraining;
// Why the current upload failed, or nullptr: its source could not be read ("File Read
// Error"), or its data connection failed before all its output was delivered ("Send Error").
// Its STOR then records no "Success": a server that answers "226 " all the same gets this box.
extern const char* uploadfailed;
// The size the opening reply of the current transfer announced ("150 ... (262144 bytes)."), or
// 0: a download that ends cleanly with fewer bytes is not whole. Set by the reply checker,
// reset by the RETR step.
extern uint64_t announcedsize;
// [Settings] Verify=1: the size the server's SIZE gave for the current download before its
// RETR, which the download must bring exactly (sizechecked 1); a download that brings another
// count is not the server's file. Set by the RETR step, reset by BeginDownload.
extern int16_t sizechecked;
extern uint64_t checkedsize;
// 1 once the server closed the control connection while a download was still finishing: the
// next step that would start ends the run instead.
extern int16_t controlgone;

// 1 from a line sent on the control connection until its final reply has come (the reply
// checker's completing code or error rule, or an exchange's reply): the server still owes an
// answer, which the run's way out awaits before it sends anything more.
extern int16_t replyowed;
// 1 once the control connection is gone (the server closed it, or receiving on it failed):
// nothing more can be sent on it. Cleared by a new connection.
extern int16_t controllost;

// 1 when the STOR's "226 " came while its upload was still under way: the upload's end decides.
extern int16_t storreplied;
// 1 once the upload's end of stream has gone out: the server's end of the data connection
// decides the upload (UploadPeerEnded).
extern int16_t uploadending;
// 1 when the server ended its side of the data connection in order while the upload was still
// sending: that end cannot come again, so the upload's own end decides at once.
extern int16_t uploadpeerended;
// Called when a command completed or failed instead of answering STOR: a waiting upload is
// given up.
void ForgetWaitingUpload();

// Puts the engine's own state above back as a run starts.
void ResetEngineState();

// Closes the local file of the current transfer, if one is open. The dialog's WM_DESTROY calls
// it too, for an upload that a cancel cut short.
void CloseLocalFile(SessionInfo& info);

// atol of a number text, into 64 bits: blanks, a sign, then digits up to the first non-digit
// (0 when there are none). A run of digits too long for 64 bits saturates.
uint64_t ParseNumber(const char* text, bool* negative);
