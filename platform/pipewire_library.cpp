#include "platform/pipewire_library.h"

#include <dlfcn.h>

namespace spieluhr {

namespace {

// The library's soname, the one the headers it was built with belong to.
constexpr const char* kPipeWireSoname = "libpipewire-0.3.so.0";

struct Loaded {
  PipeWireLibrary library;
  std::string why;  ///< empty when the library is there with every function
};

Loaded Load() {
  Loaded loaded;
  // Never closed: the threads the library starts run until the program ends.
  void* handle = dlopen(kPipeWireSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    loaded.why = std::string("cannot load ") + kPipeWireSoname + ": " + (error != nullptr ? error : "unknown error");
    return loaded;
  }
#define SPIELUHR_PIPEWIRE_FIND(name)                                                           \
  loaded.library.name = reinterpret_cast<decltype(loaded.library.name)>(dlsym(handle, #name)); \
  if (loaded.library.name == nullptr) {                                                        \
    loaded.why = std::string(kPipeWireSoname) + " has no " #name;                              \
    return loaded;                                                                             \
  }
  SPIELUHR_PIPEWIRE_FUNCTIONS(SPIELUHR_PIPEWIRE_FIND)
#undef SPIELUHR_PIPEWIRE_FIND
  loaded.library.pw_init(nullptr, nullptr);
  return loaded;
}

}  // namespace

const PipeWireLibrary* LoadPipeWire(std::string& why) {
  static const Loaded loaded = Load();
  if (!loaded.why.empty()) {
    why = loaded.why;
    return nullptr;
  }
  return &loaded.library;
}

}  // namespace spieluhr
