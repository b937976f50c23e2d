#include "config/messages.h"

#include <array>

namespace trevilon {

namespace {
std::array<std::string, kMessageCount + 1> g_messages;
}

void SetBuiltInMessages() {
  g_messages[66] = "INI-File not found.";
  g_messages[67] = "LNG-File not found.";
  g_messages[68] = "INI-File corrupt.";
  g_messages[69] = "LNG-File corrupt.";
}

const std::string& MessageText(int n) {
  static const std::string none;
  return n >= 1 && n <= kMessageCount ? g_messages[size_t(n)] : none;
}

void SetMessageText(int n, const std::string& text) {
  if (n >= 1 && n <= kMessageCount) g_messages[size_t(n)] = text.substr(0, 255);
}

void ResetMessages() {
  for (auto& m : g_messages) m.clear();
}

}  // namespace trevilon
