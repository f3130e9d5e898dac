/*
 * Prepares raw text for the exporters. TextAsUtf8 walks the bytes once, keeps what is well-formed
 * and converts or replaces the rest. AppendXmlEscaped only swaps markup characters and passes
 * other bytes through, so its text has to be UTF-8 already. FileStem cuts a path down to a bare
 * name.
 */
#include "export/export_text.h"

#include <cstdint>

namespace spieluhr {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `text[i]` (overlong forms, surrogates and
// code points above U+10FFFF are not), or 0.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t lead = byte(i);
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  // The bounds test must come before the loop below, which reads up to length bytes from i.
  if (length == 0 || lead > 0xF4 || i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  // The second byte settles what the lead cannot: E0 80 would be an overlong form, ED A0 a
  // surrogate and F4 90 a value above U+10FFFF.
  uint8_t second = byte(i + 1);
  if (lead == 0xE0 && second < 0xA0) return 0;
  if (lead == 0xED && second >= 0xA0) return 0;
  if (lead == 0xF0 && second < 0x90) return 0;
  if (lead == 0xF4 && second >= 0x90) return 0;
  return length;
}

}  // namespace

std::string TextAsUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<uint8_t>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out += kReplacement;
      ++i;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (std::size_t length = Utf8SequenceAt(text, i); length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else if (c < 0xA0) {
      out += kReplacement;  // C1 controls
      ++i;
    } else {
      // A Latin-1 byte equals its code point, so two bytes hold it: E9 becomes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      ++i;
    }
  }
  return out;
}

void AppendXmlEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
}

std::string FileStem(const std::string& path) {
  if (path == "-") return "";
  std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  // A leading dot starts no extension: "a/.tune" gives ".tune", while "a/b.c.txt" gives "b.c".
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace spieluhr
