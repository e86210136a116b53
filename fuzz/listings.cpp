// Fuzz target: a server's listings and features as MGET reads them. Any bytes are read
// without reading past their end; every name MGET would make a local file of is a plain name
// (no '/', no control character, not "." or ".."), which ShownName keeps on one line; and a
// name written into an MLSD line as a file, or an NLST line, is read back exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ftp/words/many_names.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckNames(const std::vector<ListedName>& entries) {
  for (const ListedName& entry : entries) {
    if (!SafeLocalName(entry.name)) continue;
    Check(entry.name.find('/') == std::string::npos && entry.name != "." && entry.name != "..");
    for (unsigned char c : entry.name) Check(c >= 32 && c != 127);
  }
  for (const ListedName& entry : entries) {
    std::string shown = ShownName(entry.name);
    for (unsigned char c : shown) Check(c >= 32 && c != 127);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  CheckNames(ReadMlsdListing(input));
  CheckNames(ReadNlstListing(input));
  (void)FeaturesOfferMlsd(input);
  int64_t seconds = 0;
  long nanoseconds = 0;
  if (ReadModifiedTime(input, &seconds, &nanoseconds)) Check(nanoseconds >= 0 && nanoseconds < 1000000000);
  std::string directory, pattern;
  if (SplitPattern(input, &directory, &pattern)) Check(!pattern.empty() && pattern.find('/') == std::string::npos);
  // A name of any bytes but line ends, as a server writes it, reads back whole.
  std::string name;
  for (char c : input) {
    if (c != '\r' && c != '\n') name += c;
  }
  if (!name.empty()) {
    std::vector<ListedName> mlsd = ReadMlsdListing("type=file;size=1; " + name + "\r\n");
    Check(mlsd.size() == 1 && mlsd[0].file && mlsd[0].name == name);
    if (name.find('/') == std::string::npos) {
      std::vector<ListedName> nlst = ReadNlstListing(name + "\n");
      Check(nlst.size() == 1 && nlst[0].name == name);
    }
  }
  return 0;
}
