/*
 * Takes the program from the DOS command line to the main loop and out again through an exit code.
 * The switches are read first and leave their results in shared frame state; the interrupt vectors
 * are saved before initialisation, which ends by installing hooks. Buffers and built-in messages
 * are set up before the language file is read, and drives are detected before the chosen ones are
 * checked. A start that fails prints one console line and exits without entering the main loop.
 */
#include "frame/startup.h"

#include "filemanager/file_manager.h"
#include "shell/dos_shell.h"

#include "config/config_reader.h"
#include "config/language_file.h"
#include "config/message_numbers.h"
#include "config/messages.h"
#include "config/settings_file.h"
#include "copy/description_dialog.h"
#include "state/geometry_state.h"
#include "copy/image_file.h"
#include "copy/passes.h"
#include "fdc/fdc_driver.h"
#include "state/format_state.h"
#include "frame/main_loop.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "gui/text.h"
#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/interrupts.h"
#include "screens/data_file.h"
#include "screens/main_screen.h"
#include "store/memory_manager.h"
#include "store/track_store.h"

namespace trevilon {

namespace {

// Longest path kept, in characters; longer parameters and file names are cut, not refused.
constexpr size_t kNameLimit = 79;

// INT 10h function 1Ah, read display combination: AL comes back as 1Ah.
constexpr uint16_t kDisplayCombination = 0x1A00;
constexpr uint8_t kDisplayCombinationAnswer = 0x1A;

// A drive the settings name is missing: callers have always been told 1.
constexpr uint8_t kExitDriveMissing = 1;

std::string Cut(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

// Each item is one line; a leading '\n' marks an empty line before it.
const char* const kStandardUsage[] = {
    "\nTREVILON [/I=[drive:][path]filename]",
    "          [/L=[drive:][path]filename]",
    "          [/S+|-] [/AC|F] [/+|0|-] [/?|H] [/??|HH]",
    "\nStandard parameters",
    "\n/I=[drive:][path]filename    Use the specified .INI file",
    "/L=[drive:][path]filename    Use the specified .LNG file",
    "/S+                          Force sound on",
    "/S-                          Force sound off",
    "/AC                          Autostart copy",
    "/AF                          Autostart format",
    "/+                           Fastest possible disk access",
    "/0                           Normal disk speed",
    "/-                           Slow down disk access for safety purpose",
    "/?|H                         Display standard parameters",
    "/??|HH                       Display advanced parameters",
};

const char* const kAdvancedUsage[] = {
    "\nTREVILON [/C0|1|2] [/E+|-]",
    "\nAdvanced parameters",
    "\n/C0                          Always wait for disk change (default)",
    "/C1                          Don't wait for disk change when a disk is in drive",
    "/C2                          Never request disk change",
    "/E+                          Display message when error occurs (default)",
    "/E-                          Display no message when error occurs",
};

char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// A start-up failure before the graphics screen: its message on the console,
// and its number as the exit code, so that a batch caller sees the failure.
[[noreturn]] void EndStartUp(uint8_t message, bool free_block) {
  platform::dos::WriteLine(MessageText(message));
  if (free_block) FreeConventionalBlock();
  platform::dos::Exit(message);
}

}  // namespace

// Collects the whole text and writes it with one call. "\nStandard parameters" becomes LF CR, the
// words, then CR LF.
void PrintUsage(bool advanced) {
  std::string out;
  auto emit = [&](const char* item) {
    // The stored text of an item after an empty line starts with LF CR.
    if (item[0] == '\n') {
      out += "\n\r";
      ++item;
    }
    out += item;
    out += "\r\n";
  };
  if (advanced)
    for (const char* item : kAdvancedUsage) emit(item);
  else
    for (const char* item : kStandardUsage) emit(item);
  out += "\r\n";
  platform::dos::WriteStdout(out);
}

// Runs once per start: the program directory is put in front of whatever the two file name fields
// hold, so a second call would prefix them twice.
void ParseCommandLine() {
  std::string path = platform::dos::ParamStr(0);
  // The backslash stays in the directory: "C:\TOOLS\X.EXE" gives "C:\TOOLS\".
  if (size_t slash = path.rfind('\\'); slash != std::string::npos) {
    ProgramDir = path.substr(0, slash + 1);
  } else {
    // Without a path in parameter 0 the current directory stands in. Drive 2 with "DOS" gives
    // "C:\DOS\"; an empty or failed directory query leaves "C:\", which already ends in a
    // backslash.
    uint8_t drive = platform::dos::CurrentDrive();
    std::string dir = std::string(1, char('A' + drive)) + ":\\" + platform::dos::CurrentDirectory(0).value_or("");
    if (dir.back() != '\\') dir += '\\';
    ProgramDir = dir;
  }
  ProgramDir = Cut(ProgramDir, kNameLimit);
  UpperCase(ProgramDir);

  SettingsFileEdit = ProgramDir + SettingsFileEdit;
  LanguageFileEdit = ProgramDir + LanguageFileEdit;
  DiskSpeed = kDiskSpeedNormal;
  SoundMode = kSoundOff;
  DiskChangeMode = 0;
  ShowErrorMessages = 1;

  int count = platform::dos::ParamCount();
  for (int i = 1; i <= count; ++i) {
    // The cut counts the switch too, so after "/I=" or "/L=" at most 76 characters of a name
    // remain.
    std::string p = Cut(platform::dos::ParamStr(i), kNameLimit);
    // Compared in exact case, ahead of the switch below, which ignores case.
    if (p == "/ZuNo") {
      platform::dos::WriteLine("Internal revision : " + std::to_string(kInternalRevision));
      platform::dos::Exit(0);
    }
    // Anything that is not a slash followed by at least one character is skipped without a
    // message.
    if (p.size() < 2 || p[0] != '/') continue;
    char third = p.size() >= 3 ? p[2] : '\0';
    bool has_third = p.size() >= 3;
    switch (UpperChar(p[1])) {
      case 'S':
        if (has_third && third == '-') SoundMode = kSoundForcedOff;
        else if (has_third && third == '+') SoundMode = kSoundForcedOn;
        break;
      case 'I':
        // Skips three characters without looking at the third; "/I" and "/I=" both leave the name
        // empty.
        SettingsFileEdit = p.size() > 3 ? p.substr(3) : "";
        break;
      case 'L':
        LanguageFileEdit = p.size() > 3 ? p.substr(3) : "";
        break;
      case '+':
        DiskSpeed = uint8_t(DiskSpeed - 1);
        break;
      case '0':
        DiskSpeed = kDiskSpeedNormalSwitch;
        break;
      case '-':
        DiskSpeed = uint8_t(DiskSpeed + 1);
        break;
      case 'A':
        // Only C selects copy; "/AF", a bare "/A" and other letters select format.
        AutostartMode = (has_third && UpperChar(third) == 'C') ? kAutostartCopy : kAutostartFormat;
        break;
      case 'C':
        // Only a digit is defined; "/C" alone keeps the default mode.
        if (has_third) DiskChangeMode = uint8_t(uint8_t(third) - uint8_t('0'));
        break;
      case 'E':
        if (has_third && third == '-') ShowErrorMessages = 0;
        break;
      case '?':
      case 'H': {
        char t = UpperChar(third);
        // A second '?' or 'H', in either mix, asks for the advanced page. The program ends here,
        // so later parameters are not read.
        PrintUsage(has_third && (t == '?' || t == 'H'));
        platform::dos::Exit(0);
      }
      default:
        break;
    }
  }
  // Directory plus name can exceed the limit, so the working names are cut once more; the edit
  // fields keep the full text.
  SettingsFileName = Cut(SettingsFileEdit, kNameLimit);
  LanguageFileName = Cut(LanguageFileEdit, kNameLimit);
}

// Also reached through RebuildProgram, so the mode decides what is repeated: settings, the VGA
// test and the ROM font belong to the first start alone, and the extended store is left as it is
// after a copy program.
void InitProgram(uint8_t mode) {
  RebuildProgram = &InitProgram;
  DescribeImageFile = [](const std::string& path) { ImageDescriptionDialog(path, kDescribeFromFileManager); };
  AllocateBuffers();
  SwapTrackBuffers();
  // The reader works in the DMA buffer, so this has to be set before the language and settings
  // files are loaded.
  ConfigReader.FileBufferSegment = DmaBuffer;
  // Gives EndStartUp a text to print even when the language file itself cannot be read.
  SetBuiltInMessages();

  uint8_t result = LoadLanguageFile();
  if (result == ConfigNotReadable) EndStartUp(msg::kLanguageNotFound, true);
  if (result == ConfigCorrupt) EndStartUp(msg::kLanguageCorrupt, true);
  if (mode == kInitFirstStart) {
    result = LoadSettingsFile();
    if (result == ConfigNotReadable) EndStartUp(msg::kSettingsNotFound, true);
    if (result == ConfigCorrupt) EndStartUp(msg::kSettingsCorrupt, true);
    // The display combination call answers only on a VGA.
    platform::Regs r;
    r.ax = kDisplayCombination;
    platform::Int(platform::bios::kVideoInterrupt, r);
    if (r.al() != kDisplayCombinationAnswer) EndStartUp(msg::kNoVga, false);
    GetRomFont();
  }
  LoadDataFile();
  InitMouse();
  if (mode != kInitAfterCopyProgram) InitExtendedStore();
  // Hooks go in last: the failure exits above leave without restoring interrupt vectors.
  InstallHooks();
}

void DetectDrives() {
  // CMOS drive types 0 to 5 (none, 360 KB, 1.2 MB, 720 KB, 1.44 MB, 2.88 MB).
  static constexpr uint8_t kFromCmos[] = {formatcode::kNoDrive, formatcode::k360,  formatcode::k1200,
                                          formatcode::k720,     formatcode::k1440, formatcode::k2880};
  // A drive that reports 36 sectors per track is a 2.88 MB drive whatever its CMOS type says.
  constexpr uint8_t kSectors2880 = 36;
  for (uint8_t drive = 0; drive < 2; ++drive) {
    platform::bios::DriveParameters p;
    // Asks three times and keeps the last answer.
    for (int i = 0; i < 3; ++i) p = platform::bios::GetDriveParameters(drive);
    // A type number outside the table leaves the drive's entry unchanged.
    if (p.bl < sizeof kFromCmos) DriveType[drive] = kFromCmos[p.bl];
    // Comes after the table lookup so that it wins: BL 4 first gives 1.44 MB, then CL 36 changes
    // it to 2.88 MB.
    if (p.cl == kSectors2880) DriveType[drive] = formatcode::k2880;
  }
  // The image file has its own slot in the drive table, so choosing it as source or target passes
  // the missing-drive check.
  DriveType[kImageFileDrive] = formatcode::kImageFile;
}

void Shutdown() {
  ReleaseMemory();
  ReleaseDrivesToDos();
  RestoreInterruptVectors();
  // DOS exit codes are one byte, so only the low byte of LastError reaches the caller.
  platform::dos::Exit(uint8_t(LastError));
}

void RunProgram() {
  // The swap-and-run facility is set up with the external-program runner.
  ParseCommandLine();
  // Must come before InitProgram installs the hooks, or the exit paths would restore the hooked
  // vectors.
  SaveInterruptVectors();
  StartVideoMode = platform::bios::GetVideoMode();
  LocateDriveAccessFlags();
  InitProgram(kInitFirstStart);
  // A forced mode carries an offset while the settings are loaded; it is taken off here, leaving
  // the plain mode.
  if (SoundMode >= kSoundForced) SoundMode = uint8_t(SoundMode - kSoundForced);
  // "/0" is held as a value of its own during loading and becomes the normal speed only now.
  if (DiskSpeed == kDiskSpeedNormalSwitch) DiskSpeed = kDiskSpeedNormal;
  DetectDrives();
  if (DriveType[SourceDrive] == formatcode::kNoDrive || DriveType[TargetDrive] == formatcode::kNoDrive ||
      DriveType[FormatDrive] == formatcode::kNoDrive) {
    RestoreInterruptVectors();
    ReleaseMemory();
    platform::dos::WriteLine(MessageText(msg::kDriveMissing));
    platform::dos::Exit(kExitDriveMissing);
  }
  BuildMainScreen();
  LinkFileManagerScreen();
  DrawMainCaptions();
  SetScreenBlank(0);
  // Drops anything start-up left behind, because Shutdown hands this value out as the exit code.
  LastError = 0;
  MainLoop();
  Shutdown();
}

}  // namespace trevilon
