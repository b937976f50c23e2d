#include "machine/pit8254.h"

#include "machine/pic8259.h"

namespace machine {

namespace {
Nanos CountsToNanos(uint64_t counts) { return counts * kSecond / Pit8254::kInputHz; }
}  // namespace

Pit8254::Pit8254(Clock& clock, Pic8259& pic) : clock_(clock), pic_(pic) {
  ch_[2].reload = 0x10000;
  ScheduleTick();
}

Nanos Pit8254::TickPeriod() const { return CountsToNanos(ch_[0].reload); }

void Pit8254::ScheduleTick() {
  if (tick_event_) clock_.Cancel(tick_event_);
  next_tick_ = clock_.Now() + TickPeriod();
  tick_event_ = clock_.ScheduleAt(next_tick_, [this] {
    tick_event_ = 0;  // it has run: nothing of it is left to cancel
    pic_.Raise(0);
    ScheduleTick();
  });
}

uint16_t Pit8254::CurrentCount(const Channel& c) const {
  uint64_t elapsed = (clock_.Now() - c.loaded_at) * kInputHz / kSecond;
  uint64_t count = c.reload - (elapsed % c.reload);
  // Mode 3 counts down by two each input clock, twice per period.
  if (c.mode == 3) count = (count * 2) % c.reload;
  return uint16_t(count);
}

void Pit8254::LoadCount(int index, uint32_t count) {
  Channel& c = ch_[index];
  c.reload = count == 0 ? 0x10000 : count;
  c.loaded_at = clock_.Now();
  if (index == 0) ScheduleTick();
  if (index == 2) SpeakerChanged();
}

uint8_t Pit8254::PortRead(uint16_t port) {
  if (port == 0x61) {
    // Bit 4 toggles with each DRAM refresh request (every 15.085 us); bit 5 is OUT2.
    uint8_t refresh = ((clock_.Now() / 15085) & 1) ? 0x10 : 0;
    uint8_t out2 = 0;
    if (port61_ & 1) {
      const Channel& c = ch_[2];
      Nanos phase = (clock_.Now() - c.loaded_at) % CountsToNanos(c.reload);
      out2 = phase < CountsToNanos(c.reload) / 2 ? 0x20 : 0;
    }
    return uint8_t((port61_ & 0x0F) | refresh | out2);
  }
  if (port == 0x43) return 0xFF;  // the control register cannot be read
  Channel& c = ch_[port - 0x40];
  uint16_t v = c.latched ? c.latch : CurrentCount(c);
  uint8_t byte;
  if (c.access == 1) {
    byte = uint8_t(v);
    c.latched = false;
  } else if (c.access == 2) {
    byte = uint8_t(v >> 8);
    c.latched = false;
  } else {
    byte = c.read_high_next ? uint8_t(v >> 8) : uint8_t(v);
    if (c.read_high_next) c.latched = false;
    c.read_high_next = !c.read_high_next;
  }
  return byte;
}

void Pit8254::PortWrite(uint16_t port, uint8_t v) {
  if (port == 0x61) {
    port61_ = v;
    SpeakerChanged();
    return;
  }
  if (port == 0x43) {
    int sel = v >> 6;
    if (sel == 3) return;  // read-back command: not used by a BIOS or DOS program
    Channel& c = ch_[sel];
    uint8_t access = (v >> 4) & 3;
    if (access == 0) {  // counter latch
      c.latch = CurrentCount(c);
      c.latched = true;
      c.read_high_next = false;
      return;
    }
    c.access = access;
    c.mode = (v >> 1) & 7;
    if (c.mode > 5) c.mode -= 4;  // modes 6 and 7 are aliases of 2 and 3
    c.write_high_next = false;
    c.read_high_next = false;
    return;
  }
  int index = port - 0x40;
  Channel& c = ch_[index];
  if (c.access == 1) {
    LoadCount(index, v);
  } else if (c.access == 2) {
    LoadCount(index, uint32_t(v) << 8);
  } else if (!c.write_high_next) {
    c.pending_low = v;
    c.write_high_next = true;
  } else {
    c.write_high_next = false;
    LoadCount(index, uint32_t(v) << 8 | c.pending_low);
  }
}

double Pit8254::SpeakerFrequency() const {
  if ((port61_ & 3) != 3) return 0;
  if (ch_[2].mode != 3 && ch_[2].mode != 2) return 0;
  return double(kInputHz) / double(ch_[2].reload);
}

void Pit8254::SpeakerChanged() {
  double hz = SpeakerFrequency();
  if (hz == tone_hz_) return;
  Nanos now = clock_.Now();
  if (tone_hz_ != 0) tones_.push_back({tone_hz_, tone_start_, now - tone_start_});
  tone_hz_ = hz;
  tone_start_ = now;
  if (on_speaker_change) on_speaker_change(hz);
}

}  // namespace machine
