// Files in a directory that other users may write: the sticky-directory rule, a walk of a
// path that keeps it, and new files put in place by descriptor. See shared_dir.h.
#include "platform/system/shared_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2
#include <deque>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = other.Release();
  }
  return *this;
}

int UniqueFd::Release() { return std::exchange(fd_, -1); }

void UniqueFd::Reset() {
  if (fd_ < 0) return;
  int saved = errno;
  close(fd_);
  fd_ = -1;
  errno = saved;
}

namespace {

// As the kernel's own limit on links followed in one look-up.
constexpr int MAX_LINKS = 40;

Refusal refusal;
std::function<void(NewFileStep, int, const std::string&)> stepHook;

void Step(NewFileStep step, int dir, const std::string& hidden) {
  if (stepHook) stepHook(step, dir, hidden);
}

// The names of a path or of a link's text, in order. A trailing slash is kept as a last
// ".": what it ends in must be a directory.
void PushFront(std::deque<std::string>& names, std::string_view text) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= text.size();) {
    size_t slash = text.find('/', at);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > at) parts.emplace_back(text.substr(at, slash - at));
    at = slash + 1;
  }
  if (!text.empty() && text.back() == '/') parts.emplace_back(".");
  names.insert(names.begin(), parts.begin(), parts.end());
}

// The way walked so far, for words: "/srv/drop", "jobs".
class Way {
 public:
  explicit Way(bool absolute) : absolute_(absolute) {}
  void Restart() {
    absolute_ = true;
    names_.clear();
  }
  void Down(const std::string& name) { names_.push_back(name); }
  void Up() {
    if (!names_.empty() && names_.back() != "..") {
      names_.pop_back();
    } else if (!absolute_) {
      names_.push_back("..");
    }
  }
  std::string With(const std::string& name) const {
    std::string text = absolute_ ? "/" : "";
    for (const std::string& n : names_) text += n + "/";
    return text + name;
  }

 private:
  bool absolute_;
  std::vector<std::string> names_;
};

void Refuse(const std::string& asked, const std::string& entry, const struct stat& st) {
  refusal = Refusal{asked, entry, S_ISLNK(st.st_mode), st.st_uid};
  errno = EACCES;
}

bool Breaks(int dir, const struct stat& entry) {
  struct stat st {};
  return fstat(dir, &st) == 0 && BreaksStickyRule(st, entry);
}

// A link's text; false (errno) when it cannot be read or is empty.
bool ReadLink(int dir, const std::string& name, std::string* text) {
  char buffer[4096];
  ssize_t n = readlinkat(dir, name.c_str(), buffer, sizeof buffer);
  if (n < 0) return false;
  if (n == 0 || static_cast<size_t>(n) == sizeof buffer) {
    errno = n == 0 ? ENOENT : ENAMETOOLONG;
    return false;
  }
  text->assign(buffer, static_cast<size_t>(n));
  return true;
}

UniqueFd OpenStart(bool absolute) { return UniqueFd(open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC)); }

}  // namespace

bool BreaksStickyRule(const struct stat& dir, const struct stat& entry) {
  // Pipes too, as the kernel's protected_fifos: a stranger's pipe with a reader of theirs
  // would take a download's bytes.
  if (!S_ISLNK(entry.st_mode) && !S_ISREG(entry.st_mode) && !S_ISFIFO(entry.st_mode)) return false;
  bool othersWrite = (dir.st_mode & (S_IWOTH | S_IWGRP)) != 0;
  if ((dir.st_mode & S_ISVTX) == 0 || !othersWrite) return false;
  return entry.st_uid != dir.st_uid && entry.st_uid != geteuid();
}

const Refusal& LastRefusal() { return refusal; }

