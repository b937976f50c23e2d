// The I/O port bus. Devices claim port ranges; a port nobody claims reads 0xFF
// and ignores writes, as on an ISA bus with nothing decoding the address.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace machine {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t PortRead(uint16_t port) = 0;
  virtual void PortWrite(uint16_t port, uint8_t value) = 0;
};

struct PortAccess {
  uint16_t port;
  uint8_t value;
  bool write;
  friend bool operator==(const PortAccess&, const PortAccess&) = default;
};

class Bus {
 public:
  Bus();
  // Claims ports first..last (inclusive) for `device`; a later claim wins.
  void Map(uint16_t first, uint16_t last, PortDevice* device);

  uint8_t Read(uint16_t port);
  void Write(uint16_t port, uint8_t value) {
    if (logging_) log_.push_back({port, value, true});
    if (PortDevice* d = devices_[port]) d->PortWrite(port, value);
  }

  // Port log for tests: every access, in order, while enabled.
  void SetLogging(bool on) { logging_ = on; }
  const std::vector<PortAccess>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }
  // Only the writes (and optionally only to some ports) — what most tests compare.
  std::vector<PortAccess> Writes() const;

 private:
  std::vector<PortDevice*> devices_;  // one slot per port
  bool logging_ = false;
  std::vector<PortAccess> log_;
};

}  // namespace machine
