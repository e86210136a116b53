// File handles over POSIX descriptors. Only descriptors opened here are handles, so a stale
// or made-up handle never reaches a socket or a standard stream. Handles opened for reading get
// a read-ahead buffer: an upload reads 512-byte blocks and steps back after a partial send.
// Handles opened for writing get a write-behind buffer: a download writes 512-byte blocks.
//
// Write-behind keeps two promises. Nothing is lost quietly: bytes that cannot be written when
// the buffer goes to the file fail the handle, and every later _lwrite, _lread, _llseek and the
// _lclose report it. Nothing waits long: what a handle holds back is in the file before the
// pump waits (so `tail -f` on the log sees each reply as it comes), at exit, and when the
// process ends on a signal it does not turn into a cancel (SIGKILL aside). A named pipe opened
// for writing is written without blocking: when its reader stops reading, a write waits for it
// only as long as LimitPipeWaits allows, and never past a signal that ends the run.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/chunk_buffer.h"
#include "platform/system/copy_bytes.h"
#include "platform/plat.h"
#include "platform/loop/pump_internal.h"
#include "platform/system/shared_dir.h"
#include "platform/win.h"

namespace plat::files {
namespace {

using plat::FindName;
using plat::FoundName;
using plat::LastName;
using plat::NewFile;

constexpr size_t READ_AHEAD_BYTES = 64 * 1024;

// Bytes read from the file but not yet handed out. The descriptor's own offset is always at
// the buffer's end; the handle's position is start + pos.
struct ReadAhead {
  plat::ChunkBuffer bytes = plat::NewChunkBuffer(READ_AHEAD_BYTES);
  int64_t start = 0;  // file offset of bytes[0]
  size_t length = 0;  // valid bytes
  size_t pos = 0;     // next byte to hand out
};

constexpr size_t WRITE_BEHIND_BYTES = 64 * 1024;

// Bytes written by the caller but not yet handed to the file; they belong at the descriptor's
// offset.
struct WriteBehind {
  plat::ChunkBuffer bytes = plat::NewChunkBuffer(WRITE_BEHIND_BYTES);
  size_t length = 0;
  int error = 0;  // errno of a flush that failed: the file lacks bytes, the handle has failed
  bool pipe = false;  // a named pipe, written without blocking: a full one is waited for here
};

struct Handle {
  std::unique_ptr<ReadAhead> ahead;     // only for handles opened read-only
  std::unique_ptr<WriteBehind> behind;  // only for handles opened for writing
};

enum class Buffering { ReadAhead, WriteBehind };

// Indexed by descriptor: every block of a transfer looks its handle up.
std::vector<std::unique_ptr<Handle>>& Table() {
  static std::vector<std::unique_ptr<Handle>> table;
  return table;
}

Handle* Find(HFILE file) {
  auto& table = Table();
  if (file < 0 || static_cast<size_t>(file) >= table.size()) return nullptr;
  return table[static_cast<size_t>(file)].get();
}

// Descriptors 0 to 2 are never handed out: callers treat 0 as "no file", and a closed standard
// stream must not turn a log into the terminal.
int AboveStandardStreams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  close(fd);
  errno = saved;
  return moved;
}

// Like the read-only attribute on Windows: a file without any write bit is not opened for
// writing, whoever runs the program.
bool ReadOnlyFile(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

// How long a named pipe may take nothing before its write fails; 0: no limit.
int64_t pipeWaitMs = 0;

// A named pipe is full: waits until its reader takes some (true), or fails with EINTR when a
// signal has come to end the run, or ETIMEDOUT when the reader took nothing for the limit. A
// reader that has gone makes the next write fail (EPIPE). The one thread of the program waits
// here, so a reader that stopped reading must not hold it for ever.
bool WaitForRoom(int fd) {
  Clock& clock = RealClock();  // the pump's clock may be a test's; this wait is real
  int64_t deadline = pipeWaitMs > 0 ? clock.NowMs() + pipeWaitMs : -1;
  pollfd watch[2] = {{fd, POLLOUT, 0}, {detail::SignalDescriptor(), POLLIN, 0}};
  nfds_t count = watch[1].fd >= 0 ? 2 : 1;
  for (;;) {
    if (detail::SignalReceived()) {
      errno = EINTR;
      return false;
    }
    int64_t left = deadline < 0 ? -1 : std::max<int64_t>(deadline - clock.NowMs(), 0);
    int ready = poll(watch, count, static_cast<int>(std::min<int64_t>(left, 60000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (count == 2 && watch[1].revents != 0) {
      errno = EINTR;  // the pump reads the signal once this write has failed
      return false;
    }
    if (watch[0].revents != 0) return true;
    if (deadline >= 0 && clock.NowMs() >= deadline) {
      errno = ETIMEDOUT;
      return false;
    }
  }
}

enum class Waiting { Allowed, Never };

// Writes as much of `count` bytes as the file takes and returns how many went in; errno says
// why the rest did not. A full named pipe is waited for unless the process is ending.
size_t WriteOut(int fd, const char* data, size_t count, bool pipe, Waiting waiting) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(fd, data + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && pipe && waiting == Waiting::Allowed && WaitForRoom(fd)) continue;
    if (n == 0) errno = EIO;
    break;
  }
  return done;
}

// Hands every held-back byte to the file. A failure is kept: those bytes are gone. Out of
// line: a download's 512-byte writes call it once in a hundred.
[[gnu::noinline]] bool FlushBehind(int fd, WriteBehind& w, Waiting waiting = Waiting::Allowed) {
  if (w.error == 0 && WriteOut(fd, w.bytes.get(), w.length, w.pipe, waiting) < w.length) w.error = errno;
  w.length = 0;
  if (w.error != 0) errno = w.error;
  return w.error == 0;
}

// Before anything but a buffered write: the file must hold what was written before it.
bool Settle(int fd, Handle& h) {
  if (!h.behind) return true;
  if (h.behind->error != 0) {
    errno = h.behind->error;
    return false;
  }
  return FlushBehind(fd, *h.behind);
}

void FlushAll(Waiting waiting) {
  auto& table = Table();
  for (size_t fd = 0; fd < table.size(); ++fd) {
    Handle* h = table[fd].get();
    if (h != nullptr && h->behind && h->behind->length > 0) FlushBehind(static_cast<int>(fd), *h->behind, waiting);
  }
}

// Before the pump waits: a full pipe is waited for as any write is.
void FlushAllBeforeWaiting() { FlushAll(Waiting::Allowed); }
// As the process ends: nothing is waited for any more.
void FlushAllAtEnd() { FlushAll(Waiting::Never); }

// The ends of a process that the program does not see coming: exit(), a crash, a signal
// that is not turned into a cancel. What was written must be in the file even then. The
// handler runs the action that was there before (a presenter's own, or the default) after.
// (SIGTRAP, SIGPROF and SIGVTALRM are left to debuggers and profilers, and SIGXFSZ, which a
// write past the file size limit raises, to its default: writing more would only raise it again.)
constexpr int FATAL_SIGNALS[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                                 SIGSYS,  SIGSEGV, SIGABRT, SIGBUS,  SIGFPE, SIGILL};
struct sigaction previousActions[sizeof FATAL_SIGNALS / sizeof FATAL_SIGNALS[0]];

void FlushAndGoOn(int sig) {
  FlushAllAtEnd();
  for (size_t i = 0; i < std::size(FATAL_SIGNALS); ++i) {
    if (FATAL_SIGNALS[i] == sig) sigaction(sig, &previousActions[i], nullptr);
  }
  raise(sig);
}

void FlushAtProcessEnd() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(FlushAllAtEnd);
  for (size_t i = 0; i < std::size(FATAL_SIGNALS); ++i) {
    struct sigaction sa {};
    sa.sa_handler = FlushAndGoOn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    struct sigaction old {};
    sigaction(FATAL_SIGNALS[i], nullptr, &old);
    if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) continue;  // stays ignored
    previousActions[i] = old;
    sigaction(FATAL_SIGNALS[i], &sa, nullptr);
  }
}

// Before the pump waits, every held-back byte goes to its file.
int idleHook = 0;

// A platform reset (between tests) closes every file still open, as a new process has none.
void CloseAll() {
  FlushAllAtEnd();
  auto& table = Table();
  for (size_t fd = 0; fd < table.size(); ++fd) {
    if (table[fd]) close(static_cast<int>(fd));
  }
  table.clear();
  idleHook = 0;  // the reset forgets the pump's idle hooks too
  pipeWaitMs = 0;
}

HFILE Register(int fd, Buffering buffering) {
  static bool resetHooked = false;
  if (!resetHooked) {
    resetHooked = true;
    AddResetHook(CloseAll);
  }
  fd = AboveStandardStreams(fd);
  if (fd < 0) return HFILE_ERROR;
  auto& table = Table();
  if (static_cast<size_t>(fd) >= table.size()) table.resize(static_cast<size_t>(fd) + 1);
  table[static_cast<size_t>(fd)] = std::make_unique<Handle>();
  Handle& h = *table[static_cast<size_t>(fd)];
  h.ahead = buffering == Buffering::ReadAhead ? std::make_unique<ReadAhead>() : nullptr;
  h.behind = buffering == Buffering::WriteBehind ? std::make_unique<WriteBehind>() : nullptr;
  if (h.behind) {
    FlushAtProcessEnd();
    if (idleHook == 0) idleHook = AddIdleHook(FlushAllBeforeWaiting);
  }
  return fd;
}

// A write into the buffer, which goes to the file when it is full.
int BufferedWrite(int fd, WriteBehind& w, const char* data, size_t count) {
  if (w.error != 0) {
    errno = w.error;
    return -1;
  }
  if (w.length + count > WRITE_BEHIND_BYTES && !FlushBehind(fd, w)) return -1;
  if (count >= WRITE_BEHIND_BYTES) return -2;  // too large to gather: written directly
  std::memcpy(w.bytes.get() + w.length, data, count);
  w.length += count;
  return static_cast<int>(count);
}

ssize_t ReadSome(int fd, void* buffer, size_t count) {
  for (;;) {
    ssize_t n = read(fd, buffer, count);
    if (n >= 0 || errno != EINTR) return n;
  }
}

[[gnu::noinline]] int BufferedReadSlow(int fd, ReadAhead& a, char* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    if (a.pos == a.length) {
      // Large reads go straight to the caller once the buffer is used up.
      if (count - done >= READ_AHEAD_BYTES) {
        ssize_t n = ReadSome(fd, out + done, count - done);
        if (n < 0) return done > 0 ? static_cast<int>(done) : -1;
        a.start += a.length + static_cast<size_t>(n);
        a.length = a.pos = 0;
        done += static_cast<size_t>(n);
        if (n == 0 || done < count) break;
        continue;
      }
      ssize_t n = ReadSome(fd, a.bytes.get(), READ_AHEAD_BYTES);
      if (n < 0) return done > 0 ? static_cast<int>(done) : -1;
      a.start += static_cast<int64_t>(a.length);
      a.length = static_cast<size_t>(n);
      a.pos = 0;
      if (n == 0) break;
    }
    size_t take = std::min(count - done, a.length - a.pos);
    std::memcpy(out + done, a.bytes.get() + a.pos, take);
    a.pos += take;
    done += take;
  }
  return static_cast<int>(done);
}

