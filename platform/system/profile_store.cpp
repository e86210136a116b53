// The profile files on disk: a file read whole, and a new text put in its place without ever
// leaving it half-written (a sibling file renamed over it, or the file itself rewritten where a
// new file cannot take its place), by descriptor once the directory is open.
#include "platform/system/profile_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/system/shared_dir.h"
#include "platform/system/write_all.h"

namespace plat::profile {
namespace {

// Scripts are a few hundred bytes; anything this large is not one and is left alone.
constexpr off_t MAX_PROFILE_BYTES = 16 * 1024 * 1024;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    int error = errno;  // a failure being reported keeps its own errno
    if (fd_ >= 0) close(fd_);
    errno = error;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> ReadAll(const char* path, struct stat* st) {
  // Non-blocking, so that a FIFO in the script's place cannot hold the program.
  Fd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  if (fstat(fd.get(), st) != 0) return std::nullopt;
  if (!S_ISREG(st->st_mode) || st->st_size > MAX_PROFILE_BYTES) {
    errno = EINVAL;
    return std::nullopt;
  }
  std::string text;
  char chunk[8192];
  for (;;) {
    ssize_t n = read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
    if (static_cast<off_t>(text.size()) > MAX_PROFILE_BYTES) {
      errno = EINVAL;
      return std::nullopt;
    }
  }
  return text;
}

bool Writable(const char* path, const struct stat& st) {
  if ((st.st_mode & 0222) == 0) {
    errno = EACCES;
    return false;
  }
  return access(path, W_OK) == 0;
}

std::optional<std::string> ResolveTarget(const char* file) {
  char resolved[PATH_MAX];
  if (realpath(file, resolved) != nullptr) return std::string(resolved);
  struct stat st {};
  // Missing file: it will be created. A dangling symlink is not followed into the unknown.
  int error = errno;
  if (error == ENOENT && lstat(file, &st) != 0) return std::string(file);
  errno = error;
  return std::nullopt;
}

namespace {

mode_t NewFileMode() {
  mode_t mask = umask(022);
  umask(mask);
  return 0666 & ~mask;
}

// The directory the file is in, and its name there: what the rewrite works on from here on,
// so that neither can be swapped underneath it.
struct Place {
  plat::UniqueFd dir;
  std::string name;
};

bool OpenPlace(const std::string& path, Place* place) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  place->name = slash == std::string::npos ? path : path.substr(slash + 1);
  place->dir = plat::UniqueFd(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return place->dir.ok() && !place->name.empty();
}

// Over a directory that will not take a new file, a file another user owns, or a file with a
// second hard link: rewrite the existing file itself, as long as it is still the file that
// was read.
bool WriteInPlace(const Place& place, const std::string& bytes, const struct stat& old, struct stat* written) {
  Fd fd(openat(place.dir.get(), place.name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || st.st_dev != old.st_dev || st.st_ino != old.st_ino) return false;
  if (!plat::WriteAllAt(fd.get(), bytes, 0)) return false;
  if (ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) return false;
  if (fsync(fd.get()) != 0) return false;
  if (fstat(fd.get(), written) != 0) written->st_ino = 0;  // kept as no file
  return true;
}

void SyncDirectory(const Place& place) {
  Fd fd(openat(place.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) fsync(fd.get());
}

// 1 written, 0 failed, -1 the directory cannot take a new file, or the new file could not
// have the old one's owner. The new file's owner and mode are set on its descriptor, and it
// is renamed over the script only while its own name is still that file.
int WriteBySibling(const Place& place, const std::string& bytes, const struct stat* old, struct stat* written) {
  plat::NewFile file;
  if (!file.Create(place.dir.get(), place.name)) return -1;
  bool ok = plat::WriteAllAt(file.fd(), bytes, 0) && fsync(file.fd()) == 0;
  if (ok && old != nullptr && !file.SetOwner(old->st_uid, old->st_gid)) {
    // The new file would be the writer's, not the script's owner's (another user's script in
    // a shared directory): the script is rewritten in place instead, keeping its owner.
    file.Remove();
    return -1;
  }
  ok = ok && file.SetMode(old != nullptr ? (old->st_mode & 07777) : NewFileMode());
  struct stat made {};
  if (ok && fstat(file.fd(), &made) != 0) made.st_ino = 0;
  plat::NewFile::Placed placed = ok ? file.PutInPlace() : plat::NewFile::Placed::Failed;
  if (placed != plat::NewFile::Placed::Done) {
    int error = errno;  // why the write failed (a full disk), not how the clean-up went
    file.Remove();  // harmless when its name is no longer its own
    errno = error;
    return 0;
  }
  // The file now in place, as a later look at its name will see it (the rename moved its
  // ctime), as long as the name still is that file.
  if (fstatat(place.dir.get(), place.name.c_str(), written, AT_SYMLINK_NOFOLLOW) != 0 ||
      written->st_dev != made.st_dev || written->st_ino != made.st_ino) {
    written->st_ino = 0;
  }
  SyncDirectory(place);
  return 1;
}

}  // namespace

bool Store(const std::string& oldText, bool existed, const struct stat& st,
           const std::string& target, const std::string& newText, struct stat* written) {
  if (existed && newText == oldText) {
    *written = st;
    return true;
  }
  Place place;
  if (!OpenPlace(target, &place)) return false;
  // A script with a second name (a hard link) would keep the old text under that name if a new
  // file took this one's place: the caller reading the results there would read yesterday's.
  if (existed && st.st_nlink > 1) return WriteInPlace(place, newText, st, written);
  int result = WriteBySibling(place, newText, existed ? &st : nullptr, written);
  if (result >= 0) return result == 1;
  return existed && WriteInPlace(place, newText, st, written);
}

}  // namespace plat::profile
