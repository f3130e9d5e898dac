// libFuzzer target: any bytes as a ringtone; the import must either fail with ImportError or
// give a sound tune.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/imported_tune_checks.h"
#include "import/import_error.h"
#include "import/rtttl_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    spieluhr::CheckImportedTune(spieluhr::ImportRtttl(text, {}));
  } catch (const spieluhr::ImportError&) {
  }
  return 0;
}
