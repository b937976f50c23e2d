// Code page 437, the program's character set, and UTF-8, the host's: the
// script's text, the terminal, the window's typed text and the run report
// all cross between the two here.
#pragma once
#include <string>
#include <string_view>

namespace host {

// UTF-8 to code page 437; characters it lacks become '?'.
std::string Utf8ToCp437(std::string_view utf8);
// The program's code page 437 text as UTF-8, for a host terminal or log.
std::string Cp437ToUtf8(std::string_view cp437);

}  // namespace host
