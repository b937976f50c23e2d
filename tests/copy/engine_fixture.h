// The copy engine on a fresh virtual PC, without the main loop: drives and
// DOS drive C: (a temporary host directory), the program's buffers, hooks,
// screen and extended store set up as start-up does, and a hand at the disk
// prompts that does what a person would (change the disk, press a button).
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "copy/copy_command.h"
#include "state/geometry_state.h"
#include "copy/image_file.h"
#include "copy/passes.h"
#include "copy/source_analysis.h"
#include "support/copy_fixture.h"
#include "fdc/disk_dialogs.h"
#include "fdc/fdc_driver.h"
#include "fdc/track_ops.h"
#include "state/format_state.h"
#include "frame/main_loop.h"
#include "frame/startup.h"
#include "gui/dialog.h"
#include "gui/drive_bay.h"
#include "support/harness.h"
#include "machine/disk_formats.h"
#include "support/screen_setup.h"
#include "screens/main_screen.h"
#include "store/memory_manager.h"
#include "store/track_store.h"

namespace copy_test {

constexpr uint8_t kScanEnter = 0x1C, kScanRight = 0x4D, kScanEsc = 0x01;

// What the hand does at the n-th disk prompt or message box.
struct PromptAction {
  std::function<void()> before;  // change disks
  std::vector<std::pair<uint8_t, uint8_t>> keys = {{13, kScanEnter}};
};

class Engine {
 public:
  Engine(uint8_t cmos_a, uint8_t cmos_b, uint32_t xms_kb = 16384) {
    machine::MachineConfig c;
    c.drive_type[0] = cmos_a;
    c.drive_type[1] = cmos_b;
    c.extended_kb = xms_kb;
    c.dos.mounts.push_back({'C', dir.path});
    c.dos.current_drive = 'C';
    h = std::make_unique<testing_support::ProgramHarness>(c);
    testing_support::OpenTestScreen();
    trevilon::SaveInterruptVectors();
    trevilon::InstallHooks();
    trevilon::InitExtendedStore();
    trevilon::DetectDrives();
    trevilon::DiskChangeMode = 0;
    trevilon::ShowErrorMessages = 0;
    trevilon::VerifyWrites.Checked = true;
    h->machine->on_idle = [this] { Hand(); };
  }
  ~Engine() {
    h->machine->on_idle = nullptr;
    trevilon::RestoreInterruptVectors();
  }

  machine::Machine& M() { return *h->machine; }
  std::string Path(const std::string& name) const { return dir.path + "/" + name; }

  void InsertFile(int d, const std::string& path, bool protect = false) {
    std::string err;
    auto disk = machine::LoadDiskImage(path, &err);
    ASSERT_TRUE(disk) << err;
    disk->SetWriteProtected(protect);
    M().Drive(d).Eject();
    M().Drive(d).Insert(std::move(disk));
  }
  void InsertBlank(int d) {
    M().Drive(d).Eject();
    M().Drive(d).Insert(std::make_unique<machine::Disk>(M().Drive(d).Form()));
  }
  // The sectors of drive d's disk in the geometry of a raw image of `bytes`.
  std::vector<uint8_t> Raw(int d, uint32_t bytes) {
    const machine::Disk* disk = M().Drive(d).Medium();
    if (!disk) return {};
    return machine::DiskToRaw(*disk, *machine::RawGeometryForSize(bytes));
  }
  std::string SaveRaw(int d, uint32_t bytes, const std::string& name) {
    const std::string p = Path(name);
    WriteBytes(p, Raw(d, bytes));
    return p;
  }

  // Runs the copy through the main loop's copy wrapper; returns the exit code.
  uint16_t Copy() {
    trevilon::CopyWrapper();
    return trevilon::LastError;
  }

  std::deque<PromptAction> actions;
  int prompts_seen = 0;
  // Once `actions` has run out the hand confirms, up to this many prompts
  // in all; then it cancels, so that no test can loop for ever.
  int confirm_limit = 20;

  testing_support::TempDir dir;
  std::unique_ptr<testing_support::ProgramHarness> h;

 private:
  void Hand() {
    using namespace trevilon;
    const bool open = FocusItem == &DiskDialogs.PromptRow;
    if (!open) {
      in_prompt_ = false;
      return;
    }
    if (!in_prompt_) {
      in_prompt_ = true;
      ++prompts_seen;
      if (!actions.empty()) {
        current_ = actions.front();
        actions.pop_front();
      } else {
        current_ = {};
        if (prompts_seen > confirm_limit) current_.keys = {{27, kScanEsc}};
      }
      if (current_.before) current_.before();
      opened_ = M().clock.Now();
      next_key_ = 0;
      last_push_ = 0;
    }
    // One key at a time, after the prompt has flushed the type-ahead; the
    // whole answer again if the prompt is still open a while later.
    const uint64_t now = M().clock.Now();
    if (now - opened_ < 500 * machine::kMillisecond || !M().keyboard.Empty()) return;
    if (now - last_push_ < 100 * machine::kMillisecond) return;
    if (next_key_ >= current_.keys.size()) {
      if (now - last_push_ < 2000 * machine::kMillisecond) return;
      next_key_ = 0;
    }
    if (current_.keys.empty()) return;
    auto [a, sc] = current_.keys[next_key_++];
    M().keyboard.Push(a, sc);
    last_push_ = now;
  }
  bool in_prompt_ = false;
  PromptAction current_;
  uint64_t opened_ = 0, last_push_ = 0;
  size_t next_key_ = 0;
};

}  // namespace copy_test
