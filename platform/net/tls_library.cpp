// Loads the system's TLS library on first use and finds the functions the TLS layer calls.
#include "platform/net/tls_library.h"

#include <dlfcn.h>

namespace plat::sock {
namespace {

#define KAVRO_TEXT(x) #x
#define KAVRO_NUMBER_TEXT(x) KAVRO_TEXT(x)
// The library of the ABI the program was built against: "libssl.so.3".
constexpr const char SYSTEM_LIBRARY[] = "libssl.so." KAVRO_NUMBER_TEXT(OPENSSL_SHLIB_VERSION);

std::string libraryFile = SYSTEM_LIBRARY;
TlsLibrary table;
bool loaded = false;

}  // namespace

const TlsLibrary* LoadTlsLibrary(std::string& why) {
  if (loaded) return &table;
  // Local: the library's symbols stay out of the program's own name space.
  void* handle = dlopen(libraryFile.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    why = "the TLS library cannot be loaded (" + std::string(error != nullptr ? error : libraryFile) + ")";
    return nullptr;
  }
  // dlsym on libssl's handle also finds what its libcrypto defines.
  TlsLibrary found;
  const char* missing = nullptr;
#define KAVRO_TLS_LOOKUP(name)                                                   \
  found.name = reinterpret_cast<decltype(found.name)>(dlsym(handle, #name));     \
  if (found.name == nullptr && missing == nullptr) missing = #name;
  KAVRO_TLS_FUNCTIONS(KAVRO_TLS_LOOKUP)
#undef KAVRO_TLS_LOOKUP
  if (missing != nullptr) {
    why = "the TLS library " + libraryFile + " has no " + missing;
    dlclose(handle);
    return nullptr;
  }
  table = found;
  loaded = true;
  return &table;
}

}  // namespace plat::sock

namespace plat {

void SetTlsLibraryFile(const char* file) {
  sock::libraryFile = file != nullptr ? file : sock::SYSTEM_LIBRARY;
  sock::loaded = false;
}

}  // namespace plat
