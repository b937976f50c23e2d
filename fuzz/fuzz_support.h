// Shared by the fuzz targets: a check that aborts (so libFuzzer keeps the
// input) and one virtual PC for the whole run, bare or with the program's
// buffers laid out.
#pragma once
#include <memory>

#include "fuzz_check.h"

#include "fdc/fdc_driver.h"
#include "frame/program_state.h"
#include "frame/startup.h"
#include "machine/machine.h"
#include "platform/backend.h"
#include "store/memory_manager.h"

namespace fuzz_support {

// A virtual PC as the platform's backend and nothing laid out in it: for
// the targets that place their own buffers.
inline machine::Machine& BareMachine() {
  static std::unique_ptr<machine::Machine> pc = [] {
    auto m = std::make_unique<machine::Machine>(machine::MachineConfig{});
    platform::SetBackend(m.get());
    return m;
  }();
  return *pc;
}

inline machine::Machine& ProgramMachine(const machine::MachineConfig& config = {}) {
  static std::unique_ptr<machine::Machine> pc = [&] {
    trevilon::ResetProgramState();
    auto m = std::make_unique<machine::Machine>(config);
    platform::SetBackend(m.get());
    trevilon::AllocateBuffers();
    trevilon::SwapTrackBuffers();
    trevilon::InitExtendedStore();
    trevilon::ShowErrorMessages = 0;
    return m;
  }();
  return *pc;
}

}  // namespace fuzz_support
