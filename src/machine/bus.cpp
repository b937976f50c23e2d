#include "machine/bus.h"

namespace machine {

Bus::Bus() : devices_(0x10000, nullptr) {}

void Bus::Map(uint16_t first, uint16_t last, PortDevice* device) {
  for (uint32_t p = first; p <= last; ++p) devices_[p] = device;
}


uint8_t Bus::Read(uint16_t port) {
  PortDevice* d = devices_[port];
  uint8_t v = d ? d->PortRead(port) : 0xFF;
  if (logging_) log_.push_back({port, v, false});
  return v;
}

std::vector<PortAccess> Bus::Writes() const {
  std::vector<PortAccess> w;
  for (const auto& a : log_)
    if (a.write) w.push_back(a);
  return w;
}

}  // namespace machine
