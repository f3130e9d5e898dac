#pragma once
// The tune as it plays, written in our notation by the importers' score writer (-o FILE.txt): what the
// player tells becomes an imported tune whose every note and rest lasts the milliseconds it was played, in
// the tempo, the key and at the reference pitch it was played in.

#include "export/export_formats.h"

namespace spieluhr {

/// The score among the formats -o writes: "score", files named .txt.
const ExportFormat& ScoreExportFormat();

}  // namespace spieluhr
