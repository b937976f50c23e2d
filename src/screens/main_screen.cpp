#include "screens/main_screen.h"

#include "config/language_file.h"
#include "config/message_numbers.h"
#include "config/messages.h"
#include "state/settings_state.h"
#include "state/geometry_state.h"
#include "fdc/format_table.h"
#include "fdc/track_ops.h"
#include "state/file_manager_state.h"
#include "state/format_state.h"
#include "state/frame_state.h"
#include "gui/dialog.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "gui/drive_bay.h"
#include "platform/dos.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "screens/format_screen.h"

namespace trevilon {

namespace {

constexpr uint8_t kCaptionColour = 0, kPanelColour = 13;
// IconOfDrive: the drive is left out of the list.
constexpr uint8_t kNotListed = 0xFF;

template <size_t N>
RadioRec* RadioById(std::array<RadioRec, N>& radios, unsigned id) {
  return &radios[id >= 1 && id <= N ? id - 1 : 0];
}

template <size_t N>
void Register(int first_key, std::array<RadioRec, N>& radios, size_t from = 0) {
  for (size_t k = from; k < N; ++k) RegisterCaptionTarget(first_key + int(k - from), &radios[k].Caption);
}

// Copy screen first: keys shared with the format screen feed both.
void RegisterCaptions() {
  MainScreenState& m = MainScreen;
  Register(12, m.LayoutRadios);
  Register(22, m.SourceRadios);
  Register(42, m.TargetFormatRadios);
  Register(52, m.TargetRadios);
  for (size_t k = 0; k < m.Buttons.size(); ++k) RegisterCaptionTarget(61 + int(k), &m.Buttons[k].Caption);
  for (size_t k = 0; k < m.OptionChecks.size(); ++k) RegisterCaptionTarget(81 + int(k), &m.OptionChecks[k].Caption);

  FormatScreenState& f = FormatScreen;
  Register(43, f.SizeRadios);
  Register(52, f.DriveRadios);
  Register(122, f.LayoutRadios);
  Register(132, f.ModeRadios);
  for (size_t k = 0; k < f.Buttons.size(); ++k) RegisterCaptionTarget(140 + int(k), &f.Buttons[k].Caption);
  for (size_t k = 0; k < f.OptionChecks.size(); ++k) RegisterCaptionTarget(150 + int(k), &f.OptionChecks[k].Caption);
}

bool ExtraSectorSelected() { return LayoutGroup.Radio == &MainScreen.LayoutRadios[1]; }

// The DOS and MSCDEX calls that tell what a drive letter is.
constexpr uint8_t kDosInterrupt = 0x21, kMultiplexInterrupt = 0x2F;
constexpr uint16_t kIoctlGenericBlock = 0x440D;
constexpr uint16_t kGetDeviceParameters = 0x0860;  // CX: disk category, function 60h
constexpr uint8_t kParametersOfDefaultMedium = 4;   // special-functions byte of the request
constexpr uint16_t kIoctlIsRemote = 0x4409;
constexpr uint16_t kRemoteDrive = 0x1000;           // DX bit of the answer
constexpr uint16_t kCdromDriveCheck = 0x150B;
constexpr uint16_t kMscdexSignature = 0xADAD;
constexpr uint16_t kDosAccessDenied = 5, kDosInvalidDrive = 15;
// Device types of the parameter block: 320/360 KB, 1.2 MB, 720 KB, 8-inch
// single and double density, other (1.44 MB), 2.88 MB.
constexpr uint8_t kDev360 = 0, kDev1200 = 1, kDev720 = 2, kDev8InchSingle = 3, kDev8InchDouble = 4;
constexpr uint8_t kDevFixed = 5, kDevOther = 7, kDev2880 = 9;

uint8_t IconOfDrive(uint8_t drive) {
  if (drive <= 2) {
    const uint8_t type = DriveType[drive - 1];
    if (type == formatcode::kNoDrive) return kNotListed;
    return IsFiveInchDrive(type) ? driveicon::kFiveInch : driveicon::kThreeInch;
  }
  const uint16_t ds = platform::dos::DataSegment();
  platform::Regs r;
  platform::Poke8(ds, kCountryBufferOffset, kParametersOfDefaultMedium);
  r.ax = kIoctlGenericBlock;
  r.cx = kGetDeviceParameters;
  r.bx = drive;
  r.ds = ds;
  r.dx = kCountryBufferOffset;
  platform::Int(kDosInterrupt, r);
  if (!r.carry && r.ax != kDosAccessDenied) {
    switch (platform::Peek8(ds, uint16_t(kCountryBufferOffset + 1))) {
      case kDev360: case kDev1200: case kDev8InchSingle: case kDev8InchDouble: return driveicon::kFiveInch;
      case kDev720: case kDevOther: case kDev2880: return driveicon::kThreeInch;
      case kDevFixed: return driveicon::kFixed;  // a fixed disk answers the IOCTL too
      default: return driveicon::kOtherLocal;
    }
  }
  if (r.ax == kDosInvalidDrive) return kNotListed;
  platform::Regs cd;
  cd.ax = kCdromDriveCheck;
  cd.cx = uint16_t(drive - 1);
  platform::Int(kMultiplexInterrupt, cd);
  if (cd.bx == kMscdexSignature && cd.ax != 0) return driveicon::kCdRom;
  platform::Regs remote;
  remote.ax = kIoctlIsRemote;
  remote.bx = drive;
  platform::Int(kDosInterrupt, remote);
  return (!remote.carry && (remote.dx & kRemoteDrive)) ? driveicon::kNetwork : driveicon::kFixed;
}

}  // namespace

void BuildDriveList() {
  for (uint8_t k = 0; k < kMaxListedDrives; ++k)
    FileManagerScreen.DriveRadios[k] = RadioRec{.X = 48, .W = 40, .Id = uint8_t(k + 1)};
  LinkRadios(FileManagerScreen.DriveRadios.data(), kMaxListedDrives);
  MainScreen.DriveCount = 0;
  const uint16_t ds = platform::dos::DataSegment();
  for (uint8_t drive = 1; drive <= 26 && MainScreen.DriveCount < kMaxListedDrives; ++drive) {
    const uint8_t icon = IconOfDrive(drive);
    if (icon == kNotListed) continue;
    const uint8_t k = MainScreen.DriveCount++;
    DriveTable[k] = DriveEntry{drive, icon};
    const uint16_t at = uint16_t(kDriveCaptionOffset + platform::dataseg::kDriveCaptionBytes * k);
    platform::WriteLengthText(ds, at, std::string{char('A' + drive - 1), ':'});
    FileManagerScreen.DriveRadios[k].Caption = platform::FarPtr{at, ds};
  }
  if (MainScreen.DriveCount > 0) {
    FileManagerScreen.DriveRadios[MainScreen.DriveCount - 1].Next = &FileManagerScreen.DriveRadios[0];
    FileManagerScreen.DriveRadios[0].Prev = &FileManagerScreen.DriveRadios[MainScreen.DriveCount - 1];
  }
}

void ReadCountryFormat() {
  const uint16_t ds = platform::dos::DataSegment();
  CountryFormat = CountryFormatRec{};
  if (!platform::dos::GetCountryInfo(ds, kCountryBufferOffset).ok) return;
  CountryFormat.DateOrder = uint8_t(platform::Peek16(ds, kCountryBufferOffset));
  CountryFormat.Clock24 = (platform::Peek8(ds, uint16_t(kCountryBufferOffset + 17)) & 1) != 0;
  CountryFormat.DateSeparator = char(platform::Peek8(ds, uint16_t(kCountryBufferOffset + 11)));
  CountryFormat.TimeSeparator = char(platform::Peek8(ds, uint16_t(kCountryBufferOffset + 13)));
}

void ApplyOptionRules() {
  MainScreenState& m = MainScreen;
  const bool extra = ExtraSectorSelected();
  for (CheckRec* c : {&UsedCylindersOnly, &ConvertToFormat, &SkewFormatCheck}) c->Enabled = !extra;
  if (extra) TargetFormatGroup.Radio = &m.TargetFormatRadios[0];
  if (ConvertToFormat.Checked) UsedCylindersOnly.Checked = true;
  if (!UsedCylindersOnly.Checked) ConvertToFormat.Checked = false;
  if (NewSourceEachCopy.Checked) RepeatCopy.Checked = true;
  if (!RepeatCopy.Checked) NewSourceEachCopy.Checked = false;
}

void LinkScreens() {
  MainScreenState& m = MainScreen;
  LinkRadios(m.LayoutRadios.data(), 2);
  LinkRadios(m.TargetFormatRadios.data(), 6);
  LinkChecks(m.OptionChecks.data(), 11);
  LinkButtons(m.Buttons.data(), kMainButtonCount);
  LinkRadios(m.SourceRadios.data(), 3);
  LinkRadios(m.TargetRadios.data(), 3);
  LinkFormatScreen();

  MainScreen.SourceEditRec.Text = Settings.SourceFileText.substr(0, MainScreen.SourceEditRec.MaxLen);
  MainScreen.TargetEditRec.Text = Settings.TargetFileText.substr(0, MainScreen.TargetEditRec.MaxLen);
  InitEdit(MainScreen.SourceEditRec);
  InitEdit(MainScreen.TargetEditRec);
  SourceFileEdit.Edit = &MainScreen.SourceEditRec;
  TargetFileEdit.Edit = &MainScreen.TargetEditRec;

  SourceGroup.Radio = RadioById(m.SourceRadios, SourceDrive + 1u);
  TargetGroup.Radio = RadioById(m.TargetRadios, TargetDrive + 1u);
  LayoutGroup.Radio = RadioById(m.LayoutRadios, Settings.LayoutChoice);
  TargetFormatGroup.Radio = RadioById(m.TargetFormatRadios, Settings.TargetFormatChoice);
  for (size_t k = 0; k < m.OptionChecks.size(); ++k) m.OptionChecks[k].Checked = Settings.CopyOptions[k] != 0;
  OptionsGroup.Check = &m.OptionChecks[0];
  MainButtons.Button = &m.Buttons[0];

  ApplyOptionRules();
  LayoutKind = LayoutGroup.Radio->Id;
  TargetFormatCode = kTargetFormatCodes[TargetFormatGroup.Radio->Id - 1];

  for (uint8_t d = 0; d < 2; ++d)
    if (DriveType[d] == formatcode::kNoDrive) {
      m.SourceRadios[d].Enabled = false;
      m.TargetRadios[d].Enabled = false;
    }
  FocusItem = &MainButtons;
}

void StoreScreenSettings() {
  MainScreenState& m = MainScreen;
  if (LayoutGroup.Radio) Settings.LayoutChoice = LayoutGroup.Radio->Id;
  if (TargetFormatGroup.Radio) Settings.TargetFormatChoice = TargetFormatGroup.Radio->Id;
  for (size_t k = 0; k < m.OptionChecks.size(); ++k) Settings.CopyOptions[k] = m.OptionChecks[k].Checked ? 1 : 0;
  Settings.SourceFileText = MainScreen.SourceEditRec.Text;
  Settings.TargetFileText = MainScreen.TargetEditRec.Text;

  FormatScreenState& f = FormatScreen;
  if (FormatSizeGroup.Radio) Settings.FormatSize = FormatSizeGroup.Radio->Id;
  if (FormatLayoutGroup.Radio) Settings.FormatLayout = FormatLayoutGroup.Radio->Id;
  if (FormatModeGroup.Radio) Settings.FormatMode = FormatModeGroup.Radio->Id;
  for (size_t k = 0; k < f.OptionChecks.size(); ++k) Settings.FormatOptions[k] = f.OptionChecks[k].Checked ? 1 : 0;
  if (FormatDriveGroup.Radio) FormatDrive = uint8_t(FormatDriveGroup.Radio->Id - 1);
  Settings.LabelText = FormatScreen.LabelEditRec.Text;
  Settings.SerialText = FormatScreen.SerialEditRec.Text;

  if (SortFieldGroup.Radio) Settings.SortField = SortFieldGroup.Radio->Id;
  if (SortOrderGroup.Radio) Settings.SortOrder = SortOrderGroup.Radio->Id;
  Settings.MaskText = FileManagerScreen.MaskEditRec.Text;
}

void BuildMainScreen() {
  LinkItems(MainScreen.Items.data(), kMainItemCount);
  RegisterCaptions();
  BuildDriveList();
  ReadCountryFormat();
  TrackOps.DrawProgressHook = &DrawProgress;
  TrackOps.ShowCylinderHeadHook = &ShowCylinderHead;
  LinkScreens();
  DrawMainScreen();
}

void DrawMainCaptions() {
  struct Caption {
    int message;
    uint16_t x, y;
  };
  HideMouse();
  const std::string left = MessageText(msg::kSourceTitle), right = MessageText(msg::kTargetTitle);
  DrawText(CenterX(12, uint16_t(left.size()), 243 - 12), 239, kCaptionColour, kPanelColour, left);
  DrawText(CenterX(396, uint16_t(right.size()), 628 - 396), 239, kCaptionColour, kPanelColour, right);
  static constexpr Caption kGroupCaptions[] = {{msg::kLayoutCaption, 24, 272},
                                               {msg::kSourceCaption, 24, 384},
                                               {msg::kTargetFormatCaption, 408, 272},
                                               {msg::kTargetCaption, 408, 384}};
  for (const Caption& c : kGroupCaptions) DrawText(c.x, c.y, kCaptionColour, kPanelColour, MessageText(c.message));
  ShowMouse();
}

void DrawSourceGroups() {
  MainScreenState& m = MainScreen;
  const uint8_t layout = ExtraSectorSelected() ? kLayoutExtraSector : kLayoutNormal;
  const uint8_t type = TargetDrive < 3 ? DriveType[TargetDrive] : 0;
  for (size_t k = 0; k < m.TargetFormatRadios.size(); ++k)
    m.TargetFormatRadios[k].Enabled = TargetFormatAvailable(kTargetFormatCodes[k], ConvertToFormat.Checked, layout, type);
  RadioRec* sel = TargetFormatGroup.Radio ? TargetFormatGroup.Radio : &m.TargetFormatRadios[0];
  while (!sel->Enabled) sel = sel->Next;  // "as source" is always enabled
  TargetFormatGroup.Radio = sel;
  RadioRec& extra = m.LayoutRadios[1];
  extra.Enabled = sel == &m.TargetFormatRadios[0];

  HideMouse();
  WaitRetrace();
  DrawRadio(LayoutGroup, extra, LayoutGroup.Radio == &extra);
  for (RadioRec& r : m.TargetFormatRadios) DrawRadio(TargetFormatGroup, r, &r == sel);
  ShowMouse();
}

void DrawMainScreen() {
  MainScreenState& m = MainScreen;
  HideMouse();
  DrawEdit(MainScreen.SourceEditRec, false);
  DrawEdit(MainScreen.TargetEditRec, false);
  for (RadioRec& r : m.SourceRadios) DrawRadio(SourceGroup, r, false);
  for (RadioRec& r : m.TargetRadios) DrawRadio(TargetGroup, r, false);
  for (RadioRec& r : m.LayoutRadios) DrawRadio(LayoutGroup, r, false);
  for (CheckRec& c : m.OptionChecks) DrawCheck(OptionsGroup, c);
  DrawRadio(LayoutGroup, *LayoutGroup.Radio, true);
  DrawRadio(SourceGroup, *SourceGroup.Radio, true);
  DrawRadio(TargetGroup, *TargetGroup.Radio, true);
  for (ButtonRec& b : m.Buttons) DrawButton(b, kButtonUp);
  DrawSourceGroups();
  DrawDrivePicture(SourceDrive, false, 0);
  DrawDrivePicture(TargetDrive, false, 1);
  if (FocusItem) SetFocus(FocusItem->Next, FocusItem);
  ShowMouse();
}

void SaveMainOptions() {
  MainOptionsSnapshot& s = MainScreen.Snapshot;
  for (size_t k = 0; k < s.Checked.size(); ++k) s.Checked[k] = MainScreen.OptionChecks[k].Checked;
  s.SourceDrive = SourceDrive;
  s.TargetDrive = TargetDrive;
  s.LayoutKind = LayoutKind;
  s.TargetFormatCode = TargetFormatCode;
}

void RestoreMainOptions() {
  const MainOptionsSnapshot& s = MainScreen.Snapshot;
  for (size_t k = 0; k < s.Checked.size(); ++k) MainScreen.OptionChecks[k].Checked = s.Checked[k];
  SourceDrive = s.SourceDrive;
  TargetDrive = s.TargetDrive;
  LayoutKind = s.LayoutKind;
  TargetFormatCode = s.TargetFormatCode;
}

}  // namespace trevilon
