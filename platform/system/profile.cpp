// The profile services over script files: a write replaces the file whole (profile_store.h), so
// a script is never left half-written; several keys may go in one rewrite, and the writes to
// one file may be held back and go in together before the pump next waits. The file last read
// or written is kept parsed, and a read looks only at whether the file is still the one kept.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plat.h"
#include "platform/system/profile_parse.h"
#include "platform/system/profile_store.h"
#include "platform/win.h"

namespace plat::profile {
namespace {

// An edit as the caller gave it, kept while it is held back.
struct Edit {
  std::string section;
  std::optional<std::string> key;
  std::optional<std::string> value;
  ProfileKey View() const {
    return ProfileKey{section.c_str(), key ? key->c_str() : nullptr, value ? value->c_str() : nullptr};
  }
};

// Writes held back for one file (HoldProfileWrites), in the order they were made.
struct Holding {
  std::string file;  // empty: none held
  std::vector<Edit> edits;
  std::function<void(const ProfileKey&, int)> failed;
  int hook = 0;  // the pump's before-wait hook that writes them
};
Holding holding;

// The file last read or written, parsed, and what it was then. A run reads its script a few
// dozen times (each command line, each setting) and rewrites it for its results: one stat
// stands in for opening, reading and parsing it each time. A file changed since has another
// inode, size or time stamp and is read again. (Time stamps come from a coarse clock on older
// kernels, a few ms: there a change that keeps the size within one tick of the one before goes
// unseen, and the text kept is read. Another run of the same script, the one writer that
// could, is kept out by the script's lock.) For the file whose writes are held back, reads
// see the file with those writes made.
struct Kept {
  std::string path;  // as the caller named it
  struct stat st {};
  Document disk;  // the file as it is on disk
  Document seen;  // what reads see: the file with the writes held back for it
  bool valid = false;
};
Kept kept;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The text after one edit: a key set, or (value nullptr) deleted, or (key nullptr) its section.
std::string Edited(const Document& doc, const ProfileKey& edit) {
  if (edit.key == nullptr) return DeleteSection(doc, edit.section);
  if (edit.value == nullptr) return DeleteKey(doc, edit.section, edit.key);
  return SetValue(doc, edit.section, edit.key, edit.value);
}

bool Held(const char* path) { return !holding.file.empty() && holding.file == path; }

// What reads of `path` see: the disk's text with the writes held for it.
void See(const char* path) {
  kept.seen = kept.disk;
  if (!Held(path)) return;
  for (const Edit& edit : holding.edits) kept.seen = Parse(Edited(kept.seen, edit.View()));
}

void Keep(const char* path, const struct stat& st, Document disk) {
  kept.path = path;
  kept.st = st;
  kept.disk = std::move(disk);
  kept.valid = true;
  See(path);
}

// The kept file when `path` (as named) is still that file on disk.
bool KeptIs(const char* path, const struct stat& now) {
  return kept.valid && kept.path == path && SameFile(kept.st, now);
}

const Document& EmptyDocument() {
  static const Document empty = Parse(std::string());
  return empty;
}

// A script that cannot be read reads as an empty one (with whatever is held for it).
const Document& Load(const char* file) {
  if (file == nullptr) return EmptyDocument();
  struct stat now {};
  if (stat(file, &now) == 0 && KeptIs(file, now)) return kept.seen;
  struct stat st {};
  std::optional<std::string> text = ReadAll(file, &st);
  if (!text && !Held(file)) {
    kept.valid = false;
    return EmptyDocument();
  }
  struct stat none {};
  Keep(file, text ? st : none, Parse(text.value_or(std::string())));
  if (!text) kept.valid = false;  // seen once; a file that is not there is looked for again
  return kept.seen;
}

// Names and values that would change the file's structure are refused, not written.
bool SafeText(const char* text, std::string_view forbidden) {
  return text == nullptr || std::string_view(text).find_first_of(forbidden) == std::string_view::npos;
}

bool SafeEdit(const ProfileKey& edit) {
  return edit.section != nullptr && SafeText(edit.section, "]\r\n") && SafeText(edit.key, "=\r\n") &&
         SafeText(edit.value, "\r\n");
}

bool SafeEdits(const ProfileKey* edits, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!SafeEdit(edits[i])) return false;
  }
  return true;
}

