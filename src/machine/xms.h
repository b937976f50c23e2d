// The XMS driver over the machine's extended memory, entered by a far call to
// the address INT 2Fh AX=4310h gives. Functions 00h (version), 08h (query
// free), 09h (allocate), 0Ah (free), 0Bh (move with the 16-byte record at
// DS:SI), 0Eh (handle information). Errors come back as AX=0 with the XMS
// error code in BL.
#pragma once
#include <cstdint>
#include <cstddef>
#include <map>
#include <vector>

#include "platform/regs.h"

namespace machine {

class Machine;

class Xms {
 public:
  explicit Xms(Machine& m) : m_(m) {}
  void Install();
  bool Present() const;
  platform::FarPtr Entry() const;
  void Call(platform::Regs& r);

  // For tests: bytes of extended memory a handle owns, 0 if none.
  uint32_t HandleKb(uint16_t handle) const;
  size_t HandleCount() const { return blocks_.size(); }

  // Time a move costs per byte (a 386 copying through the driver).
  static constexpr uint64_t kMoveNanosPerByte = 100;

 private:
  struct Block {
    uint32_t start_kb;
    uint32_t kb;
  };
  uint32_t LargestFreeKb() const;
  uint32_t TotalFreeKb() const;
  bool FindFree(uint32_t kb, uint32_t* start) const;
  void Move(platform::Regs& r);

  Machine& m_;
  std::map<uint16_t, Block> blocks_;
  // Holds a move within conventional memory, which may overlap itself.
  std::vector<uint8_t> bounce_;
  uint16_t next_handle_ = 1;
};

}  // namespace machine