int BufferedRead(int fd, ReadAhead& a, char* out, size_t count) {
  // The usual case of an upload: the block is all in the buffer.
  if (a.length - a.pos >= count) {
    plat::CopyBytes(out, a.bytes.get() + a.pos, count);
    a.pos += count;
    return static_cast<int>(count);
  }
  return BufferedReadSlow(fd, a, out, count);
}

int64_t BufferedSeek(int fd, ReadAhead& a, int64_t offset, int origin) {
  int64_t base = 0;
  if (origin == 1) {
    base = a.start + static_cast<int64_t>(a.pos);
  } else if (origin == 2) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return -1;
    base = st.st_size;
  } else if (origin != 0) {
    return -1;
  }
  int64_t target = base + offset;
  if (target < 0) return -1;
  if (target >= a.start && target <= a.start + static_cast<int64_t>(a.length)) {
    a.pos = static_cast<size_t>(target - a.start);
    return target;
  }
  if (lseek(fd, target, SEEK_SET) < 0) return -1;
  a.start = target;
  a.length = a.pos = 0;
  return target;
}

// The umask, as a new file's mode is to have it.
mode_t Umask() {
  mode_t mask = umask(022);
  umask(mask);
  return mask;
}

int Duplicate(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }

// A new file renamed into the place of whatever is at `name`; rename replaces the entry
// itself, never what a link there points to.
int ReplaceEntry(int dir, const std::string& name, mode_t mode) {
  NewFile file;
  if (!file.Create(dir, name)) return -1;
  int fd = file.SetMode(mode) ? Duplicate(file.fd()) : -1;
  if (fd < 0) {
    file.Remove();
    return -1;
  }
  NewFile::Placed placed = file.PutInPlace();
  if (placed == NewFile::Placed::Done) return fd;
  if (placed == NewFile::Placed::Failed) file.Remove();
  if (placed != NewFile::Placed::Failed) errno = EAGAIN;  // another file took the hidden name
  int saved = errno;
  close(fd);
  errno = saved;
  return -1;
}

