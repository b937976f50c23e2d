// The message table: every text the program reports by number. Texts come
// from the language file; a few are built in so that start-up can report a
// missing or corrupt settings or language file before any has been read.
#pragma once
#include <string>

namespace trevilon {

constexpr int kMessageCount = 75;

void SetBuiltInMessages();
const std::string& MessageText(int n);
void SetMessageText(int n, const std::string& text);
void ResetMessages();

}  // namespace trevilon
