// The download's local file: written beside its target and put in its place only once the
// download is complete, so that a failed or cancelled download leaves the old file as it was
// and nothing under its name that a later job could take for a whole file.
#pragma once

#include <cstdint>

// Opens the file the download is written into, for the target name of its RETR line: a new
// file beside the target (0600 until it is put in place), or the target itself when it exists
// and is not a regular file (a device such as /dev/null, a pipe), which is written in place. A
// target that may be written in a directory that takes no new file gets a new file in the
// temporary directory ($TMPDIR, or /tmp) instead. The target's directory is held by descriptor
// from here on. Sets info.hlocalfile. false when no file can be made: the target is a
// directory or read-only, a link that leads nowhere, a link or file that the sticky-directory
// rule refuses (platform/system/shared_dir.h; EACCES), or neither its directory nor the temporary
// directory takes a new file.
bool OpenDownloadFile(const char* target);
// The download is written into its target as it stands (a device, a named pipe), not into a
// new file: what it wrote cannot be taken back.
bool DownloadWrittenInPlace();
// Writes one block; false when the file took fewer bytes than given.
bool WriteDownloadFile(const char* block, int count);
// Closes the file; false when the close failed (buffered bytes that could not be written).
bool CloseDownloadFile();
// Puts the complete download in place: the new file takes the old one's owner and mode (on
// its descriptor) and is renamed over the target (over the file a symbolic link names, so the
// link stays), or one in the temporary directory is copied over it (the target keeps its
// owner, mode and links). Either is done only while the names are still the files they were:
// a new file whose hidden name now leads elsewhere, or a target replaced meanwhile, fails the
// download with words that say so. true when nothing needed doing, or it was done; false when
// it failed: the new file is removed then, unless a copy that failed part-way left it the only
// whole one (the words say where it is).
bool PlaceDownloadFile();
// Gives the download up: its file is closed and a new file that has not been put in place is
// removed. Harmless when there is none.
void DiscardDownloadFile();

// For a retry that may resume the download (ftp/data/resume.h): the new file is closed, every
// byte written on disk, and kept under its hidden name, the target untouched. Its size; 0 when
// nothing could be kept (no new file: a target written in place, a device or a pipe, cannot be
// resumed; or the close failed), and then nothing is.
uint64_t KeepDownloadFile();
// A file is kept (KeepDownloadFile) and not yet reopened, placed or removed.
bool DownloadFileKept();
// The kept file again, for writing at `offset`, which must be its size: info.hlocalfile. false
// when there is no such file.
bool ReopenDownloadFile(uint64_t offset);
