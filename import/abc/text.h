#pragma once
// The bytes of an ABC file: its lines, blanks, letters and comments, as every stage of the reader sees them.

#include <cstdint>
#include <string_view>

namespace spieluhr::abc {

/// The largest number read in lengths, tuplets, tempos and bar counts: larger ones are taken as this.
inline constexpr int64_t kLargestNumber = 1000000;

/// One line of the file, without its line end, and its number counting from 1.
struct SourceLine {
  std::string_view text;
  uint32_t number = 0;
};

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsSpace(char c) { return c == ' ' || c == '\t'; }
inline bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
/// A note letter of either octave: A..G or a..g.
inline bool IsNoteLetter(char c) { return (c >= 'A' && c <= 'G') || (c >= 'a' && c <= 'g'); }

/// `s` without blanks and CRs at either end.
std::string_view Trim(std::string_view s);

/// A field's value without its comment; "\%" is a percent sign, not a comment.
std::string_view WithoutComment(std::string_view s);

/// A field line "T:..." whose letter opens a field; a music line that starts "a:|" is no field.
bool IsFieldLine(std::string_view line);

/// Calls `visit` with each line of `text`, without its LF, CR LF or lone CR, until it returns false.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  uint32_t number = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    if (!visit(SourceLine{text.substr(at, end - at), ++number})) return;
    at = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
  }
}

}  // namespace spieluhr::abc
