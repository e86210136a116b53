// The profile services over script files: a write replaces the file whole (sibling temporary
// file, then rename), so a script is never left half-written; several keys may go in one
// rewrite. The file last read or written is kept parsed, and a read looks only at whether the
// file is still the one kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plat.h"
#include "platform/system/profile_parse.h"
#include "platform/system/shared_dir.h"
#include "platform/system/write_all.h"
#include "platform/win.h"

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

// The whole file, or nothing (errno tells why: ENOENT for a missing file).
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

// The file last read or written, parsed, and what it was then. A run reads its script a few
// dozen times (each command line, each setting) and rewrites it for its results: one stat
// stands in for opening, reading and parsing it each time. A file changed since has another
// inode, size or time stamp and is read again. (Time stamps come from a coarse clock, a few ms:
// a change that keeps the size within one tick of the one before goes unseen, and the text
// kept is read. Another run of the same script, the one writer that could, is kept out by the
// script's lock.)
struct Kept {
  std::string path;  // as the caller named it
  struct stat st {};
  Document doc;
  bool valid = false;
};
Kept kept;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

void Keep(const char* path, const struct stat& st, Document doc) {
  kept.path = path;
  kept.st = st;
  kept.doc = std::move(doc);
  kept.valid = true;
}

// The kept text when `path` (as named, or as resolved for a write) is still that file.
const Document* KeptFor(const char* path, const struct stat& now) {
  if (!kept.valid || kept.path != path || !SameFile(kept.st, now)) return nullptr;
  return &kept.doc;
}

const Document& EmptyDocument() {
  static const Document empty = Parse(std::string());
  return empty;
}

// A script that cannot be read reads as an empty one.
const Document& Load(const char* file) {
  if (file == nullptr) return EmptyDocument();
  struct stat now {};
  if (stat(file, &now) == 0) {
    if (const Document* doc = KeptFor(file, now)) return *doc;
  }
  struct stat st {};
  std::optional<std::string> text = ReadAll(file, &st);
  if (!text) {
    kept.valid = false;
    return EmptyDocument();
  }
  Keep(file, st, Parse(std::move(*text)));
  return kept.doc;
}

// Like the read-only attribute on Windows: a file without any write bit is not written to,
// whoever runs the program (root included).
bool Writable(const char* path, const struct stat& st) {
  if ((st.st_mode & 0222) == 0) {
    errno = EACCES;
    return false;
  }
  return access(path, W_OK) == 0;
}

mode_t NewFileMode() {
  mode_t mask = umask(022);
  umask(mask);
  return 0666 & ~mask;
}

// Where the bytes go: the target of a symlink, so the link stays a link.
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
  plat::NewFile::Placed placed = ok ? file.PutInPlace() : plat::NewFile::Placed::Failed;
  if (placed != plat::NewFile::Placed::Done) {
    int error = errno;  // why the write failed (a full disk), not how the clean-up went
    file.Remove();  // harmless when its name is no longer its own
    errno = error;
    return 0;
  }
  // The file now in place, as a later look at its name will see it (the rename moved its ctime).
  if (fstat(file.fd(), written) != 0) written->st_ino = 0;
  SyncDirectory(place);
  return 1;
}

// `written`: what the file is once the new text is in it.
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

// Names and values that would change the file's structure are refused, not written.
bool SafeText(const char* text, std::string_view forbidden) {
  return text == nullptr || std::string_view(text).find_first_of(forbidden) == std::string_view::npos;
}

bool SafeEdit(const ProfileKey& edit) {
  return edit.section != nullptr && SafeText(edit.section, "]\r\n") && SafeText(edit.key, "=\r\n") &&
         SafeText(edit.value, "\r\n");
}

// The text after one edit: a key set, or (value nullptr) deleted, or (key nullptr) its section.
std::string Edited(const Document& doc, const ProfileKey& edit) {
  if (edit.key == nullptr) return DeleteSection(doc, edit.section);
  if (edit.value == nullptr) return DeleteKey(doc, edit.section, edit.key);
  return SetValue(doc, edit.section, edit.key, edit.value);
}

