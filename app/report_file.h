// A file written whole for a program to read (the run's report): a new file beside its name,
// renamed over it once every byte is on disk, so that a reader finds the old file or the new
// one, never part of one.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

// A file that is never replaced, whatever name reaches it, and what it is ("the script").
struct Kept {
  std::string path;
  std::string what;
};

struct WholeFile {
  // Relative to the current directory; "-" (and "/dev/stdout", which names it) is standard
  // output, written as it stands.
  std::string path;
  // The most a file may allow: a new one gets these bits less the umask, one that replaces an
  // old file the old one's bits within these.
  mode_t allowed = 0666;
  std::vector<Kept> notOver;  // the script, its log
};

// Writes the bytes as the file. false when they could not be, with *why in words ("it is a
// directory", "Permission denied"); the old file is then left as it was.
//
// The name is found as a download's target is: a symbolic link on the way is followed (the
// link stays, the file it names is replaced), but in a sticky directory that others may write
// only one that belongs to the directory's owner or to this user, and the same holds for a
// file in its place. A link that leads nowhere, a directory, anything but a regular file and a
// read-only file are refused. Once found, everything is done on the directory's descriptor
// and the new file's: the new file is this user's alone (0600) until it has its mode, and
// takes the name only while its own hidden name is still its own. A file that replaces
// another keeps that one's owner.
bool WriteWholeFile(const WholeFile& file, std::string_view bytes, std::string* why);
