#pragma once
// A voice's elements, in playing order, written onto the tick grid of an imported tune.

#include <cstddef>
#include <vector>

#include "import/abc/element.h"
#include "import/abc/warning_log.h"
#include "import/imported_tune.h"

namespace spieluhr::abc {

/// Adds the notes, tempos, keys, meters and lyrics of `written` played in `order` to `tune`, and sets its
/// end. Tied notes of one pitch become one; `rounded` is set when a time grew too fine for the grid, and
/// a note that comes to no tick at all is left out with a warning in `log`.
void EmitTune(const WrittenTune& written, const std::vector<size_t>& order, ImportedTune& tune, WarningLog& log,
              bool& rounded);

}  // namespace spieluhr::abc
