// INT 25h, absolute disk read, on the diskette drives; host drives are
// directories with no sectors behind them and refuse it.
#include <vector>

#include "machine/bios_disk.h"
#include "machine/dos.h"
#include "machine/dos_floppy.h"
#include "machine/dos_internal.h"
#include "machine/hostfs.h"
#include "machine/machine.h"

namespace machine {

using namespace dos_internal;

namespace {
constexpr uint16_t kLargeForm = 0xFFFF;  // CX: DS:BX points at a parameter block

uint16_t ErrorWord(uint8_t bios_status, uint8_t driver_error) { return uint16_t(bios_status << 8 | driver_error); }
}  // namespace

void Dos::AbsoluteRead(Regs& r) {
  m_.pacer.Spend(Machine::kInterruptCallTime);
  Memory& mem = m_.memory;
  uint32_t sector = r.dx, count = r.cx;
  FarPtr buffer{r.bx, r.ds};
  if (r.cx == kLargeForm) {
    const uint32_t block = platform::Linear(r.ds, r.bx);
    sector = uint32_t(mem.Read16(block)) | uint32_t(mem.Read16(block + 2)) << 16;
    count = mem.Read16(block + 4);
    buffer = FarPtr{mem.Read16(block + 6), mem.Read16(block + 8)};
  }
  const char letter = r.al() < 26 ? char('A' + r.al()) : 0;
  if (!floppy_->IsFloppy(letter)) {
    const bool host = letter && fs_->IsDrive(letter);
    return SetError(r, host ? ErrorWord(diskstatus::kBadCommand, drivererr::kUnknownCommand)
                            : ErrorWord(diskstatus::kBadCommand, drivererr::kUnknownUnit));
  }
  // The transfer stays inside the caller's segment, as the DMA of one
  // request would.
  if (uint32_t(buffer.off) + count * kSectorBytes > 0x10000)
    return SetError(r, ErrorWord(diskstatus::kDmaOverrun, drivererr::kGeneralFailure));
  if (count == 0) return Ok(r);
  std::vector<uint8_t> data(size_t(count) * kSectorBytes);
  if (uint16_t e = floppy_->AbsoluteRead(letter, sector, count, data.data())) return SetError(r, e);
  mem.WriteBlock(buffer.Linear(), data.data(), data.size());
  Ok(r);
}

}  // namespace machine