// The edits in turn, each on the text the one before left, and the file rewritten once:
// the same bytes as one rewrite per edit. FALSE with errno saying why, as the C library's calls
// report a failure; none of the edits is in the file then.
BOOL WriteNow(const ProfileKey* edits, size_t count, const char* file) {
  std::optional<std::string> target = ResolveTarget(file);
  if (!target) return FALSE;
  struct stat st {};
  bool known = stat(target->c_str(), &st) == 0 && KeptIs(file, st);
  std::optional<std::string> text;
  if (known) {
    text = kept.disk.text;
  } else {
    text = ReadAll(target->c_str(), &st);
  }
  bool existed = text.has_value();
  if (!existed && errno != ENOENT) return FALSE;  // never replace what could not be read
  if (existed && !Writable(target->c_str(), st)) return FALSE;
  Document doc = known ? kept.disk : Parse(text.value_or(std::string()));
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

// The writes held back, into their file in one rewrite; each one that could not be written is
// told. FALSE (errno) then, and none of them is in the file.
BOOL WriteHeld() {
  if (holding.edits.empty()) return TRUE;
  std::vector<Edit> edits = std::move(holding.edits);
  holding.edits.clear();
  std::vector<ProfileKey> keys;
  keys.reserve(edits.size());
  for (const Edit& edit : edits) keys.push_back(edit.View());
  if (WriteNow(keys.data(), keys.size(), holding.file.c_str())) return TRUE;
  int error = errno;
  kept.valid = false;  // what reads saw held these; the file does not
  if (holding.failed) {
    for (const ProfileKey& key : keys) holding.failed(key, error);
  }
  errno = error;
  return FALSE;
}

void WriteHeldBeforeWaiting() { WriteHeld(); }

// Any end of the process that the program did not see coming (exit()): nothing held is lost.
void WriteHeldAtExit() { WriteHeld(); }

void StopHolding() {
  if (holding.hook != 0) RemoveIdleHook(holding.hook);
  holding = Holding{};
  kept.valid = false;
}

BOOL Write(const ProfileKey* edits, size_t count, const char* file) {
  if (file == nullptr || *file == '\0' || (edits == nullptr && count > 0) || !SafeEdits(edits, count)) {
    errno = EINVAL;
    return FALSE;
  }
  if (!Held(file)) {
    // A write to another file than the one held comes after what is held, as it would have.
    if (!holding.edits.empty()) WriteHeld();
    return WriteNow(edits, count, file);
  }
  Load(file);  // the file as reads see it, now with these too
  for (size_t i = 0; i < count; ++i) {
    const ProfileKey& e = edits[i];
    Edit edit{e.section, e.key ? std::optional<std::string>(e.key) : std::nullopt,
              e.value ? std::optional<std::string>(e.value) : std::nullopt};
    if (kept.valid) kept.seen = Parse(Edited(kept.seen, edit.View()));
    holding.edits.push_back(std::move(edit));
  }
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
  // Windows writes its profile cache out and forgets it for an all-null call.
  if (section == nullptr && key == nullptr && value == nullptr) {
    BOOL written = plat::profile::WriteHeld();
    plat::profile::kept.valid = false;
    return written;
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

void HoldProfileWrites(const char* file, std::function<void(const ProfileKey&, int)> failed) {
  using namespace profile;
  WriteHeld();
  StopHolding();
  if (file == nullptr || *file == '\0') return;
  static bool once = false;
  if (!once) {
    once = true;
    std::atexit(WriteHeldAtExit);
    // A platform reset (between tests) writes what is held, as the end of a process would.
    AddResetHook([] {
      WriteHeld();
      holding = Holding{};
    });
  }
  holding.file = file;
  holding.failed = std::move(failed);
  holding.hook = AddBeforeWaitHook(WriteHeldBeforeWaiting);
}

BOOL FlushProfileWrites() { return profile::WriteHeld(); }

}  // namespace plat
