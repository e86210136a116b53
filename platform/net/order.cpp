// Byte order of the Windows Sockets interface. Kept apart from the POSIX headers, whose
// htons and friends may be macros that would rewrite these definitions.
#include "platform/net/internal.h"

#include <bit>

namespace wsock {
namespace {

constexpr bool LITTLE = std::endian::native == std::endian::little;

constexpr uint16_t Swap16(uint16_t v) { return LITTLE ? static_cast<uint16_t>((v >> 8) | (v << 8)) : v; }
constexpr uint32_t Swap32(uint32_t v) { return LITTLE ? __builtin_bswap32(v) : v; }

}  // namespace

uint16_t htons(uint16_t value) { return Swap16(value); }
uint16_t ntohs(uint16_t value) { return Swap16(value); }
uint32_t htonl(uint32_t value) { return Swap32(value); }
uint32_t ntohl(uint32_t value) { return Swap32(value); }

}  // namespace wsock