// The one regular file `name` opened and emptied, as long as it is still the entry that was
// seen; it keeps its mode, less the read and write bits `mode` lacks. -1 with errno EAGAIN when
// the entry changed meanwhile, or its mode cannot be narrowed so (the file is not ours).
int OpenOwnRegularFile(int dir, const std::string& name, const struct stat& seen, mode_t mode) {
  int fd = openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENXIO) errno = EAGAIN;  // a link or a FIFO took its place
    return -1;
  }
  struct stat st {};
  mode_t kept = seen.st_mode & 07777 & ~(0666 & ~mode);
  if (fstat(fd, &st) != 0 || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino || !S_ISREG(st.st_mode) ||
      st.st_nlink != 1 || ((st.st_mode & 07777) != kept && fchmod(fd, kept) != 0)) {
    close(fd);
    errno = EAGAIN;
    return -1;
  }
  if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, 0) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int CreateNoLink(const char* path, mode_t mode) {
  FoundName found;
  if (!FindName(path, LastName::Keep, &found)) return -1;
  int dir = found.dir.get();
  mode_t newMode = mode & 0666 & ~Umask();
  struct stat st {};
  if (fstatat(dir, found.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return -1;
    // Its maker's alone until its mode is set; a file of one's own takes any mode.
    int fd = openat(dir, found.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) (void)fchmod(fd, newMode);
    if (fd >= 0 || errno != EEXIST) return fd;
    return ReplaceEntry(dir, found.name, newMode);  // something appeared there meanwhile
  }
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  if (RefusedByStickyRule(found, st)) return -1;
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
    errno = EACCES;  // read-only, as _lcreat has it
    return -1;
  }
  if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
    int fd = OpenOwnRegularFile(dir, found.name, st, mode);
    if (fd >= 0 || errno != EAGAIN) return fd;
  }
  return ReplaceEntry(dir, found.name, newMode);
}

}  // namespace
}  // namespace plat::files

