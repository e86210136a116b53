// The download's local file: a new file beside the target, renamed over it when complete.
#include "ftp/localfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ftp/engine.h"
#include "ftp/session.h"

namespace {

// The new file while it is being written and until it is put in place; "" when the download
// writes its target in place or has no file.
char newfile[PATH_CAPACITY];
// Where the new file goes: the target, or the file its symbolic link names.
char placeat[PATH_CAPACITY];

enum class Target {
  Replace,    // a regular file, or no file yet: written beside it and renamed over it
  InPlace,    // a device or a socket: written as it stands
  Pipe,       // a named pipe with a reader: written as it stands, for the reader alone
  Refused,    // a directory, a read-only file, a link that leads nowhere
};

bool Copy(char* dest, size_t capacity, const char* text) {
  size_t length = std::strlen(text);
  if (length >= capacity) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(dest, text, length + 1);
  return true;
}

// A named pipe that nobody reads would take the first 64 KiB and then hold every write, and the
// run with it, for ever; opened for reading and writing it would read its own bytes and throw
// them away at the close. So a pipe is written only while a reader has it open (ENXIO else).
// The probe stays open until the pipe is open for good: a reader such as `cat` takes the
// probe's close for the end of its input when no other writer holds the pipe.
int pipeprobe = -1;

bool PipeWithReader(const char* path) {
  pipeprobe = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  return pipeprobe >= 0;
}

// What the target is, and the path the new file replaces (in placeat).
Target Classify(const char* target) {
  struct stat link {};
  if (lstat(target, &link) != 0) {
    // No file of that name yet: the new file takes the name.
    return errno == ENOENT && Copy(placeat, sizeof placeat, target) ? Target::Replace : Target::Refused;
  }
  if (S_ISLNK(link.st_mode)) {
    // The file the link names is replaced and the link stays a link. A link that leads
    // nowhere is not followed into the unknown.
    char resolved[PATH_MAX];
    if (realpath(target, resolved) == nullptr || !Copy(placeat, sizeof placeat, resolved)) return Target::Refused;
  } else if (!Copy(placeat, sizeof placeat, target)) {
    return Target::Refused;
  }
  // A refusal leaves its reason in errno, for the words beside the box.
  struct stat file {};
  if (stat(placeat, &file) != 0) return Target::Refused;
  if (S_ISDIR(file.st_mode)) {
    errno = EISDIR;
    return Target::Refused;
  }
  if (S_ISFIFO(file.st_mode)) return PipeWithReader(placeat) ? Target::Pipe : Target::Refused;
  if (!S_ISREG(file.st_mode)) return Target::InPlace;
  // As when it is opened for writing: a file without write bits (read-only, as on Windows) or
  // one we may not write keeps its content.
  if ((file.st_mode & 0222) == 0) {
    errno = EACCES;
    return Target::Refused;
  }
  if (access(placeat, W_OK) != 0) return Target::Refused;
  return Target::Replace;
}

// The new file takes the place of the old one, so it takes its permission bits and owner as
// well, as emptying the old file would have kept them (set-id bits aside). Root replacing a
// user's file leaves it the user's; a failure here is no harm.
void KeepOwnerAndMode() {
  struct stat old {};
  if (stat(placeat, &old) != 0 || !S_ISREG(old.st_mode)) return;
  (void)!chown(newfile, old.st_uid, old.st_gid);
  chmod(newfile, old.st_mode & 0777);
}

}  // namespace

bool OpenDownloadFile(const char* target) {
  newfile[0] = '\0';
  placeat[0] = '\0';
  localfileopen = 0;
  info.hlocalfile = HFILE_ERROR;
  switch (Classify(target)) {
    case Target::Refused:
      return false;
    case Target::InPlace:
      info.hlocalfile = _lcreat(target, 0);
      break;
    case Target::Pipe:
      // Write-only, so a reader that goes away fails the next write (EPIPE).
      info.hlocalfile = _lopen(target, OF_WRITE);
      close(pipeprobe);
      pipeprobe = -1;
      break;
    case Target::Replace:
      info.hlocalfile = CreateFileBeside(placeat, newfile, sizeof newfile);
      if (info.hlocalfile == HFILE_ERROR) {
        newfile[0] = '\0';
      } else {
        KeepOwnerAndMode();
      }
      break;
  }
  localfileopen = info.hlocalfile != HFILE_ERROR ? 1 : 0;
  return localfileopen != 0;
}

bool WriteDownloadFile(const char* block, int count) {
  if (localfileopen == 0) return true;  // after a failure: counted, written nowhere
  return _lwrite(info.hlocalfile, block, static_cast<UINT>(count)) == count;
}

bool CloseDownloadFile() {
  if (localfileopen == 0) return true;
  HFILE file = info.hlocalfile;
  info.hlocalfile = HFILE_ERROR;
  localfileopen = 0;
  return _lclose(file) == 0;
}

bool PlaceDownloadFile() {
  if (newfile[0] == '\0') return true;
  bool placed = std::rename(newfile, placeat) == 0;
  if (!placed) std::remove(newfile);
  newfile[0] = '\0';
  return placed;
}

void DiscardDownloadFile() {
  CloseDownloadFile();
  if (newfile[0] != '\0') std::remove(newfile);
  newfile[0] = '\0';
}
