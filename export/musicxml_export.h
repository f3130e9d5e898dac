#pragma once
// -o tune.musicxml: the tune as MusicXML 4.0, partwise, one part.

#include "export/sheet_music.h"

namespace spieluhr {

class MusicXmlExporter final : public SheetMusicExporter {
 public:
  using SheetMusicExporter::SheetMusicExporter;

 protected:
  std::string Write(const SheetMusic& sheet) override;
};

}  // namespace spieluhr
