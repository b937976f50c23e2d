#include "config/language_file.h"

#include "config/config_reader.h"
#include "config/messages.h"
#include "frame/startup.h"

namespace trevilon {

void ReadLanguageEntry() {
  int16_t key = 0;
  if (!EntryStart(&key)) return;
  NextToken();
  // The message texts of the message boxes; the captions come with the screens.
  int message = 0;
  if (key >= 310 && key <= 316) message = key - 310 + 21;
  else if (key >= 317 && key <= 320) message = key - 317 + 71;
  else if (key >= 341 && key <= 351) message = key - 341 + 39;
  else if (key >= 360 && key <= 370) message = key - 360 + 28;
  else if (key >= 371 && key <= 375) message = key - 371 + 66;
  if (message != 0 && ConfigReader.TokenKind != TokenEnd) SetMessageText(message, ConfigReader.TokenString);
  NextToken();
}

uint8_t LoadLanguageFile() { return LoadConfigFile(LanguageFileName, &ReadLanguageEntry); }

}  // namespace trevilon
