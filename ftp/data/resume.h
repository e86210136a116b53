// Resumed downloads, in a run with [Settings] Retries. Before each RETR the remote file's SIZE
// and MDTM are asked; a transient failure part-way keeps the download's hidden file (the target
// is untouched) for the retry. On the retry both are asked again, and when both answers are the
// same as before and the server takes "REST <bytes kept>" with 350, the RETR continues into the
// kept file from there; otherwise the kept file goes and the download starts again from byte 0.
// Either way the target is replaced only when the whole file is there, and a resumed file is
// whole only when it holds as many bytes as SIZE said (besides every check of a download).
#pragma once

#include <cstdint>

// The RETR of command `number` asks again, for its local file `local`: the last answers are
// forgotten, and a file kept for another command (or another local name) is given up.
void ResumeStarts(int16_t number, const char* local);
// The server's answers to SIZE and MDTM: the reply's text when it is a 213, else nullptr.
void NoteRemoteSize(const char* reply);
void NoteRemoteTime(const char* reply);
// The bytes a retry may resume from: those of the file kept for this command, when both answers
// are known and what they were as it was written; else 0, and a kept file is given up.
uint64_t ResumeOffset();
// The server took "REST offset": the download continues into the kept file from there.
void ResumeAccepted(uint64_t offset);
// The download under way has opened its local file (a new one, or the kept one again).
void NoteDownloadFileOpened();
// The download under way continues a kept file from this byte (0: it starts from byte 0).
uint64_t ResumingFrom();
// The whole file's size, as SIZE gave it, for a resumed download; 0 for any other.
uint64_t ResumedWholeSize();
// A retry gives the attempt up: the file its download wrote is kept (closed, on disk) when the
// server answered both SIZE and MDTM, else removed; a file kept from before, that this
// attempt did not open (it failed before any data), stays as it was.
void KeepOrDiscardForRetry();
