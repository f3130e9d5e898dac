#include "output/sndfile_library.h"

#include <dlfcn.h>

namespace spieluhr {

namespace {

// The library's soname, the one the header it was built with belongs to.
constexpr const char* kSndfileSoname = "libsndfile.so.1";

struct Loaded {
  SndfileLibrary library;
  std::string why;  ///< empty when the library is there with every function
};

Loaded Load() {
  Loaded loaded;
  void* handle = dlopen(kSndfileSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    loaded.why = std::string("cannot load ") + kSndfileSoname + ": " + (error != nullptr ? error : "unknown error");
    return loaded;
  }
#define SPIELUHR_SNDFILE_FIND(name)                                                            \
  loaded.library.name = reinterpret_cast<decltype(loaded.library.name)>(dlsym(handle, #name)); \
  if (loaded.library.name == nullptr) {                                                        \
    loaded.why = std::string(kSndfileSoname) + " has no " #name;                               \
    return loaded;                                                                             \
  }
  SPIELUHR_SNDFILE_FUNCTIONS(SPIELUHR_SNDFILE_FIND)
#undef SPIELUHR_SNDFILE_FIND
  return loaded;
}

}  // namespace

const SndfileLibrary* LoadSndfile(std::string& why) {
  static const Loaded loaded = Load();
  if (!loaded.why.empty()) {
    why = loaded.why;
    return nullptr;
  }
  return &loaded.library;
}

}  // namespace spieluhr
