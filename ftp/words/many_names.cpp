// The names of a command of many files: patterns, features, listings, and safe local names.
//
// Listing shapes, as servers send them:
//   MLSD (ProFTPD):   "modify=20270101000000;perm=adfr;size=5;type=file;unique=FD00U1;UNIX.group=0; a.csv"
//   MLSD (pure-ftpd): "type=file;size=5;modify=20270101000000;UNIX.mode=0644;unique=801g1; a.csv"
//   MLSD entries:     "type=cdir;... ." and "type=pdir;... .." for the directory itself and its parent
//   NLST (vsftpd):    "in/a.csv" for "NLST in", "a.csv" for "NLST"
//   NLST (ProFTPD, pure-ftpd): "a.csv" for "NLST in"
#include "ftp/words/many_names.h"

#include <fnmatch.h>
#include <strings.h>

#include <cstdio>
#include <ctime>

namespace {

// The lines of a listing, without their line ends (LF or CR LF); an empty last line is none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool SameWithoutCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

bool SplitPattern(const std::string& whole, std::string* directory, std::string* pattern) {
  size_t slash = whole.rfind('/');
  if (slash == std::string::npos) {
    directory->clear();
    *pattern = whole;
  } else {
    *directory = slash == 0 ? "/" : whole.substr(0, slash);
    *pattern = whole.substr(slash + 1);
  }
  return !pattern->empty();
}

std::string InDirectory(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// A leading '.' is matched only by a '.' in the pattern, as a shell's glob does: a name with a
// leading dot is another client's upload under way (".report.csv.kavro-part"), or no file for
// the job, and "MGET /out/*" with DeleteAfterGet would take it away from under its writer.
bool NameMatches(const std::string& pattern, const std::string& name) {
  return fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0;
}

bool FeaturesOfferMlsd(const std::string& reply) {
  for (const std::string& line : Lines(reply)) {
    // Feature lines begin with a space; the first word of the line is the feature.
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || start == 0) continue;
    size_t end = line.find(' ', start);
    std::string feature = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (SameWithoutCase(feature, "MLST") || SameWithoutCase(feature, "MLSD")) return true;
  }
  return false;
}

std::vector<ListedName> ReadMlsdListing(const std::string& text) {
  std::vector<ListedName> entries;
  for (const std::string& line : Lines(text)) {
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    ListedName entry;
    entry.name = line.substr(space + 1);
    entry.file = false;
    std::string facts = line.substr(0, space);
    size_t start = 0;
    while (start < facts.size()) {
      size_t end = facts.find(';', start);
      if (end == std::string::npos) end = facts.size();
      std::string fact = facts.substr(start, end - start);
      size_t equals = fact.find('=');
      if (equals != std::string::npos && SameWithoutCase(fact.substr(0, equals), "type")) {
        entry.file = SameWithoutCase(fact.substr(equals + 1), "file");
      }
      start = end + 1;
    }
    entries.push_back(entry);
  }
  return entries;
}

std::vector<ListedName> ReadNlstListing(const std::string& text) {
  std::vector<ListedName> entries;
  for (const std::string& line : Lines(text)) {
    if (line.empty()) continue;
    size_t slash = line.rfind('/');
    ListedName entry;
    entry.name = slash == std::string::npos ? line : line.substr(slash + 1);
    entries.push_back(entry);
  }
  return entries;
}

bool SafeLocalName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c == '/' || c < 32 || c == 127) return false;
  }
  return true;
}

std::string ShownName(const std::string& name) {
  std::string shown;
  for (unsigned char c : name) {
    if (c == '\\') {
      shown += "\\\\";
    } else if (c < 32 || c == 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

bool ReadModifiedTime(const std::string& reply, int64_t* seconds, long* nanoseconds) {
  // "213 20270107023015" or "213 20270107023015.123"
  if (reply.size() < 18 || reply.compare(0, 4, "213 ") != 0) return false;
  int value[6] = {};
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  size_t at = 4;
  for (int i = 0; i < 6; ++i) {
    for (int d = 0; d < widths[i]; ++d, ++at) {
      if (at >= reply.size() || reply[at] < '0' || reply[at] > '9') return false;
      value[i] = value[i] * 10 + (reply[at] - '0');
    }
  }
  long fraction = 0;
  if (at < reply.size() && reply[at] == '.') {
    long scale = 100000000;
    for (++at; at < reply.size() && reply[at] >= '0' && reply[at] <= '9'; ++at) {
      fraction += (reply[at] - '0') * scale;
      scale /= 10;
    }
  }
  if (value[1] < 1 || value[1] > 12 || value[2] < 1 || value[2] > 31 || value[3] > 23 || value[4] > 59 ||
      value[5] > 60)
    return false;
  std::tm when{};
  when.tm_year = value[0] - 1900;
  when.tm_mon = value[1] - 1;
  when.tm_mday = value[2];
  when.tm_hour = value[3];
  when.tm_min = value[4];
  when.tm_sec = value[5];
  *seconds = static_cast<int64_t>(timegm(&when));  // the server gives UTC
  *nanoseconds = fraction;
  return true;
}
