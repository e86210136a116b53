// A file written whole: found under the sticky-directory rule, made as a new hidden file beside
// its name, and renamed over it once complete (see report_file.h).
#include "app/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/plat.h"

namespace {

bool Fail(std::string* why, const std::string& words) {
  *why = words;
  return false;
}

bool FailWithErrno(std::string* why) { return Fail(why, std::strerror(errno != 0 ? errno : EIO)); }

mode_t Umask() {
  mode_t mask = umask(022);
  umask(mask);
  return mask;
}

bool ToStandardOutput(std::string_view bytes, std::string* why) {
  errno = 0;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
  if (std::fflush(stdout) != 0 || !written) return FailWithErrno(why);
  return true;
}

// What the sticky-directory rule refused on the way to the name, in words; "" for another
// reason.
std::string Refused(const std::string& path) {
  const plat::Refusal& refused = plat::LastRefusal();
  if (errno != EACCES || refused.path.empty() || refused.path != path) return "";
  std::string entry = refused.entry == refused.path ? "it" : refused.entry;
  return entry + " is " + (refused.link ? "a symbolic link" : "a file") + " of uid " + std::to_string(refused.owner) +
         " in a sticky directory that others may write, and belongs neither to the directory's owner nor to this user";
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Why the file found in the name's place may not be replaced; "" when it may.
std::string MayNotReplace(const WholeFile& file, const plat::FoundName& found, const struct stat& old) {
  if (S_ISLNK(old.st_mode)) return "a symbolic link was put in its place";
  if (S_ISDIR(old.st_mode)) return "it is a directory";
  if (!S_ISREG(old.st_mode)) return "it is no regular file (- names standard output)";
  for (const Kept& kept : file.notOver) {
    struct stat st {};
    if (!kept.path.empty() && stat(kept.path.c_str(), &st) == 0 && SameFile(st, old)) return "it is " + kept.what;
  }
  if (plat::RefusedByStickyRule(found, old)) return Refused(file.path);
  // As a download's target: a file without write bits keeps its content.
  if ((old.st_mode & 0222) == 0 || faccessat(found.dir.get(), found.name.c_str(), W_OK, 0) != 0) {
    return "it is read-only";
  }
  return "";
}

bool PutInPlace(plat::NewFile& made, std::string* why) {
  switch (made.PutInPlace()) {
    case plat::NewFile::Placed::Done:
      return true;
    case plat::NewFile::Placed::Failed: {
      int error = errno;
      made.Remove();
      errno = error;
      return FailWithErrno(why);
    }
    case plat::NewFile::Placed::Swapped:
    case plat::NewFile::Placed::TargetLost:
      break;
  }
  return Fail(why, "another file took the new file's place before it could be renamed (someone else writes that "
                   "directory)");
}

}  // namespace

bool WriteWholeFile(const WholeFile& file, std::string_view bytes, std::string* why) {
  if (file.path == "-" || file.path == "/dev/stdout") return ToStandardOutput(bytes, why);
  plat::FoundName found;
  if (!plat::FindName(file.path.c_str(), plat::LastName::Follow, &found)) {
    if (errno == EISDIR) return Fail(why, "it is a directory");
    std::string refused = Refused(file.path);
    return refused.empty() ? FailWithErrno(why) : Fail(why, refused);
  }
  struct stat old {};
  bool hadOld = fstatat(found.dir.get(), found.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!hadOld && errno != ENOENT) return FailWithErrno(why);
  // A link that leads nowhere is not followed into the unknown.
  if (!hadOld && found.throughLink) return Fail(why, "it is a symbolic link that leads nowhere");
  if (hadOld) {
    std::string refused = MayNotReplace(file, found, old);
    if (!refused.empty()) return Fail(why, refused);
  }
  plat::NewFile made;
  if (!made.Create(found.dir.get(), found.name)) return FailWithErrno(why);
  if (!plat::WriteAllAt(made.fd(), bytes, 0) || fsync(made.fd()) != 0) {
    int error = errno;
    made.Remove();
    errno = error;
    return FailWithErrno(why);
  }
  // The old file's owner and bits, as a file replaced by a download keeps them; owner first,
  // which may clear bits. Neither is any harm when it cannot be had: the file stays its
  // maker's, 0600.
  if (hadOld) (void)made.SetOwner(old.st_uid, old.st_gid);
  (void)made.SetMode((hadOld ? old.st_mode & 0666 : 0666 & ~Umask()) & file.allowed);
  return PutInPlace(made, why);
}
