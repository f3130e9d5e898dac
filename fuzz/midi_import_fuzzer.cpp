// libFuzzer target: any bytes as a MIDI file. The first byte picks the options (bits 0-1 the chord
// voice: top, bottom, last; bit 2 --quantize=1/16; bits 3-4 --track 1 to 3 or none; bit 5
// --channel=10; bit 6 --channel=1); the import must either fail with ImportError or give a sound
// tune whose score passes the checker.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/imported_tune_checks.h"
#include "import/import_error.h"
#include "import/midi_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  spieluhr::ImportOptions options;
  options.sourceName = "fuzz.mid";
  options.voice = static_cast<spieluhr::ChordVoice>((data[0] & 3) % 3);
  if (data[0] & 4) options.quantize = 16;
  options.track = (data[0] >> 3) & 3;
  if (data[0] & 32) options.channel = 10;
  if (data[0] & 64) options.channel = 1;
  const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    spieluhr::CheckImportedTune(spieluhr::ImportMidi(file, options));
  } catch (const spieluhr::ImportError&) {
  }
  return 0;
}
