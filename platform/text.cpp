// Bounded text copy: the one way the program puts text into its fixed-size fields.
#include <cstring>

#include "platform/win.h"

LPSTR lstrcpyn(LPSTR dest, LPCSTR src, int size) {
  if (dest == nullptr || size <= 0) return dest;
  if (src == nullptr) src = "";
  // memchr stops at the limit, so a source without a terminator inside it is never overread.
  const void* end = std::memchr(src, '\0', static_cast<size_t>(size - 1));
  size_t count = end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - src)
                                : static_cast<size_t>(size - 1);
  std::memmove(dest, src, count);
  dest[count] = '\0';
  return dest;
}