namespace plat {

void LimitPipeWaits(int64_t ms) { files::pipeWaitMs = ms > 0 ? ms : 0; }

}  // namespace plat

using plat::files::Find;
using plat::files::Handle;

HFILE _lcreat(LPCSTR path, int attributes) {
  if (path == nullptr || *path == '\0') return HFILE_ERROR;
  if (plat::files::ReadOnlyFile(path)) {
    errno = EACCES;
    return HFILE_ERROR;
  }
  mode_t mode = (attributes & 1) != 0 ? 0444 : 0666;  // the umask applies as usual
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  return plat::files::Register(fd, plat::files::Buffering::WriteBehind);
}

HFILE _lopen(LPCSTR path, int mode) {
  if (path == nullptr || *path == '\0') return HFILE_ERROR;
  int access = mode & 3;  // the sharing bits above have no meaning here
  int flags = access == OF_READ ? O_RDONLY : access == OF_WRITE ? O_WRONLY : O_RDWR;
  if (access == 3) return HFILE_ERROR;
  if (access != OF_READ && plat::files::ReadOnlyFile(path)) {
    errno = EACCES;
    return HFILE_ERROR;
  }
  // Opened without blocking: a named pipe that nobody reads would hold the open for ever. For
  // writing, a pipe stays so (its writes wait in WaitForRoom, with a limit); anything else
  // blocks again as usual.
  int fd = open(path, flags | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return HFILE_ERROR;
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return HFILE_ERROR;
  }
  bool pipe = access != OF_READ && S_ISFIFO(st.st_mode);
  if (!pipe && fcntl(fd, F_SETFL, flags) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return HFILE_ERROR;
  }
  HFILE file = plat::files::Register(fd, access == OF_READ ? plat::files::Buffering::ReadAhead : plat::files::Buffering::WriteBehind);
  if (file != HFILE_ERROR && pipe) Find(file)->behind->pipe = true;
  return file;
}

