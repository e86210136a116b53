// Fuzz target: dotted addresses (inet_addr). Any text: the classic forms are read as a model
// reads them, and nothing else is taken. Four bytes: each way of writing them reads back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#define KAVRO_NO_WSOCK_NAMES
#include "platform/net/winsock.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// One to four parts split at dots, each decimal, octal (a leading 0) or hexadecimal (0x),
// none empty; the parts before the last are bytes, the last fills the remaining bytes.
std::optional<uint32_t> Model(const std::string& text) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    size_t dot = text.find('.', from);
    parts.push_back(text.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> values;
  for (const std::string& p : parts) {
    std::string digits = p;
    unsigned base = 10;
    if (p.size() >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
      base = 16;
      digits = p.substr(2);
    } else if (p.size() >= 2 && p[0] == '0') {
      base = 8;
      digits = p.substr(1);
    }
    if (digits.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : digits) {
      unsigned d;
      if (c >= '0' && c <= '9') {
        d = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
      if (d >= base) return std::nullopt;
      v = v * base + d;
      if (v > 0xFFFFFFFFu) return std::nullopt;
    }
    values.push_back(v);
  }
  uint64_t result = 0;
  size_t n = values.size();
  for (size_t i = 0; i + 1 < n; ++i) {
    if (values[i] > 0xFF) return std::nullopt;
    result |= values[i] << (24 - 8 * i);
  }
  uint64_t lastLimit = 0xFFFFFFFFull >> (8 * (n - 1));
  if (values[n - 1] > lastLimit) return std::nullopt;
  return static_cast<uint32_t>(result | values[n - 1]);
}

uint32_t Read(const std::string& text) { return wsock::ntohl(wsock::inet_addr(text.c_str())); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  std::optional<uint32_t> expected = Model(text);
  uint32_t got = Read(text);
  // 255.255.255.255 is a real address, but inet_addr answers it with its failure value too.
  Check(got == (expected ? *expected : 0xFFFFFFFFu));

  if (size >= 4) {
    uint32_t a = (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3];
    char form[64];
    std::snprintf(form, sizeof form, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    Check(Read(form) == a);
    std::snprintf(form, sizeof form, "0x%x.0%o.%u", a >> 24, (a >> 16) & 0xFF, a & 0xFFFF);
    Check(Read(form) == a);
    std::snprintf(form, sizeof form, "%u.0X%X", a >> 24, a & 0xFFFFFF);
    Check(Read(form) == a);
    std::snprintf(form, sizeof form, "0%o", a);
    Check(Read(form) == a);
  }
  return 0;
}