// The edits in turn, each on the text the one before left, and the file rewritten once:
// the same bytes as one rewrite per edit. FALSE with errno saying why, as the C library's calls
// report a failure; none of the edits is in the file then.
BOOL Write(const ProfileKey* edits, size_t count, const char* file) {
  if (file == nullptr || *file == '\0' || (edits == nullptr && count > 0)) {
    errno = EINVAL;
    return FALSE;
  }
  for (size_t i = 0; i < count; ++i) {
    if (!SafeEdit(edits[i])) {
      errno = EINVAL;
      return FALSE;
    }
  }
  std::optional<std::string> target = ResolveTarget(file);
  if (!target) return FALSE;
  struct stat st {};
  const Document* keptDoc = stat(target->c_str(), &st) == 0 ? KeptFor(target->c_str(), st) : nullptr;
  if (keptDoc == nullptr) keptDoc = KeptFor(file, st);  // kept under the name the caller gave
  std::optional<std::string> text;
  if (keptDoc != nullptr) {
    text = keptDoc->text;
  } else {
    text = ReadAll(target->c_str(), &st);
  }
  bool existed = text.has_value();
  if (!existed && errno != ENOENT) return FALSE;  // never replace what could not be read
  if (existed && !Writable(target->c_str(), st)) return FALSE;
  Document doc = keptDoc != nullptr ? *keptDoc : Parse(text.value_or(std::string()));
  std::string oldText = doc.text;
  bool changes = existed;
  for (size_t i = 0; i < count; ++i) {
    // Deleting from a file that is not there changes nothing.
    if (!existed && (edits[i].key == nullptr || edits[i].value == nullptr)) continue;
    doc = Parse(Edited(doc, edits[i]));
    changes = true;
  }
  if (!changes) return TRUE;
  struct stat written {};
  kept.valid = false;  // whatever happens, the file kept may not be what is there now
  if (!Store(oldText, existed, st, *target, doc.text, &written)) return FALSE;
  if (written.st_ino != 0) Keep(file, written, std::move(doc));
  return TRUE;
}

// A list of names, each terminated, with one more terminator at the end; when it does not fit,
// it is cut and still ends in two terminators, and the result is size - 2.
int CopyList(const std::vector<std::string>& names, char* buffer, int size) {
  if (size < 2) {
    if (size == 1) buffer[0] = '\0';
    return 0;
  }
  std::string all;
  for (const std::string& n : names) all += n + '\0';
  size_t room = static_cast<size_t>(size) - 1;
  if (all.size() <= room) {
    std::memcpy(buffer, all.data(), all.size());
    buffer[all.size()] = '\0';
    return static_cast<int>(all.size());
  }
  std::memcpy(buffer, all.data(), room - 1);
  buffer[room - 1] = '\0';
  buffer[room] = '\0';
  return size - 2;
}

int CopyText(std::string_view text, char* buffer, int size) {
  if (size <= 0) return 0;
  size_t count = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return static_cast<int>(count);
}

}  // namespace
}  // namespace plat::profile

int GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, int size,
                            LPCSTR file) {
  using namespace plat::profile;
  if (buffer == nullptr || size <= 0) return 0;
  const Document& doc = Load(file);
  if (section == nullptr) return CopyList(SectionNames(doc), buffer, size);
  if (key == nullptr) return CopyList(KeyNames(doc, section), buffer, size);
  std::optional<std::string> value = FindValue(doc, section, key);
  return CopyText(value ? std::string_view(*value) : std::string_view(defaultValue ? defaultValue : ""),
                  buffer, size);
}

UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, int defaultValue, LPCSTR file) {
  using namespace plat::profile;
  if (section == nullptr || key == nullptr) return static_cast<UINT>(defaultValue);
  std::optional<std::string> value = FindValue(Load(file), section, key);
  if (!value || value->empty()) return static_cast<UINT>(defaultValue);
  // The leading integer: an optional sign and digits; anything else reads as 0.
  const char* p = value->c_str();
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  long long n = 0;
  while (*p >= '0' && *p <= '9') {
    if (n < INT_MAX + 1LL) n = n * 10 + (*p - '0');
    ++p;
  }
  if (negative) n = -n;
  if (n > INT_MAX) n = INT_MAX;
  if (n < INT_MIN) n = INT_MIN;
  return static_cast<UINT>(static_cast<int>(n));
}

BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  // Windows flushes its profile cache for an all-null call: the file kept is forgotten.
  if (section == nullptr && key == nullptr && value == nullptr) {
    plat::profile::kept.valid = false;
    return TRUE;
  }
  if (section == nullptr) {
    errno = EINVAL;
    return FALSE;
  }
  plat::ProfileKey edit{section, key, value};
  return plat::profile::Write(&edit, 1, file);
}

namespace plat {

BOOL WriteProfileKeys(const ProfileKey* keys, size_t count, const char* file) {
  return profile::Write(keys, count, file);
}

}  // namespace plat
