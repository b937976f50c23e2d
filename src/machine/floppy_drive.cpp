#include "machine/floppy_drive.h"

#include <algorithm>

#include "machine/disk_formats.h"

namespace machine {

FloppyDrive::FloppyDrive(Clock& clock, DriveModel model) : clock_(clock), model_(model) {
  // The carriage starts wherever it was left; a fresh machine has it at
  // track 0. The first step must not count as "settled" at time 0.
  last_step_ = 0;
}

FloppyDrive::~FloppyDrive() {
  on_change = nullptr;
  if (on_destroy) {
    auto hook = std::move(on_destroy);
    hook();
  }
}

FormFactor FloppyDrive::Form() const {
  return (model_ == DriveModel::k360 || model_ == DriveModel::k1200) ? FormFactor::k525 : FormFactor::k35;
}

uint16_t FloppyDrive::Rpm() const { return model_ == DriveModel::k1200 ? 360 : 300; }

Nanos FloppyDrive::Revolution() const { return (60 * kSecond + Rpm() / 2) / Rpm(); }

bool FloppyDrive::SupportsRate(uint8_t rate) const {
  rate &= 3;
  switch (model_) {
    case DriveModel::k360:
    case DriveModel::k720:
      return rate == kRate250;
    case DriveModel::k1200:
      return rate == kRate500 || rate == kRate300;
    case DriveModel::k1440:
      return rate == kRate500 || rate == kRate250;
    case DriveModel::k2880:
      return rate == kRate500 || rate == kRate250 || rate == kRate1000;
    case DriveModel::kNone:
      break;
  }
  return false;
}

uint8_t FloppyDrive::LastPosition() const {
  if (model_ == DriveModel::kNone) return 0;
  return model_ == DriveModel::k360 ? 41 : 83;
}

void FloppyDrive::Insert(std::unique_ptr<Disk> disk) {
  if (!Present()) return;
  if (disk_) Eject();
  disk_ = std::move(disk);
  disk_since_ = clock_.Now();
  not_ready_ = disk_ && disk_->Live();
  fetched_.clear();
  pending_.clear();
  Changed();
}

std::unique_ptr<Disk> FloppyDrive::Eject() {
  std::unique_ptr<Disk> d = std::move(disk_);
  if (d) changed_ = true;  // the door opened
  not_ready_ = false;
  fetched_.clear();
  pending_.clear();
  Changed();
  return d;
}

void FloppyDrive::SetMotor(bool on) {
  if (on == motor_on_) return;
  motor_on_ = on;
  if (on) motor_since_ = clock_.Now();
  Changed();
}

Nanos FloppyDrive::SpeedAt() const {
  if (!Present() || !motor_on_ || !disk_) return UINT64_MAX;
  // A disk put into a turning drive is clamped and brought up to speed too.
  return std::max(motor_since_, disk_since_) + kSpinUpTime;
}

bool FloppyDrive::Turning() const { return SpeedAt() <= clock_.Now(); }

Nanos FloppyDrive::IndexAtOrAfter(Nanos t) const {
  Nanos rev = Revolution();
  Nanos phase = t % rev;
  return phase == 0 ? t : t - phase + rev;
}

void FloppyDrive::Step(bool inward) {
  if (!Present()) return;
  if (inward) {
    if (position_ < LastPosition()) ++position_;
  } else if (position_ > 0) {
    --position_;
  }
  last_step_ = clock_.Now();
  if (disk_) changed_ = false;
  fetched_.clear();  // another track is under the head
  Changed();
}

Nanos FloppyDrive::ReadyAt() const {
  Nanos speed = SpeedAt();
  if (speed == UINT64_MAX) return UINT64_MAX;
  return std::max(speed, last_step_ + kSettleTime);
}

void FloppyDrive::ChangeLineRead() {
  if (DiskChanged() && disk_) MakeReady();
}

void FloppyDrive::Recalibrated() {
  if (Track0() && disk_) MakeReady();
}

void FloppyDrive::MakeReady() {
  if (!not_ready_) return;
  not_ready_ = false;
  Changed();
}

Track* FloppyDrive::TrackUnderHead(uint8_t head) {
  if (!disk_ || head > 1) return nullptr;
  if (disk_->Live() &&
      std::none_of(fetched_.begin(), fetched_.end(), [head](const Fetched& f) { return f.head == head; }))
    FetchLive(head);
  return disk_->FindTrack(MediumPosition(), head);
}

Track* FloppyDrive::TrackUnderHead(uint8_t head, uint8_t rate) {
  // The device is asked only at the rate its medium was recorded at; at
  // any other the separator finds nothing anyway.
  if (disk_ && disk_->Live() && (rate & 3) != disk_->LiveLayout().rate) return nullptr;
  return TrackUnderHead(head);
}

bool FloppyDrive::CanRead(const Track& track, uint8_t rate) const {
  if (!disk_ || disk_->Form() != Form()) return false;
  if (!SupportsRate(rate)) return false;
  return track.ReadableAt(rate & 3, Rpm());
}

Track* FloppyDrive::RecordTrack(uint8_t head, uint8_t rate) {
  if (!disk_ || head > 1) return nullptr;
  Track t;
  t.cylinder = MediumPosition();
  t.head = head;
  t.rate = rate & 3;
  t.rpm = Rpm();
  if (WideHead()) disk_->EraseTrack(uint8_t(t.cylinder + 1), head);
  disk_->SetModified(true);
  return &disk_->PutTrack(std::move(t));
}

void FloppyDrive::NoteWritten(uint8_t head, const Sector& s) {
  if (!disk_) return;
  disk_->SetModified(true);
  if (!disk_->Live()) return;
  pending_.push_back({head, s.r, s.data});
  // The next read asks the device what it really holds.
  for (Fetched& f : fetched_)
    if (f.head == head) f.unread = true;
}

// ---------------------------------------------------------------------------
// Live media

// The device says how long it took (it measures its own system calls), so
// the time counts once and a simulated device can take any time it likes.
template <typename F>
auto FloppyDrive::TimeLive(F&& f) {
  auto result = f();
  live_time_ += disk_->Live()->TakeElapsed();
  return result;
}

bool FloppyDrive::WideMedium(uint8_t rate) const {
  return WideHead() || (model_ == DriveModel::k1200 && (rate & 3) == kRate300);
}

int FloppyDrive::LiveCylinder() const {
  const LiveGeometry& g = disk_->LiveLayout();
  int mp = MediumPosition();
  if (g.wide_tracks) {
    if (mp % 2) return -1;  // between two 48 tpi tracks
    mp /= 2;
  }
  return mp < g.cylinders ? mp : -1;
}

void FloppyDrive::BeginCommand(LiveUse use) {
  live_time_ = 0;
  // What the host's polls took between commands is no command's time.
  if (Live()) disk_->Live()->TakeElapsed();
  live_use_ = use;
  std::erase_if(fetched_, [use](const Fetched& f) { return f.fault || (f.unread && use == LiveUse::kData); });
  pending_.clear();
}

void FloppyDrive::FetchLive(uint8_t head) {
  const LiveGeometry g = disk_->LiveLayout();
  bool fault = false;
  // A write needs only to know where the sectors pass: it does not wait
  // for a read of what it is about to replace. A sector the device lacks
  // shows when the write goes out.
  const bool unread = live_use_ == LiveUse::kWrite;
  const int k = LiveCylinder();
  Track t;
  if (k >= 0 && head < g.heads && g.sectors) {
    std::vector<uint8_t> data;
    std::vector<LiveOutcome> outcomes(g.sectors, LiveOutcome::kOk);
    if (!unread) TimeLive([&] { return disk_->Live()->ReadTrack(g, uint8_t(k), head, &data, &outcomes); });
    if (std::find(outcomes.begin(), outcomes.end(), LiveOutcome::kNoMedium) != outcomes.end()) {
      LiveMediumLost();
      return;
    }
    data.resize(size_t(g.sectors) * 512);
    outcomes.resize(g.sectors, LiveOutcome::kFault);
    // Laid out as an image's track; a sector the device did not find
    // leaves its place empty.
    const RawGeometry shape{g.cylinders, g.heads, g.sectors, Form(), g.rate, Rpm(), g.wide_tracks};
    t = RawImageTrack(shape, k, head, data.data());
    std::erase_if(t.sectors, [&](Sector& s) {
      const LiveOutcome o = outcomes[s.r - 1];
      const bool good = o == LiveOutcome::kOk || o == LiveOutcome::kDeleted;
      fault |= !good;
      s.deleted = o == LiveOutcome::kDeleted;
      s.data_crc_error = o == LiveOutcome::kDataError;
      s.id_crc_error = o == LiveOutcome::kIdError;
      return !good && o != LiveOutcome::kDataError && o != LiveOutcome::kIdError;
    });
  }
  if (t.sectors.empty())
    disk_->EraseTrack(MediumPosition(), head);
  else
    disk_->PutTrack(std::move(t));
  fetched_.push_back({head, fault, unread});
}

LiveOutcome FloppyDrive::FlushLive(uint8_t* failed) {
  *failed = 0;
  std::vector<PendingWrite> writes = std::move(pending_);
  pending_.clear();
  if (!Live() || writes.empty()) return LiveOutcome::kOk;
  // The last write of a sector is what the medium keeps.
  std::stable_sort(writes.begin(), writes.end(),
                   [](const PendingWrite& a, const PendingWrite& b) { return a.head != b.head ? a.head < b.head : a.r < b.r; });
  std::vector<PendingWrite> last;
  for (PendingWrite& w : writes) {
    if (!last.empty() && last.back().head == w.head && last.back().r == w.r)
      last.back() = std::move(w);
    else
      last.push_back(std::move(w));
  }
  const LiveGeometry g = disk_->LiveLayout();
  const int k = LiveCylinder();
  for (size_t i = 0; i < last.size();) {
    if (k < 0 || last[i].data.size() != 512) {
      *failed = last[i].r;
      return k < 0 ? LiveOutcome::kNotFound : LiveOutcome::kUnsupported;
    }
    size_t j = i + 1;
    while (j < last.size() && last[j].head == last[i].head && last[j].r == last[j - 1].r + 1 &&
           last[j].data.size() == 512)
      ++j;
    std::vector<uint8_t> run;
    run.reserve((j - i) * 512);
    for (size_t x = i; x < j; ++x) run.insert(run.end(), last[x].data.begin(), last[x].data.end());
    const LiveOutcome o = TimeLive([&] {
      return disk_->Live()->WriteSectors(g, uint8_t(k), last[i].head, last[i].r, uint8_t(j - i), run.data(), failed);
    });
    if (o == LiveOutcome::kNoMedium) LiveMediumLost();
    if (o != LiveOutcome::kOk) return o;
    i = j;
  }
  return LiveOutcome::kOk;
}

LiveOutcome FloppyDrive::FormatLive(uint8_t head, uint8_t rate, const std::vector<uint8_t>& ids, uint8_t size_code,
                                    uint8_t gap3, uint8_t fill) {
  if (!Live()) return LiveOutcome::kOk;
  const bool wide = WideMedium(rate);
  LiveGeometry g;
  g.cylinders = wide ? 40 : 80;
  g.heads = 2;
  g.sectors = uint8_t(std::min<size_t>(ids.size() / 4, 255));
  g.rate = rate & 3;
  g.wide_tracks = wide;
  int mp = MediumPosition();
  // Whatever became of it, the track is what the device says from now on.
  std::erase_if(fetched_, [head](const Fetched& f) { return f.head == head; });
  if (wide && mp % 2) return LiveOutcome::kNotFound;
  LiveFormat f;
  f.cylinder = uint8_t(wide ? mp / 2 : mp);
  f.head = head;
  f.rate = g.rate;
  f.size_code = size_code;
  f.gap3 = gap3;
  f.fill = fill;
  f.ids = ids;
  const LiveOutcome o = TimeLive([&] { return disk_->Live()->FormatTrack(g, f); });
  if (o == LiveOutcome::kOk) disk_->SetLiveLayout(g);
  if (o == LiveOutcome::kNoMedium) LiveMediumLost();
  return o;
}

void FloppyDrive::LiveMediumLost() {
  // Whatever is in the drive now is another medium, or none: the door
  // opened as far as anyone can tell, and what was read of the old one is
  // no view of it.
  changed_ = true;
  not_ready_ = true;
  fetched_.clear();
  pending_.clear();
  disk_->Tracks().clear();
}

void FloppyDrive::Changed() {
  if (on_change) on_change();
}

}  // namespace machine
