// Random port traffic at the floppy controller and the DMA controller, with
// time passing between accesses. Whatever the bytes, both devices must stay
// defined: no access outside their buffers or outside memory (the sanitizers
// judge), and a reset through the DOR always brings the controller back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/disk_formats.h"
#include "machine/machine.h"

namespace {
constexpr uint16_t kPorts[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                               0x0C, 0x0D, 0x0E, 0x0F, 0x81, 0x82, 0x83, 0x87, 0x3F2, 0x3F4, 0x3F5, 0x3F7};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  machine::MachineConfig c;
  c.extended_kb = 0;
  machine::Machine m(c);
  std::string err;
  std::vector<uint8_t> image(1474560, 0xF6);
  m.Drive(0).Insert(machine::DiskFromRaw(image, &err));
  m.Drive(1).Insert(std::make_unique<machine::Disk>(m.Drive(1).Form()));
  for (size_t i = 0; i + 2 < size && i < 3 * 4096; i += 3) {
    uint16_t port = kPorts[data[i] % (sizeof kPorts / sizeof kPorts[0])];
    uint8_t value = data[i + 1];
    if (data[i] & 0x80) m.Out(port, value);
    else (void)m.In(port);
    // Let up to ~65 ms pass so that commands run and events fire.
    m.RunFor(uint64_t(data[i + 2]) * 256 * machine::kMicrosecond);
  }
  // A reset must always bring the controller to an idle, ready state.
  m.Out(0x3F2, 0x00);
  m.Out(0x3F2, 0x0C);
  m.RunFor(10 * machine::kMillisecond);
  if ((m.In(0x3F4) & 0x80) == 0) __builtin_trap();
  return 0;
}
