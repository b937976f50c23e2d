#include "screens/format_screen.h"

#include "state/settings_state.h"
#include "fdc/format_table.h"
#include "state/format_state.h"
#include "state/frame_state.h"
#include "gui/graphics.h"
#include "gui/input.h"

namespace trevilon {

namespace {

// A stored id outside 1..n (no setting yet) shows the first radio.
template <size_t N>
RadioRec* RadioById(std::array<RadioRec, N>& radios, unsigned id) {
  return &radios[id >= 1 && id <= N ? id - 1 : 0];
}

}  // namespace

void LinkFormatScreen() {
  FormatScreenState& f = FormatScreen;
  LinkItems(f.Items.data(), kFormatItemCount);
  LinkRadios(f.LayoutRadios.data(), 2);
  LinkRadios(f.ModeRadios.data(), 4);
  LinkRadios(f.SizeRadios.data(), 5);
  LinkChecks(f.OptionChecks.data(), 8);
  LinkRadios(f.DriveRadios.data(), 2);
  LinkButtons(f.Buttons.data(), 2);

  FormatScreen.LabelEditRec.Text = Settings.LabelText.substr(0, FormatScreen.LabelEditRec.MaxLen);
  FormatScreen.SerialEditRec.Text = Settings.SerialText.substr(0, FormatScreen.SerialEditRec.MaxLen);
  InitEdit(FormatScreen.LabelEditRec);
  InitEdit(FormatScreen.SerialEditRec);
  LabelEdit.Edit = &FormatScreen.LabelEditRec;
  SerialEdit.Edit = &FormatScreen.SerialEditRec;

  FormatLayoutGroup.Radio = RadioById(f.LayoutRadios, Settings.FormatLayout);
  FormatModeGroup.Radio = RadioById(f.ModeRadios, Settings.FormatMode);
  FormatSizeGroup.Radio = RadioById(f.SizeRadios, Settings.FormatSize);
  FormatDriveGroup.Radio = RadioById(f.DriveRadios, FormatDrive + 1u);
  for (size_t k = 0; k < f.OptionChecks.size(); ++k) f.OptionChecks[k].Checked = Settings.FormatOptions[k] != 0;
  FormatOptionsGroup.Check = &f.OptionChecks[0];
  FormatButtons.Button = &f.Buttons[0];

  for (uint8_t d = 0; d < 2; ++d)
    if (DriveType[d] == formatcode::kNoDrive) f.DriveRadios[d].Enabled = false;
}

void DrawFormatGroups() {
  FormatScreenState& f = FormatScreen;
  const uint8_t mode = FormatModeGroup.Radio ? FormatModeGroup.Radio->Id : 0;
  const uint8_t layout = FormatLayoutGroup.Radio && FormatLayoutGroup.Radio->Id == 2 ? kLayoutExtraSector : kLayoutNormal;
  const uint8_t type = FormatDrive < 2 ? DriveType[FormatDrive] : 0;
  for (size_t k = 0; k < f.SizeRadios.size(); ++k)
    f.SizeRadios[k].Enabled = FormatSizeAvailable(kFormatSizeCodes[k], mode, layout, type);
  if (FormatSizeGroup.Radio == nullptr || !FormatSizeGroup.Radio->Enabled) {
    for (RadioRec& r : f.SizeRadios)
      if (r.Enabled) {
        FormatSizeGroup.Radio = &r;
        break;
      }
  }
  CheckRec& skew = f.OptionChecks[4];
  skew.Enabled = SkewOptionAvailable(mode, layout);

  HideMouse();
  WaitRetrace();
  DrawCheck(FormatOptionsGroup, skew);
  for (RadioRec& r : f.SizeRadios) DrawRadio(FormatSizeGroup, r, &r == FormatSizeGroup.Radio && r.Enabled);
  ShowMouse();
}

}  // namespace trevilon
