#include "config/settings_file.h"

#include "config/config_reader.h"
#include "frame/startup.h"

namespace trevilon {

void ReadSettingsEntry() {
  int16_t key = 0;
  if (!EntryStart(&key)) return;
  NextToken();  // the value; what each key sets comes with the screens
  NextToken();
}

uint8_t LoadSettingsFile() { return LoadConfigFile(SettingsFileName, &ReadSettingsEntry); }

}  // namespace trevilon
