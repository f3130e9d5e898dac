#pragma once
// Text from a file or the command line made safe to print in a message: a NUL
// would cut it short and an escape byte would drive the terminal.

#include <string>
#include <string_view>

namespace spieluhr {

/// `text` with NUL as "\0", the other control bytes and DEL as "\xNN"; UTF-8 stays as it is.
std::string Printable(std::string_view text);

}  // namespace spieluhr
