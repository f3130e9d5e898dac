#include "import/abc/text.h"

namespace spieluhr::abc {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (IsSpace(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (IsSpace(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view WithoutComment(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && (i == 0 || s[i - 1] != '\\')) return Trim(s.substr(0, i));
  }
  return Trim(s);
}

bool IsFieldLine(std::string_view line) {
  if (line.size() < 2 || line[1] != ':') return false;
  const char c = line[0];
  if (c == '+') return true;
  // "d:" is a line of decorations for the music line above; the other note letters begin music.
  if (!IsLetter(c) || (c >= 'a' && c <= 'g' && c != 'd')) return false;
  return line.size() == 2 || (line[2] != '|' && line[2] != ':');
}

}  // namespace spieluhr::abc
