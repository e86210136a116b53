// The profile files on disk, for the profile services: reading a file whole, and putting a new
// text in its place without ever leaving it half-written.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace plat::profile {

// The whole file, or nothing (errno tells why: ENOENT for a missing file; EINVAL for what is
// no regular file, or too large to be a script). A FIFO in its place cannot hold the caller.
std::optional<std::string> ReadAll(const char* path, struct stat* st);
// Like the read-only attribute on Windows: a file without any write bit is not written to,
// whoever runs the program (root included).
bool Writable(const char* path, const struct stat& st);
// Where the bytes go: the target of a symlink, so the link stays a link; a missing file is
// its own name. nullopt (errno) for a dangling link or a path that cannot be resolved.
std::optional<std::string> ResolveTarget(const char* file);
// newText in the place of the file at `target`, read as oldText with `st` (existed: false for
// a file to create). A file with a second hard link, or one whose directory takes no new file,
// is rewritten in place. false with errno. `written`: what the file is once the new text is
// in it (st_ino 0 when that could not be seen).
bool Store(const std::string& oldText, bool existed, const struct stat& st, const std::string& target,
           const std::string& newText, struct stat* written);

}  // namespace plat::profile
