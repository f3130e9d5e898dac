// libFuzzer target: any bytes as an ABC file. The first byte picks the chord voice, the tune
// number and a voice name; the import must either fail with ImportError or give a sound tune.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/imported_tune_checks.h"
#include "import/abc_import.h"
#include "import/import_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  spieluhr::AbcImportOptions options;
  options.chordVoice = static_cast<spieluhr::ChordVoice>(data[0] % 3);
  if ((data[0] >> 2) % 4 != 0) options.tune = std::to_string((data[0] >> 2) % 4);
  if (data[0] & 0x80) options.voiceName = "2";
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    spieluhr::CheckImportedTune(spieluhr::ImportAbc(text, options));
  } catch (const spieluhr::ImportError&) {
  }
  return 0;
}
