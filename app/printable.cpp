/*
 * Copies text byte by byte, replacing control bytes with visible escapes.
 */
#include "app/printable.h"

#include <cstdio>

namespace spieluhr {

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, or UTF-8 bytes could compare as negative and be escaped as control bytes.
    auto byte = static_cast<unsigned char>(c);
    if (byte == 0) {
      out += "\\0";
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace spieluhr