int _lread(HFILE file, void* buffer, UINT count) {
  Handle* h = Find(file);
  if (h == nullptr || (buffer == nullptr && count > 0)) return -1;
  // The result is an int: never more than it can count at once.
  size_t want = std::min<size_t>(count, 0x7FFFF000);
  if (h->ahead) return plat::files::BufferedRead(file, *h->ahead, static_cast<char*>(buffer), want);
  if (!plat::files::Settle(file, *h)) return -1;
  ssize_t n = plat::files::ReadSome(file, buffer, want);
  return n < 0 ? -1 : static_cast<int>(n);
}

int _lwrite(HFILE file, const void* buffer, UINT count) {
  Handle* h = Find(file);
  if (h == nullptr || h->ahead || (buffer == nullptr && count > 0)) return -1;
  size_t want = std::min<size_t>(count, 0x7FFFF000);
  const char* p = static_cast<const char*>(buffer);
  if (h->behind) {
    int buffered = plat::files::BufferedWrite(file, *h->behind, p, want);
    if (buffered != -2) return buffered;
  }
  bool pipe = h->behind && h->behind->pipe;
  size_t done = plat::files::WriteOut(file, p, want, pipe, plat::files::Waiting::Allowed);
  return done > 0 || done == want ? static_cast<int>(done) : -1;
}

int64_t _llseek(HFILE file, int64_t offset, int origin) {
  Handle* h = Find(file);
  if (h == nullptr) return -1;
  if (h->ahead) return plat::files::BufferedSeek(file, *h->ahead, offset, origin);
  if (!plat::files::Settle(file, *h)) return -1;
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return -1;
  off_t at = lseek(file, offset, whence);
  return at < 0 ? -1 : static_cast<int64_t>(at);
}

HFILE _lclose(HFILE file) {
  Handle* h = Find(file);
  if (h == nullptr) return HFILE_ERROR;
  bool written = plat::files::Settle(file, *h);
  plat::files::Table()[static_cast<size_t>(file)].reset();
  bool closed = close(file) == 0;
  return written && closed ? 0 : HFILE_ERROR;
}

HFILE CreateFileNoLink(LPCSTR path, UINT mode) {
  if (path == nullptr || *path == '\0') return HFILE_ERROR;
  return plat::files::Register(plat::files::CreateNoLink(path, static_cast<mode_t>(mode)),
                               plat::files::Buffering::WriteBehind);
}

HFILE AdoptFileForReading(int fd) {
  if (fd < 0) return HFILE_ERROR;
  struct stat st {};
  int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || flags < 0 || (flags & O_ACCMODE) == O_WRONLY || S_ISDIR(st.st_mode) ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    errno = EBADF;
    return HFILE_ERROR;
  }
  return plat::files::Register(fd, plat::files::Buffering::ReadAhead);
}

HFILE AdoptFileForWriting(int fd) {
  if (fd < 0) return HFILE_ERROR;
  struct stat st {};
  int flags = fcntl(fd, F_GETFL);
  bool known = fstat(fd, &st) == 0;
  bool pipe = known && S_ISFIFO(st.st_mode);
  if (!known || flags < 0 || (flags & O_ACCMODE) == O_RDONLY || S_ISDIR(st.st_mode) ||
      (!pipe && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
    close(fd);
    errno = EBADF;
    return HFILE_ERROR;
  }
  HFILE file = plat::files::Register(fd, plat::files::Buffering::WriteBehind);
  if (file != HFILE_ERROR && pipe) Find(file)->behind->pipe = true;
  return file;
}
