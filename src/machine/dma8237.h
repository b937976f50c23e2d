// The 8237A DMA controller of the AT that serves the 8-bit channels 0-3
// (ports 0x00-0x0F) and its page registers (ports 0x80-0x8F; 0x87, 0x83,
// 0x81 and 0x82 hold address bits 23-16 of channels 0, 1, 2 and 3).
//
// Programming side: every register of the chip — base and current address
// and count of each channel behind the byte-pointer flip-flop, status (the
// terminal-count bits clear when read), command, request, single mask, mode,
// clear flip-flop, master clear, clear mask, write all masks.
//
// Device side: a device that has asserted DREQ moves bytes with Transfer().
// The controller walks the channel's current address (incrementing or
// decrementing, wrapping inside its 64 KiB page as the chip's 16-bit address
// counter does, the page register never changes) and counts down the current
// count; when the count passes 0 the channel reaches terminal count: the
// status bit is set and the channel is masked, or, with auto-initialise,
// reloaded from its base registers. A transfer reaches memory only through
// the channel's programmed addresses and only inside conventional memory:
// addresses at or above 1 MiB decode to nothing (writes are lost, reads give
// 0xFF).
#pragma once
#include <cstddef>
#include <cstdint>

#include "machine/bus.h"
#include "machine/memory.h"

namespace machine {

// Ports and mode bits the BIOS programs the diskette channel with.
namespace dma {
constexpr uint16_t kPortAddress2 = 0x04;      // channel 2 address, low byte then high
constexpr uint16_t kPortCount2 = 0x05;        // channel 2 count minus one, low then high
constexpr uint16_t kPortSingleMask = 0x0A;    // bit 2 set: mask the channel of bits 1-0
constexpr uint16_t kPortMode = 0x0B;
constexpr uint16_t kPortClearFlipFlop = 0x0C;
constexpr uint16_t kPortPage2 = 0x81;         // address bits 23-16 of channel 2
constexpr uint8_t kMaskSet = 0x04;
constexpr uint8_t kModeSingle = 0x40;
constexpr uint8_t kModeVerify = 0x00;    // transfer type bits 3-2
constexpr uint8_t kModeToMemory = 0x04;  // an 8237 "write" transfer
constexpr uint8_t kModeFromMemory = 0x08;
}  // namespace dma

// Which way a device wants its bytes to go.
enum class DmaDirection {
  kToMemory,    // the device delivers bytes (a disk read): an 8237 "write" transfer
  kFromMemory,  // the device takes bytes (a disk write or format): an 8237 "read" transfer
};

struct DmaResult {
  size_t moved = 0;             // bytes the channel acknowledged
  bool terminal_count = false;  // the last byte acknowledged ended the count
  bool masked = false;          // the channel (or the whole controller) would not serve the request
};

class Dma8237 : public PortDevice {
 public:
  // Mode register transfer types (bits 3-2).
  enum TransferType : uint8_t { kVerify = 0, kWrite = 1, kRead = 2, kIllegal = 3 };

  explicit Dma8237(Memory& memory);

  uint8_t PortRead(uint16_t port) override;
  void PortWrite(uint16_t port, uint8_t value) override;

  // Power-on state: all channels masked, registers cleared.
  void Reset();

  // True when channel `ch` would acknowledge a request now (unmasked, the
  // controller enabled, not in cascade mode).
  bool Ready(int ch) const;

  // Moves up to `n` bytes for a device on channel `ch`. With kToMemory
  // `bytes` holds what the device offers; with kFromMemory it receives what
  // memory gives. The channel's programmed transfer type decides what
  // really happens to memory, as on the chip: a verify transfer (and the
  // illegal type 3) touches no memory, and a transfer whose type disagrees
  // with the device's direction leaves memory alone and hands the device
  // 0xFF (an undriven bus). Stops early at terminal count. `ch` outside 0-3
  // moves nothing.
  DmaResult Transfer(int ch, uint8_t* bytes, size_t n, DmaDirection direction);

  // Inspection for devices and tests.
  uint16_t CurrentAddress(int ch) const { return ch_[ch & 3].current_address; }
  uint16_t CurrentCount(int ch) const { return ch_[ch & 3].current_count; }
  uint16_t BaseAddress(int ch) const { return ch_[ch & 3].base_address; }
  uint16_t BaseCount(int ch) const { return ch_[ch & 3].base_count; }
  uint8_t Mode(int ch) const { return ch_[ch & 3].mode; }
  uint8_t Page(int ch) const;
  bool Masked(int ch) const { return mask_ & (1u << (ch & 3)); }
  uint8_t MaskBits() const { return mask_; }
  uint8_t Command() const { return command_; }
  // Linear address the next byte of `ch` goes to or comes from.
  uint32_t NextLinear(int ch) const;

 private:
  struct Channel {
    uint16_t base_address = 0, current_address = 0;
    uint16_t base_count = 0, current_count = 0;
    uint8_t mode = 0;
  };
  static int PageIndex(int ch);  // index into page_[] of a channel's page register
  void WriteWord(uint16_t& base, uint16_t& current, uint8_t value);
  uint8_t ReadWord(uint16_t current);

  Memory& memory_;
  Channel ch_[4];
  uint8_t page_[16] = {};  // ports 0x80-0x8F; the unused ones are plain storage, as on an AT
  uint8_t command_ = 0;
  uint8_t status_ = 0;     // bits 0-3 terminal count reached, bits 4-7 requests pending
  uint8_t request_ = 0;    // software requests (bits 0-3)
  uint8_t mask_ = 0x0F;
  uint8_t temporary_ = 0;
  bool flip_flop_ = false;  // false: next byte is the low byte
};

}  // namespace machine
