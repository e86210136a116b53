// The download's local file: a new file beside the target, renamed over it when complete (or,
// where the directory takes no new file, one in the temporary directory, copied over it).
#include "ftp/data/localfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ftp/core/engine.h"
#include "ftp/core/progress.h"
#include "ftp/core/report.h"
#include "ftp/core/session.h"
#include "platform/plat.h"
#include "platform/win.h"

namespace {

// The target: the directory it is in and its name there, the link it may be followed to.
plat::FoundName target;
// The file of that name before the download, when there was one.
struct stat old {};
bool hadOld = false;
// The new file while it is being written and until it is put in place: beside the target, or
// in the temporary directory `tempdir` when the download is copied over the target at the end
// (the target may be written, but its directory takes no new file). Its path, for words.
plat::NewFile newfile;
std::string newfileShown;
bool copyover = false;
const char* tempdir = "";
// The target is a named pipe, written as it stands.
bool topipe = false;
// The next download's target given as a directory's descriptor and a name in it (MGET), in
// place of a path; -1: none.
int givendir = -1;
std::string givenname;
std::string givenshown;
// The server's modification time for the file, set on it before it takes its place.
bool stamp = false;
timespec stamptime{};

enum class Target {
  Replace,    // a regular file, or no file yet: written beside it and renamed over it
  InPlace,    // a device or a socket: written as it stands
  Pipe,       // a named pipe with a reader: written as it stands, for the reader alone
  Refused,    // a directory, a read-only file, a link that leads nowhere, one the sticky rule refuses
};

mode_t Umask() {
  mode_t mask = umask(022);
  umask(mask);
  return mask;
}

// The target's name opened for writing, as long as it is still the entry classified (a link
// put in its place since is not followed); -1 (errno) else.
int OpenTarget(int flags) {
  int fd = openat(target.dir.get(), target.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != old.st_dev || st.st_ino != old.st_ino)) {
    close(fd);
    fd = -1;
    errno = EAGAIN;
  } else if (fd < 0 && errno == ELOOP) {
    errno = EAGAIN;
  }
  return fd;
}

// A named pipe that nobody reads would take the first 64 KiB and then hold every write, and the
// run with it, for ever; opened for reading and writing it would read its own bytes and throw
// them away at the close. So a pipe is written only while a reader has it open (ENXIO else):
// the open that finds the reader is the one the download writes through, as a reader such as
// `cat` takes a writer's close for the end of its input when no other writer holds the pipe.
int pipeprobe = -1;

bool PipeWithReader() {
  pipeprobe = OpenTarget(O_WRONLY | O_NONBLOCK);
  return pipeprobe >= 0;
}

