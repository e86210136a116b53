// Files that hold passwords: the owner and mode rule, and a read through one descriptor.
#include "ftp/words/secret_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string Mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Who besides its owner may read the file; "" for nobody.
std::string OtherReaders(mode_t mode) {
  bool group = (mode & S_IRGRP) != 0;
  bool others = (mode & S_IROTH) != 0;
  if (group && others) return "its group and others";
  if (group) return "its group";
  if (others) return "others";
  return "";
}

// The descriptor's file, under the rule; "" when it passes.
std::string Refusal(const struct stat& st, const char* path) {
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (st.st_uid != geteuid()) {
    return "belongs to " + UserWords(st.st_uid) + ", not to " + UserWords(geteuid()) + ", whom kavro runs as";
  }
  std::string readers = OtherReaders(st.st_mode);
  if (!readers.empty()) {
    return "can be read by " + readers + " (mode " + Mode(st.st_mode) + "); make it readable by its owner alone (chmod 600 " +
           path + ")";
  }
  if (static_cast<uint64_t>(st.st_size) > SECRET_FILE_LIMIT) return "is larger than 1 MiB";
  return "";
}

}  // namespace

void SecretText::Make(size_t size) {
  Wipe();
  bytes_ = std::make_unique<char[]>(size + 1);
  capacity_ = size + 1;
  size_ = 0;
}

void SecretText::Wipe() {
  if (bytes_) explicit_bzero(bytes_.get(), capacity_);
  size_ = 0;
}

std::string UserWords(unsigned uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[1024];
  std::string number = "uid " + std::to_string(uid);
  if (getpwuid_r(static_cast<uid_t>(uid), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) return number;
  return "user " + std::string(found->pw_name) + " (" + number + ")";
}

bool ReadSecretFile(const char* path, const std::string& what, SecretText& text, std::string* why) {
  // Not blocking: a named pipe in the file's place must not hold the run; it is refused below.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *why = what + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *why = what + " cannot be read: " + std::strerror(errno);
    close(fd);
    return false;
  }
  std::string refusal = Refusal(st, path);
  if (!refusal.empty()) {
    *why = what + " " + refusal + ", so it is not used";
    close(fd);
    return false;
  }
  size_t size = static_cast<size_t>(st.st_size);
  text.Make(size);
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, text.data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = what + " cannot be read: " + std::strerror(errno);
      text.Wipe();
      close(fd);
      return false;
    }
    if (n == 0) break;  // it became shorter meanwhile: what is there is the file
    got += static_cast<size_t>(n);
  }
  close(fd);
  text.SetSize(got);
  text.data()[got] = '\0';
  return true;
}
