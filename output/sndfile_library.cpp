#include "output/sndfile_library.h"

#include "score/shared_library.h"

namespace spieluhr {

const SndfileLibrary* LoadSndfile(std::string& why) {
  // The library's soname, the one the header it was built with belongs to.
  constexpr const char* kSndfileSoname = "libsndfile.so.1";
  return LoadLibraryOnce<SndfileLibrary>(
      kSndfileSoname,
      [](LibraryLoader& loader, SndfileLibrary& library) {
#define SPIELUHR_SNDFILE_FIND(name) loader.Find(library.name, #name);
        SPIELUHR_SNDFILE_FUNCTIONS(SPIELUHR_SNDFILE_FIND)
#undef SPIELUHR_SNDFILE_FIND
      },
      why);
}

}  // namespace spieluhr
