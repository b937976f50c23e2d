// The 8254 programmable interval timer (ports 0x40-0x43) and the system
// control port 0x61 that gates channel 2 onto the speaker.
//   channel 0: the time-of-day tick on IRQ 0, 1,193,182 Hz / count (65,536
//              after power-on: 18.2 Hz);
//   channel 2: the speaker tone, audible while port 0x61 bits 0 and 1 are set.
// Tones are recorded as frequency and duration so that tests can see a beep.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "machine/bus.h"
#include "machine/clock.h"

namespace machine {

class Pic8259;

class Pit8254 : public PortDevice {
 public:
  static constexpr uint32_t kInputHz = 1193182;

  struct Tone {
    double frequency_hz;
    Nanos start;
    Nanos duration;
  };

  Pit8254(Clock& clock, Pic8259& pic);

  uint8_t PortRead(uint16_t port) override;
  void PortWrite(uint16_t port, uint8_t value) override;

  // Period of the channel 0 tick in nanoseconds (54,925,439 after power-on).
  Nanos TickPeriod() const;
  // Frequency of the speaker now, 0 when silent.
  double SpeakerFrequency() const;
  const std::vector<Tone>& Tones() const { return tones_; }
  // Called whenever the speaker starts, stops or changes pitch (host audio).
  std::function<void(double frequency_hz)> on_speaker_change;

 private:
  struct Channel {
    uint32_t reload = 0x10000;  // 0 written means 65,536
    uint8_t mode = 3;
    uint8_t access = 3;         // 1 low, 2 high, 3 low then high
    bool write_high_next = false;
    bool read_high_next = false;
    uint8_t pending_low = 0;
    bool latched = false;
    uint16_t latch = 0;
    Nanos loaded_at = 0;
  };
  uint16_t CurrentCount(const Channel& c) const;
  void LoadCount(int index, uint32_t count);
  void ScheduleTick();
  void SpeakerChanged();

  Clock& clock_;
  Pic8259& pic_;
  Channel ch_[3];
  uint8_t port61_ = 0;
  Clock::EventId tick_event_ = 0;
  Nanos next_tick_ = 0;
  double tone_hz_ = 0;
  Nanos tone_start_ = 0;
  std::vector<Tone> tones_;
};

}  // namespace machine
