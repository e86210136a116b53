// A file that holds passwords (a netrc, a [Settings] PasswordFile): read whole, through one
// descriptor, only when it is a regular file that belongs to the user kavro runs as and that
// neither its group nor others may read, as the classic ftp asks of a netrc. Otherwise it is
// refused as a whole, with words that say why; nothing of it is used.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

// The bytes of such a file, wiped when they go.
class SecretText {
 public:
  SecretText() = default;
  ~SecretText() { Wipe(); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  char* data() { return bytes_.get(); }
  size_t size() const { return size_; }
  // Room for `size` bytes (and a terminator), wiping what was held before.
  void Make(size_t size);
  void SetSize(size_t size) { size_ = size; }
  void Wipe();

 private:
  std::unique_ptr<char[]> bytes_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

// The most such a file may hold.
constexpr size_t SECRET_FILE_LIMIT = 1024 * 1024;

// Reads `path` into `text` under the rules above. false when it is refused or cannot be read;
// *why then says so in words that follow `what` (the file as the person knows it:
// "[Settings] PasswordFile /etc/kavro/pw"): "... can be read by group or others (mode 0644)".
bool ReadSecretFile(const char* path, const std::string& what, SecretText& text, std::string* why);

// "user alice (uid 1000)", or "uid 1000" where no name is known.
std::string UserWords(unsigned uid);
