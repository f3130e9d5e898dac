#pragma once
// A tune's lines read into the chosen voice's elements: the header fields, then the body's fields and
// music lines, each voice's music apart.

#include <vector>

#include "import/abc/element.h"
#include "import/abc/text.h"
#include "import/abc/warning_log.h"
#include "import/abc_import.h"

namespace spieluhr::abc {

/// The voice of `lines` (a tune, from its X: line on) that `options` chooses, as written; the file
/// header's fields apply first. Throws ImportError for a voice the tune lacks or a tune without K:.
/// `rounded` is set when a length grew too fine for the tick grid.
WrittenTune ReadTune(const std::vector<SourceLine>& fileHeader, const std::vector<SourceLine>& lines,
                     const AbcImportOptions& options, WarningLog& log, bool& rounded);

}  // namespace spieluhr::abc
