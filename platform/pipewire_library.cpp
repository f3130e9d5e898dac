#include "platform/pipewire_library.h"

#include "score/shared_library.h"

namespace spieluhr {

const PipeWireLibrary* LoadPipeWire(std::string& why) {
  // The library's soname, the one the headers it was built with belong to.
  constexpr const char* kPipeWireSoname = "libpipewire-0.3.so.0";
  return LoadLibraryOnce<PipeWireLibrary>(
      kPipeWireSoname,
      [](LibraryLoader& loader, PipeWireLibrary& library) {
#define SPIELUHR_PIPEWIRE_FIND(name) loader.Find(library.name, #name);
        SPIELUHR_PIPEWIRE_FUNCTIONS(SPIELUHR_PIPEWIRE_FIND)
#undef SPIELUHR_PIPEWIRE_FIND
        if (loader.Why().empty()) library.pw_init(nullptr, nullptr);
      },
      why);
}

}  // namespace spieluhr
