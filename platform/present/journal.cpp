// Lines on standard error, with the journal's priority prefix when standard error is the
// journal (see plat.h).
#include "platform/plat.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace plat {
namespace {

// "DEV:INODE", both decimal; anything else names no stream.
bool ParseStream(std::string_view text, unsigned long long* device, unsigned long long* inode) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view dev = text.substr(0, colon), ino = text.substr(colon + 1);
  auto [devEnd, devError] = std::from_chars(dev.data(), dev.data() + dev.size(), *device);
  auto [inoEnd, inoError] = std::from_chars(ino.data(), ino.data() + ino.size(), *inode);
  return devError == std::errc() && inoError == std::errc() && !dev.empty() && !ino.empty() &&
         devEnd == dev.data() + dev.size() && inoEnd == ino.data() + ino.size();
}

}  // namespace

bool StderrIsTheJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  unsigned long long device = 0, inode = 0;
  if (stream == nullptr || !ParseStream(stream, &device, &inode)) return false;
  struct stat err {};
  if (fstat(STDERR_FILENO, &err) != 0) return false;
  return static_cast<unsigned long long>(err.st_dev) == device && static_cast<unsigned long long>(err.st_ino) == inode;
}

void SayOnStderr(Priority priority, std::string_view text) {
  std::string prefix;
  if (StderrIsTheJournal()) prefix = "<" + std::to_string(static_cast<int>(priority)) + ">";
  std::string out;
  out.reserve(text.size() + prefix.size() + 1);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    out += prefix;
    out.append(text.substr(at, end - at));
    out += '\n';
    at = end + 1;
  }
  if (text.empty()) out = prefix + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace plat
