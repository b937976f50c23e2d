// Where the diskette driver meets the user: the small button dialog that can
// also watch a drive for a new disk, the disk-error box with retry, ignore
// and cancel, the standard reaction of the engines to a failed controller
// operation, and the Escape check made before every cylinder.
#pragma once
#include <cstdint>
#include <string>

#include "state/frame_state.h"
#include "gui/controls.h"

namespace trevilon {

// `DiskPrompt` options.
namespace prompt {
constexpr uint8_t kConfirm = 0x01;      // button 1: message 17
constexpr uint8_t kCancel = 0x02;       // last button: message 18
constexpr uint8_t kRetry = 0x04;        // button 1: message 19
constexpr uint8_t kIgnore = 0x08;       // button 2: message 20
constexpr uint8_t kWatchSource = 0x10;  // close when a disk turns in SourceDrive
constexpr uint8_t kWatchTarget = 0x20;  // the same for TargetDrive (wins)
}  // namespace prompt

// `DiskPrompt` results besides the button numbers 1 to 3.
constexpr uint8_t kPromptEscape = 4;

// Watch states of a disk prompt.
constexpr uint8_t kWatchOff = 0, kWatchChangeLine = 1, kWatchReadId = 2;

// Five minutes of BIOS ticks: how long a prompt watches its drive.
constexpr uint32_t kWatchTicks = 5460;

struct DiskDialogState {
  // The one cancellation flag of the copy, format and launcher commands.
  uint8_t UserAbort = 0;
  // Watch state of the open disk prompt; after it, the state it ended in.
  uint8_t WatchState = kWatchOff;
  // The prompt's one-item ring, rebuilt by every prompt.
  DialogItem PromptRow;
  ButtonRec PromptButtons[3];
  bool operator==(const DiskDialogState&) const = default;
};
inline DiskDialogState DiskDialogs;
inline uint8_t& UserAbort = DiskDialogs.UserAbort;

// 1 = first button or disk detected; 2, 3 = second or third button; 4 = Escape.
uint8_t DiskPrompt(uint8_t options);
uint8_t ErrorMessageNumber(uint8_t code);
void ShowDiskError(uint8_t message);
uint8_t AskUser(const std::string& text, uint8_t options);
// slot 0 = source, 1 = target. True when the user confirmed the abort.
bool CheckUserAbort(uint8_t slot);
void HandleDiskError(uint8_t drive, uint8_t cylinder, uint8_t slot);

}  // namespace trevilon
