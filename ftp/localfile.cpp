// The download's local file: a new file beside the target, renamed over it when complete (or,
// where the directory takes no new file, one in the temporary directory, copied over it).
#include "ftp/localfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/explain.h"
#include "ftp/engine.h"
#include "ftp/progress.h"
#include "ftp/session.h"
#include "platform/write_all.h"

namespace {

// The new file while it is being written and until it is put in place; "" when the download
// writes its target in place or has no file.
char newfile[PATH_CAPACITY];
// Where the new file goes: the target, or the file its symbolic link names.
char placeat[PATH_CAPACITY];
// The new file is in the temporary directory `tempdir` and is copied over the target at the
// end: the target may be written, but its directory takes no new file.
bool copyover = false;
const char* tempdir = "";
// The target is a named pipe, written as it stands.
bool topipe = false;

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

// A target that may be written in a directory that takes no new file (a user's file in a
// directory of root's, a file mounted writable into a read-only tree): the download goes to the
// temporary directory instead ($TMPDIR when it is an absolute path and takes the file, else
// /tmp) and is copied over the target once complete, so a failure still leaves the old file as
// it was. The copy there is the user's alone (0600) from its creation: that directory is
// shared. When none can be had, errno keeps the reason the target's directory gave.
HFILE CreateInTemporaryDirectory() {
  int why = errno;
  if ((why != EACCES && why != EPERM && why != EROFS) || access(placeat, W_OK) != 0) {
    errno = why;
    return HFILE_ERROR;
  }
  const char* slash = std::strrchr(placeat, '/');
  const char* name = slash != nullptr ? slash + 1 : placeat;
  const char* env = std::getenv("TMPDIR");
  for (const char* dir : {env != nullptr && *env == '/' ? env : nullptr, "/tmp"}) {
    char inTemp[PATH_CAPACITY];
    int length = dir != nullptr ? std::snprintf(inTemp, sizeof inTemp, "%s/%s", dir, name) : -1;
    if (length < 0 || length >= static_cast<int>(sizeof inTemp)) continue;
    mode_t mask = umask(077);
    HFILE file = CreateFileBeside(inTemp, newfile, sizeof newfile);
    umask(mask);
    if (file != HFILE_ERROR) {
      copyover = true;
      tempdir = dir;
      return file;
    }
  }
  errno = why;
  return HFILE_ERROR;
}

// A failed write told as what it was: a pipe's reader that stopped reading, or a failure in
// the temporary directory (the target's own disk is not full).
void NoteWriteFailure() {
  int why = errno;
  if (topipe && why == ETIMEDOUT) {
    NoteWhy("the named pipe %s took nothing for %d s ([Settings] Timeout): its reader has stopped reading",
            info.localfile, TimeoutSeconds());
  } else if (topipe && why == EINTR) {
    NoteWhy("a signal ended the run while the named pipe %s waited for its reader to take more", info.localfile);
  }
  errno = why;
  if (!copyover) return;
  NoteWhy("the download is written into %s first (the directory of %s takes no new file), and writing it there "
          "failed: %s; %s is left as it was",
          tempdir, info.localfile, std::strerror(why), info.localfile);
  errno = why;
}

enum class Copied { Whole, Untouched, PartWay };

// The complete download written over the target, which keeps its owner, mode and links. The
// room the new content needs is taken before the first byte changes, so a full disk leaves the
// target as it was; only a write that fails after that (an I/O error) leaves it part-way.
Copied CopyOverTarget() {
  int from = open(newfile, O_RDONLY | O_CLOEXEC);
  int to = from >= 0 ? open(placeat, O_WRONLY | O_CLOEXEC) : -1;
  struct stat st {};
  bool ready = to >= 0 && fstat(from, &st) == 0 &&
               (st.st_size == 0 || fallocate(to, FALLOC_FL_KEEP_SIZE, 0, st.st_size) == 0 || errno == EOPNOTSUPP);
  int why = errno;
  if (!ready) {
    if (to >= 0) close(to);
    if (from >= 0) close(from);
    errno = why;
    return Copied::Untouched;
  }
  bool copied = true;
  char block[64 * 1024];
  for (off_t at = 0; copied;) {
    ssize_t n = read(from, block, sizeof block);
    if (n == 0) break;
    copied = n > 0 && plat::WriteAllAt(to, std::string_view(block, static_cast<size_t>(n)), at);
    at += n;
  }
  // Written over, not emptied first: a shorter new content ends where it ends.
  copied = copied && ftruncate(to, st.st_size) == 0 && fsync(to) == 0;
  why = errno;
  bool closed = close(to) == 0;
  if (copied && !closed) why = errno;
  close(from);
  errno = why;
  return copied && closed ? Copied::Whole : Copied::PartWay;
}

// The download copied over its target; the copy in the temporary directory goes, unless the
// target was left part-way: then it is the only whole file, and is kept and named.
bool CopyOverAndTell() {
  Copied copied = CopyOverTarget();
  int why = errno;
  if (copied == Copied::PartWay) {
    NoteWhy("copying the complete download over %s failed part-way (%s), so that file is damaged; the whole "
            "download is kept as %s",
            info.localfile, std::strerror(why), newfile);
  } else {
    std::remove(newfile);
    if (copied == Copied::Untouched) {
      NoteWhy("the complete download cannot be copied over %s: %s; it is left as it was", info.localfile,
              std::strerror(why));
    }
  }
  errno = why;
  return copied == Copied::Whole;
}

bool CloseFile() {
  if (localfileopen == 0) return true;
  HFILE file = info.hlocalfile;
  info.hlocalfile = HFILE_ERROR;
  localfileopen = 0;
  return _lclose(file) == 0;
}

}  // namespace

bool OpenDownloadFile(const char* target) {
  newfile[0] = '\0';
  placeat[0] = '\0';
  copyover = false;
  topipe = false;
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
      topipe = true;
      break;
    case Target::Replace:
      info.hlocalfile = CreateFileBeside(placeat, newfile, sizeof newfile);
      if (info.hlocalfile == HFILE_ERROR) info.hlocalfile = CreateInTemporaryDirectory();
      if (info.hlocalfile == HFILE_ERROR) {
        newfile[0] = '\0';
      } else if (!copyover) {
        KeepOwnerAndMode();
      }
      break;
  }
  localfileopen = info.hlocalfile != HFILE_ERROR ? 1 : 0;
  return localfileopen != 0;
}

bool WriteDownloadFile(const char* block, int count) {
  if (localfileopen == 0) return true;  // after a failure: counted, written nowhere
  if (_lwrite(info.hlocalfile, block, static_cast<UINT>(count)) == count) return true;
  NoteWriteFailure();
  return false;
}

bool CloseDownloadFile() {
  if (CloseFile()) return true;
  NoteWriteFailure();
  return false;
}

bool PlaceDownloadFile() {
  if (newfile[0] == '\0') return true;
  bool placed = copyover ? CopyOverAndTell() : std::rename(newfile, placeat) == 0;
  int why = errno;
  if (!copyover && !placed) std::remove(newfile);
  errno = why;
  newfile[0] = '\0';
  return placed;
}

void DiscardDownloadFile() {
  CloseFile();
  if (newfile[0] != '\0') std::remove(newfile);
  newfile[0] = '\0';
}
