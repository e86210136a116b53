// The names of a command of many files (MGET, MPUT): the pattern and its directory, the
// server's features and listings read into names, and which names may become local files.
// Pure functions, with no state of the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "in/orders-*.csv" -> directory "in", pattern "orders-*.csv"; "/x/*" -> "/x" and "*"; "*.csv" ->
// "" (the session's directory) and "*.csv"; "/*" -> "/" and "*". The wildcards count in the last
// part only. false when the pattern part is empty ("in/").
bool SplitPattern(const std::string& whole, std::string* directory, std::string* pattern);
// A file `name` in `directory` as a remote path: "in" and "a.csv" -> "in/a.csv"; "" -> "a.csv".
std::string InDirectory(const std::string& directory, const std::string& name);
// Whether the name matches the pattern: fnmatch's rules ('*', '?', "[...]", '\' quotes), byte
// for byte, a leading dot matched by '*' as by any character.
bool NameMatches(const std::string& pattern, const std::string& name);

// Whether a FEAT reply's feature lines name MLST or MLSD (MLSD comes with MLST).
bool FeaturesOfferMlsd(const std::string& reply);

// One entry of a listing: its name as the server gave it, and whether it is a file.
struct ListedName {
  std::string name;
  bool file = true;
};
// The entries of an MLSD listing: "fact=value;fact=value; name" per line; a file is one whose
// type fact is "file" (fact names and the value without case); dir, cdir, pdir, links and
// others are not. Lines without the space before the name are passed over.
std::vector<ListedName> ReadMlsdListing(const std::string& text);
// The entries of an NLST listing, one a line, each the last part of its path (servers give
// "in/a.csv" or "a.csv"); all count as files until the server says otherwise.
std::vector<ListedName> ReadNlstListing(const std::string& text);

// Whether a listed name may be made a file in the local directory: not empty, not "." or
// "..", and with no '/', NUL or control character (bytes below 32, and 127).
bool SafeLocalName(const std::string& name);
// The name for words on one line: control characters and bytes that are not printable ASCII
// as \xNN, backslashes doubled.
std::string ShownName(const std::string& name);

// MDTM's answer, "213 YYYYMMDDhhmmss[.sss]" in UTC, as a time since the epoch. false for any
// other reply.
bool ReadModifiedTime(const std::string& reply, int64_t* seconds, long* nanoseconds);
