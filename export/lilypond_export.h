#pragma once
// -o tune.ly: the tune as LilyPond input, one staff, absolute pitches.

#include "export/sheet_music.h"

namespace spieluhr {

class LilyPondExporter final : public SheetMusicExporter {
 public:
  using SheetMusicExporter::SheetMusicExporter;

 protected:
  std::string Write(const SheetMusic& sheet) override;
};

}  // namespace spieluhr
