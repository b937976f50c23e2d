#include "screens/screens.h"

#include "state/frame_state.h"

namespace trevilon {

namespace {

template <size_t B>
void LinkEditDialog(std::array<DialogItem, 3>& items, EditRec& first, EditRec& second, std::array<ButtonRec, B>& buttons,
                    uint8_t highlighted) {
  LinkItems(items.data(), 3);
  LinkButtons(buttons.data(), B);
  InitEdit(first);
  InitEdit(second);
  items[0].Edit = &first;
  items[1].Edit = &second;
  items[2].Button = &buttons[highlighted - 1];
}

}  // namespace

void LinkDescriptionDialog() {
  DescriptionDialogRecs& d = DialogLayouts.Description;
  LinkEditDialog(d.Items, d.NumberEdit, d.TextEdit, d.Buttons, 1);
}

void LinkConfigDialog() {
  ConfigDialogRecs& d = DialogLayouts.Config;
  d.SettingsEdit.Text = SettingsFileEdit.substr(0, d.SettingsEdit.MaxLen);
  d.LanguageEdit.Text = LanguageFileEdit.substr(0, d.LanguageEdit.MaxLen);
  LinkEditDialog(d.Items, d.SettingsEdit, d.LanguageEdit, d.Buttons, 3);
}

void LinkLauncherDialog() {
  LauncherDialogRecs& d = DialogLayouts.Launcher;
  LinkEditDialog(d.Items, d.CommandEdit, d.CaptionEdit, d.Buttons, 6);
}

}  // namespace trevilon
