#pragma once
// Text the exporters take from the score and the command line: a score is
// bytes, often Latin-1 from older editors, and may hold control characters.

#include <string>
#include <string_view>

namespace spieluhr {

/// `text` as valid UTF-8: well-formed UTF-8 sequences stay, any other byte above 127 is read as
/// Latin-1, and control characters (tab included) become U+FFFD.
std::string TextAsUtf8(std::string_view text);

/// Appends `text` with & < > " written as XML entities, for element text and attribute values alike.
void AppendXmlEscaped(std::string& out, std::string_view text);

/// The file name of `path` without folders and without its last extension; empty for "-" or "".
std::string FileStem(const std::string& path);

}  // namespace spieluhr
