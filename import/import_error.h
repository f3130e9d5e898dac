#pragma once
// A file that cannot be imported at all, with the place of the fault.

#include <stdexcept>
#include <string>

#include "import/imported_tune.h"

namespace spieluhr {

/// Thrown by an importer; what() is the fault in a few words, `place` where it lies.
class ImportError : public std::runtime_error {
 public:
  ImportError(const SourcePlace& where, const std::string& fault) : std::runtime_error(fault), place(where) {}
  SourcePlace place;
};

}  // namespace spieluhr