bool FindName(const char* path, LastName last, FoundName* found) {
  refusal = Refusal{};
  if (path == nullptr || *path == '\0') {
    errno = ENOENT;
    return false;
  }
  std::deque<std::string> names;
  PushFront(names, path);
  bool absolute = path[0] == '/';
  UniqueFd dir = OpenStart(absolute);
  Way way(absolute);
  bool throughLink = false;
  int links = 0;
  while (dir.ok()) {
    if (names.empty()) {
      errno = EISDIR;  // "/", or a path that ends in ".." or "."
      return false;
    }
    std::string name = std::move(names.front());
    names.pop_front();
    bool lastName = names.empty();
    if (name == "." || name == "..") {
      if (lastName) {
        errno = EISDIR;
        return false;
      }
      if (name == "..") {
        dir = UniqueFd(openat(dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        way.Up();
      }
      continue;
    }
    struct stat st {};
    bool exists = fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && !(lastName && errno == ENOENT)) return false;
    if (exists && S_ISLNK(st.st_mode) && (!lastName || last == LastName::Follow)) {
      std::string text;
      if (++links > MAX_LINKS) {
        errno = ELOOP;
        return false;
      }
      if (Breaks(dir.get(), st)) {
        Refuse(path, way.With(name), st);
        return false;
      }
      if (!ReadLink(dir.get(), name, &text)) return false;
      if (lastName) throughLink = true;
      PushFront(names, text);
      if (text[0] == '/') {
        dir = OpenStart(true);
        way.Restart();
      }
      continue;
    }
    if (lastName) {
      found->dir = std::move(dir);
      found->name = name;
      found->shown = way.With(name);
      found->asked = path;
      found->throughLink = throughLink;
      return true;
    }
    // A directory on the way; a link put in its place since the look above fails here.
    dir = UniqueFd(openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    way.Down(name);
  }
  return false;
}

bool RefusedByStickyRule(const FoundName& found, const struct stat& st) {
  if (!Breaks(found.dir.get(), st)) return false;
  Refuse(found.asked, found.shown, st);
  return true;
}

UniqueFd OpenDirectory(const char* path) {
  FoundName found;
  if (!FindName(path, LastName::Follow, &found)) return UniqueFd();
  return UniqueFd(openat(found.dir.get(), found.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool NewFile::Create(int dir, const std::string& name) {
  static std::mt19937 generator{std::random_device{}()};
  Remove();
  dir_ = UniqueFd(fcntl(dir, F_DUPFD_CLOEXEC, 3));
  if (!dir_.ok()) return false;
  std::string base = name.size() > 32 ? name.substr(0, 32) : name;  // room for the suffix
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".kavro-%08x", static_cast<unsigned>(generator()));
    std::string hidden = "." + base + suffix;
    fd_ = UniqueFd(openat(dir_.get(), hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd_.ok()) {
      name_ = name;
      hidden_ = hidden;
      Step(NewFileStep::Created, dir_.get(), hidden_);
      return true;
    }
    if (errno != EEXIST) break;
  }
  dir_.Reset();
  return false;
}

bool NewFile::SetOwner(uid_t uid, gid_t gid) { return fchown(fd_.get(), uid, gid) == 0; }

bool NewFile::SetMode(mode_t mode) {
  bool set = fchmod(fd_.get(), mode) == 0;
  int saved = errno;
  Step(NewFileStep::ModeSet, dir_.get(), hidden_);
  errno = saved;
  return set;
}

bool NewFile::IsThisFile(const std::string& name) const {
  struct stat mine {};
  struct stat there {};
  return fstat(fd_.get(), &mine) == 0 && fstatat(dir_.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

NewFile::Placed NewFile::PutInPlace() {
  if (!IsThisFile(hidden_)) {
    Forget();
    return Placed::Swapped;
  }
  Step(NewFileStep::Checked, dir_.get(), hidden_);
  // Exchanged with the old entry, not renamed over it: should another file have taken the
  // hidden name since the look above, the old one is put back.
  if (renameat2(dir_.get(), hidden_.c_str(), dir_.get(), name_.c_str(), RENAME_EXCHANGE) == 0) {
    bool mine = IsThisFile(name_);
    if (mine) {
      unlinkat(dir_.get(), hidden_.c_str(), 0);  // the old entry, under the hidden name now
    } else {
      renameat2(dir_.get(), hidden_.c_str(), dir_.get(), name_.c_str(), RENAME_EXCHANGE);
    }
    Forget();
    return mine ? Placed::Done : Placed::Swapped;
  }
  // No old entry, or a file system that cannot exchange (NFS): a plain rename.
  if (errno != ENOENT && errno != EINVAL && errno != ENOSYS) return Placed::Failed;
  if (renameat(dir_.get(), hidden_.c_str(), dir_.get(), name_.c_str()) != 0) return Placed::Failed;
  Placed placed = IsThisFile(name_) ? Placed::Done : Placed::TargetLost;
  Forget();
  return placed;
}

void NewFile::Remove() {
  int saved = errno;  // the failure that led here is what the caller tells
  if (fd_.ok() && IsThisFile(hidden_)) unlinkat(dir_.get(), hidden_.c_str(), 0);
  Forget();
  errno = saved;
}

void NewFile::Forget() {
  fd_.Reset();
  dir_.Reset();
  hidden_.clear();
  name_.clear();
}

void SetNewFileStepHookForTests(std::function<void(NewFileStep, int, const std::string&)> hook) {
  stepHook = std::move(hook);
}

}  // namespace plat
