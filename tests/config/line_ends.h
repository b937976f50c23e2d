// The line ends a test file is written with: the shipped files use CR LF,
// editors on other systems write LF or CR.
#pragma once
#include <string>
#include <vector>

namespace testing_support {

inline const std::vector<std::string> kLineEndStyles = {"\r\n", "\n", "\r"};

// `text` (CR LF line ends) with every CR LF replaced by `eol`.
inline std::string WithLineEnds(const std::string& text, const std::string& eol) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += eol;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The line ends of `text`, in order, each as "\r\n", "\n" or "\r".
inline std::vector<std::string> LineEndsOf(const std::string& text) {
  std::vector<std::string> ends;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ends.push_back("\r\n"), ++i;
    else if (text[i] == '\r' || text[i] == '\n') ends.push_back(std::string(1, text[i]));
  }
  return ends;
}

}  // namespace testing_support