// What the target is; its directory and name in `target`, the file there in `old`.
Target Classify(const char* path) {
  hadOld = false;
  if (givendir >= 0) {
    // A name in a directory held by descriptor: no path is walked, and a link of that name
    // is not followed (AT_SYMLINK_NOFOLLOW below refuses it).
    target.dir = plat::UniqueFd(fcntl(givendir, F_DUPFD_CLOEXEC, 3));
    target.name = givenname;
    target.shown = givenshown;
    target.asked = givenshown;
    givendir = -1;
    if (!target.dir.ok()) return Target::Refused;
  } else if (!plat::FindName(path, plat::LastName::Follow, &target)) {
    return Target::Refused;
  }
  if (fstatat(target.dir.get(), target.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
    // No file of that name yet: the new file takes the name. A link that leads nowhere is not
    // followed into the unknown.
    return errno == ENOENT && !target.throughLink ? Target::Replace : Target::Refused;
  }
  hadOld = true;
  // A refusal leaves its reason in errno, for the words beside the box.
  if (S_ISLNK(old.st_mode)) {
    errno = ELOOP;  // a link put there since it was looked up
    return Target::Refused;
  }
  if (S_ISDIR(old.st_mode)) {
    errno = EISDIR;
    return Target::Refused;
  }
  if (plat::RefusedByStickyRule(target, old)) return Target::Refused;
  if (S_ISFIFO(old.st_mode)) return PipeWithReader() ? Target::Pipe : Target::Refused;
  if (!S_ISREG(old.st_mode)) return Target::InPlace;
  // As when it is opened for writing: a file without write bits (read-only, as on Windows) or
  // one we may not write keeps its content.
  if ((old.st_mode & 0222) == 0) {
    errno = EACCES;
    return Target::Refused;
  }
  if (faccessat(target.dir.get(), target.name.c_str(), W_OK, 0) != 0) return Target::Refused;
  return Target::Replace;
}

// "jobs/.prices.csv.kavro-1a2b3c4d": where the new file beside the target is, for words.
std::string BesideShown() {
  size_t slash = target.shown.rfind('/');
  return (slash == std::string::npos ? std::string() : target.shown.substr(0, slash + 1)) + newfile.hidden();
}

// A target that may be written in a directory that takes no new file (a user's file in a
// directory of root's, a file mounted writable into a read-only tree): the download goes to the
// temporary directory instead ($TMPDIR when it is an absolute path and takes the file, else
// /tmp) and is copied over the target once complete, so a failure still leaves the old file as
// it was. The copy there is the user's alone (0600) from its creation: that directory is
// shared. When none can be had, errno keeps the reason the target's directory gave.
bool CreateInTemporaryDirectory() {
  int why = errno;
  if ((why != EACCES && why != EPERM && why != EROFS) || !hadOld) {
    errno = why;
    return false;
  }
  const char* env = std::getenv("TMPDIR");
  for (const char* dir : {env != nullptr && *env == '/' ? env : nullptr, "/tmp"}) {
    plat::UniqueFd temporary = dir != nullptr ? plat::OpenDirectory(dir) : plat::UniqueFd();
    if (temporary.ok() && newfile.Create(temporary.get(), target.name)) {
      copyover = true;
      tempdir = dir;
      newfileShown = std::string(dir) + "/" + newfile.hidden();
      return true;
    }
  }
  errno = why;
  return false;
}

// The new file, beside the target or in the temporary directory, as the download's handle.
HFILE CreateNewFile() {
  if (newfile.Create(target.dir.get(), target.name)) {
    newfileShown = BesideShown();
  } else if (!CreateInTemporaryDirectory()) {
    return HFILE_ERROR;
  }
  HFILE file = AdoptFileForWriting(fcntl(newfile.fd(), F_DUPFD_CLOEXEC, 3));
  if (file == HFILE_ERROR) newfile.Remove();
  return file;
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

// The new file renamed over the target. It takes the old file's place, so it takes its owner
// and permission bits as well, as emptying the old file would have kept them (set-id bits
// aside); a new name gets the mode _lcreat gives. Root replacing a user's file leaves it the
// user's; an owner or a mode that cannot be had is no harm (the file stays its maker's, 0600).
// Both are set on the file's descriptor, and the rename is made only while the hidden name is
// still that file: someone who may write the directory could have put another in its place.
bool RenameOverTarget() {
  if (stamp) {
    timespec times[2] = {{0, UTIME_OMIT}, stamptime};
    (void)futimens(newfile.fd(), times);  // a time that cannot be set is no harm to the file
  }
  if (hadOld) (void)newfile.SetOwner(old.st_uid, old.st_gid);
  (void)newfile.SetMode(hadOld ? old.st_mode & 0777 : 0666 & ~Umask());
  switch (newfile.PutInPlace()) {
    case plat::NewFile::Placed::Done:
      return true;
    case plat::NewFile::Placed::Failed:
      newfile.Remove();
      return false;
    case plat::NewFile::Placed::Swapped:
      NoteWhy("the new file beside %s was replaced by another file before it could take its place (someone "
              "else writes that directory); %s is left as it was",
              info.localfile, info.localfile);
      break;
    case plat::NewFile::Placed::TargetLost:
      NoteWhy("the new file beside %s was replaced by another file as it took its place (someone else writes "
              "that directory); %s is now that file, not the download",
              info.localfile, info.localfile);
      break;
  }
  errno = EAGAIN;
  return false;
}

enum class Copied { Whole, Untouched, Replaced, PartWay };

// The complete download written over the target, which keeps its owner, mode and links. The
// room the new content needs is taken before the first byte changes, so a full disk leaves the
// target as it was; only a write that fails after that (an I/O error) leaves it part-way. The
// target is written only while its name is still the file classified.
Copied CopyOverTarget() {
  int from = newfile.fd();
  int to = OpenTarget(O_WRONLY);
  if (to < 0) return errno == EAGAIN ? Copied::Replaced : Copied::Untouched;
  struct stat st {};
  bool ready = fstat(from, &st) == 0 &&
               (st.st_size == 0 || fallocate(to, FALLOC_FL_KEEP_SIZE, 0, st.st_size) == 0 || errno == EOPNOTSUPP);
  int why = errno;
  if (!ready) {
    close(to);
    errno = why;
    return Copied::Untouched;
  }
  bool copied = true;
  char block[64 * 1024];
  for (off_t at = 0; copied;) {
    ssize_t n = pread(from, block, sizeof block, at);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    copied = n > 0 && plat::WriteAllAt(to, std::string_view(block, static_cast<size_t>(n)), at);
    at += n;
  }
  // Written over, not emptied first: a shorter new content ends where it ends.
  copied = copied && ftruncate(to, st.st_size) == 0 && fsync(to) == 0;
  why = errno;
  bool closed = close(to) == 0;
  if (copied && !closed) why = errno;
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
            info.localfile, std::strerror(why), newfileShown.c_str());
    newfile.Forget();
  } else {
    newfile.Remove();
    if (copied == Copied::Untouched) {
      NoteWhy("the complete download cannot be copied over %s: %s; it is left as it was", info.localfile,
              std::strerror(why));
    } else if (copied == Copied::Replaced) {
      NoteWhy("%s was replaced by another file while the download was written (someone else writes its "
              "directory); the download is not copied over it",
              info.localfile);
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

bool OpenDownloadFile(const char* path) {
  newfile.Remove();
  target = plat::FoundName{};
  copyover = false;
  topipe = false;
  localfileopen = 0;
  info.hlocalfile = HFILE_ERROR;
  switch (Classify(path)) {
    case Target::Refused:
      break;
    case Target::InPlace:
      info.hlocalfile = AdoptFileForWriting(OpenTarget(O_WRONLY));
      break;
    case Target::Pipe:
      // Write-only, so a reader that goes away fails the next write (EPIPE).
      info.hlocalfile = AdoptFileForWriting(pipeprobe);
      pipeprobe = -1;
      topipe = true;
      break;
    case Target::Replace:
      info.hlocalfile = CreateNewFile();
      break;
  }
  localfileopen = info.hlocalfile != HFILE_ERROR ? 1 : 0;
  if (localfileopen == 0) target = plat::FoundName{};  // keeps errno: the reason for the words
  return localfileopen != 0;
}

void DownloadIntoDirectory(int dir, const char* name, const char* shown) {
  givendir = dir;
  givenname = name;
  givenshown = shown;
}

void StampDownloadFile(int64_t seconds, long nanoseconds) {
  stamp = true;
  stamptime.tv_sec = static_cast<time_t>(seconds);
  stamptime.tv_nsec = nanoseconds;
}

void ForgetDownloadTarget() {
  stamp = false;
  givendir = -1;
}

bool DownloadWrittenInPlace() { return localfileopen != 0 && !newfile.exists(); }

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
  bool placed = true;
  if (newfile.exists()) placed = copyover ? CopyOverAndTell() : RenameOverTarget();
  int why = errno;
  stamp = false;
  target = plat::FoundName{};
  errno = why;
  return placed;
}

void DiscardDownloadFile() {
  CloseFile();
  newfile.Remove();
  target = plat::FoundName{};
}

uint64_t KeepDownloadFile() {
  struct stat st {};
  if (!newfile.exists() || !CloseFile() || fstat(newfile.fd(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

bool DownloadFileKept() { return newfile.exists() && localfileopen == 0; }

bool ReopenDownloadFile(uint64_t offset) {
  struct stat st {};
  if (!newfile.exists() || fstat(newfile.fd(), &st) != 0 || static_cast<uint64_t>(st.st_size) != offset) return false;
  int fd = fcntl(newfile.fd(), F_DUPFD_CLOEXEC, 3);
  if (fd >= 0 && lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    close(fd);
    fd = -1;
  }
  info.hlocalfile = AdoptFileForWriting(fd);
  localfileopen = info.hlocalfile != HFILE_ERROR ? 1 : 0;
  return localfileopen != 0;
}
