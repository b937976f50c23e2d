#include "shell/dos_shell.h"

#include <array>

#include "config/language_file.h"
#include "config/messages.h"
#include "state/settings_state.h"
#include "fdc/fdc_driver.h"
#include "state/frame_state.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "gui/text.h"
#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/memory.h"
#include "platform/spawn.h"
#include "screens/main_screen.h"
#include "store/memory_manager.h"

namespace trevilon {

namespace {

constexpr uint8_t kTextMode = 0x03;
constexpr size_t kTextMax = 255;

std::string Cut(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

// Replaces the first `placeholder`, else its upper-case form; the text is
// cut to `limit` characters afterwards.
void ReplaceFirst(std::string& text, std::string_view placeholder, std::string_view value, size_t limit) {
  size_t at = text.find(placeholder);
  if (at == std::string::npos) {
    std::string upper(placeholder);
    UpperCase(upper);
    at = text.find(upper);
  }
  if (at == std::string::npos) return;
  text.replace(at, placeholder.size(), value);
  if (text.size() > limit) text.resize(limit);
}

// Deletes the first "%W"; true when there was one.
bool TakeWait(std::string& text) {
  size_t at = text.find(kWaitPlaceholder);
  if (at == std::string::npos) return false;
  text.erase(at, 2);
  return true;
}

// The names of the command buttons live in the language text store, which
// the run gives up; they are kept here across it.
std::array<std::string, kCommandButtonCount> SaveCommandButtonNames() {
  std::array<std::string, kCommandButtonCount> names;
  for (int i = 0; i < kCommandButtonCount; ++i) names[size_t(i)] = FarText(LanguageSlot(kCommandButtonKey + i));
  return names;
}

void RestoreCommandButtonNames(const std::array<std::string, kCommandButtonCount>& names) {
  for (int i = 0; i < kCommandButtonCount; ++i) {
    platform::FarPtr slot = LanguageSlot(kCommandButtonKey + i);
    if (slot.IsNull()) continue;
    platform::WriteLengthText(slot.seg, slot.off, Cut(names[size_t(i)], kCommandButtonNameMax));
  }
}

}  // namespace

void SubstitutePlaceholder(std::string& text, std::string_view placeholder, std::string_view value) {
  ReplaceFirst(text, placeholder, value, kTextMax);
}

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else if (c == '%') out += "%''";
    else out += c;
  }
  out += '\'';
  return out;
}

std::string HostCommandValue(std::string_view value, CommandValue kind) {
  std::string v(value);
  switch (kind) {
    case CommandValue::kText:
      break;
    case CommandValue::kDrive: {
      bool floppy = v.size() >= 1 && (v[0] == 'A' || v[0] == 'a' || v[0] == 'B' || v[0] == 'b');
      if (!floppy && v.size() >= 2 && v[1] == ':') {
        if (auto host = platform::spawn::HostPath(v.substr(0, 2) + "\\")) v = *host;
      }
      break;
    }
    case CommandValue::kDosPath:
      if (auto host = platform::spawn::HostPath(v)) v = *host;
      break;
  }
  return ShellQuote(v);
}

void SubstituteCommandValue(std::string& line, std::string_view placeholder, std::string_view value,
                            CommandValue kind) {
  ReplaceFirst(line, placeholder, HostCommandValue(value, kind), std::string::npos);
}

void RunDosCommand(const std::string& title_in, const std::string& command_in, uint8_t mode) {
  // The command is not cut: its values are quoted host paths, and a cut
  // would change what it does.
  std::string title = Cut(title_in, kRunTextMax);
  std::string command = command_in;
  ReleaseDrivesToDos();
  auto names = SaveCommandButtonNames();
  if (XmsInUse && mode != kInitAfterCopyProgram) XmsFree();
  FreeConventionalBlock();
  // The graphics arrow has no place on the text screen; InitProgram resets
  // the mouse afterwards.
  HideMouse();
  platform::bios::SetVideoMode(kTextMode);
  bool wait = TakeWait(command);
  if (wait) TakeWait(title);
  platform::dos::WriteLine(title);
  RestoreInterruptVectors();

  int status = platform::spawn::kCannotRun;
  if (auto comspec = platform::dos::GetEnv("COMSPEC"); comspec && !comspec->empty())
    status = platform::spawn::Run(*comspec, command);
  if (status == platform::spawn::kCannotRun) {
    platform::dos::WriteLine("");
    platform::dos::WriteLine(kCannotExecute);
    WaitKeyOrClick();
  }
  if (wait) WaitKeyOrClick();

  RebuildProgram(mode);
  RestoreCommandButtonNames(names);
  DrawMainScreen();
  DrawMainCaptions();
}

bool RunCommandLine(uint8_t choice, std::initializer_list<CommandFill> fills, uint8_t mode) {
  if (choice < 1 || choice > kCommandLineCount || CommandLines[choice - 1u].empty()) return false;
  std::string line = CommandLines[choice - 1u];
  for (const CommandFill& f : fills) SubstituteCommandValue(line, f.placeholder, f.value, f.kind);
  RunDosCommand(line, "/C " + line, mode);
  return true;
}

void DosShell() {
  RunDosCommand(kShellTitle, "", kInitAfterProgram);
  SetScreenBlank(0);
}

}  // namespace trevilon
