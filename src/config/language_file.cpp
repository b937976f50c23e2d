#include "config/language_file.h"

#include "config/config_reader.h"
#include "config/messages.h"
#include "frame/startup.h"

namespace trevilon {

void ReadLanguageEntry() {
  int16_t key = 0;
  if (!EntryStart(&key)) return;
  NextToken();
  // Messages are keys 1..75; the captions and their limits come with the screens.
  if (key >= 1 && key <= kMessageCount && ConfigReader.TokenKind != TokenEnd)
    SetMessageText(key, ConfigReader.TokenString);
  NextToken();
}

uint8_t LoadLanguageFile() { return LoadConfigFile(LanguageFileName, &ReadLanguageEntry); }

}  // namespace trevilon
