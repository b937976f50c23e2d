// Format notes of physical drives (see format_notes.h).
#include "realdrive/format_notes.h"

#include <algorithm>
#include <cstdio>

#include "realdrive/usb_floppy.h"

namespace realdrive {

using machine::LiveGeometry;
using machine::LiveOutcome;

namespace {

unsigned RateKbit(uint8_t rate) {
  switch (rate) {
    case machine::kRate500: return 500;
    case machine::kRate300: return 300;
    case machine::kRate250: return 250;
    default: return 1000;
  }
}

bool SameLayout(const LiveGeometry& a, const LiveGeometry& b) {
  return a.cylinders == b.cylinders && a.heads == b.heads && a.sectors == b.sectors && a.rate == b.rate &&
         a.wide_tracks == b.wide_tracks;
}

void SayOnStderr(const std::string& line) {
  std::fprintf(stderr, "trevilon: %s\n", line.c_str());
  std::fflush(stderr);
}

// The disks of a CMOS drive type: what that drive is made for.
LiveGeometry NativeLayout(uint8_t type) {
  switch (type) {
    case 1: return {40, 2, 9, machine::kRate300, false};  // read at 250 in its own drive; no USB drive has it
    case 2: return {80, 2, 15, machine::kRate500, false};
    case 3: return {80, 2, 9, machine::kRate250, false};
    case 4: return {80, 2, 18, machine::kRate500, false};
    case 5: return {80, 2, 36, machine::kRate1000, false};
    default: return {};
  }
}

const char* TypeName(uint8_t type) {
  static const char* const kNames[] = {"none", "360K", "1.2M", "720K", "1.44M", "2.88M"};
  return type < 6 ? kNames[type] : "?";
}

class FormatExplainer : public machine::LiveMedium {
 public:
  FormatExplainer(std::unique_ptr<machine::LiveMedium> inner, std::string path, std::function<FormatList()> list)
      : inner_(std::move(inner)), path_(std::move(path)), list_(std::move(list)), say_(SayOnStderr) {}

  std::string Describe() const override { return inner_->Describe(); }
  uint8_t DriveType() const override { return inner_->DriveType(); }
  machine::LiveState Poll() override { return Timed(inner_->Poll()); }
  void SetMessages(std::function<void(const std::string&)> say) override {
    say_ = say;
    inner_->SetMessages(std::move(say));
  }
  bool ReadTrack(const LiveGeometry& geometry, uint8_t cylinder, uint8_t head, std::vector<uint8_t>* data,
                 std::vector<LiveOutcome>* outcomes) override {
    return Timed(inner_->ReadTrack(geometry, cylinder, head, data, outcomes));
  }
  LiveOutcome WriteSectors(const LiveGeometry& geometry, uint8_t cylinder, uint8_t head, uint8_t first,
                           uint8_t count, const uint8_t* data, uint8_t* failed) override {
    return Timed(inner_->WriteSectors(geometry, cylinder, head, first, count, data, failed));
  }
  LiveOutcome FormatTrack(const LiveGeometry& geometry, const machine::LiveFormat& format) override {
    const LiveOutcome o = Timed(inner_->FormatTrack(geometry, format));
    if (o == LiveOutcome::kUnsupported) Explain(geometry);
    return o;
  }

 private:
  // The device's time is counted where the device measured it.
  template <class T>
  T Timed(T result) {
    AddElapsed(inner_->TakeElapsed());
    return result;
  }

  void Explain(const LiveGeometry& geometry) {
    const FormatList list = list_();
    // A listed layout refused for another reason (its IDs, a large medium)
    // is not this line's to explain.
    for (const LiveGeometry& l : list.layouts)
      if (SameLayout(l, geometry)) return;
    for (const LiveGeometry& s : said_)
      if (SameLayout(s, geometry)) return;
    said_.push_back(geometry);
    if (say_)
      say_(path_ + ": this drive formats only " + FormatListText(list) + "; not " + LayoutName(geometry) +
           ": the format is refused before anything is sent to the drive");
  }

  std::unique_ptr<machine::LiveMedium> inner_;
  std::string path_;
  std::function<FormatList()> list_;
  std::function<void(const std::string&)> say_;
  std::vector<LiveGeometry> said_;
};

}  // namespace

std::string LayoutName(const LiveGeometry& g) {
  const unsigned kb = g.Sectors() / 2;
  char size[32];
  if (kb >= 1000) {
    std::snprintf(size, sizeof size, "%g MB", kb / 1000.0);
  } else {
    std::snprintf(size, sizeof size, "%u KB", kb);
  }
  char text[96];
  std::snprintf(text, sizeof text, "%s (%u sectors a track at %u kbit/s)", size, unsigned(g.sectors),
                RateKbit(g.rate));
  return text;
}

FormatList UsbFormatList(const UsbFloppy& usb) {
  FormatList list;
  list.from_drive = usb.FormatListFromDrive();
  for (const FormatCapacity& f : usb.Formattable()) {
    const LiveGeometry g = UsbGeometryOfCapacity(f.blocks, f.block_length);
    if (g.cylinders == 0) continue;
    if (std::none_of(list.layouts.begin(), list.layouts.end(), [&](const LiveGeometry& l) { return SameLayout(l, g); }))
      list.layouts.push_back(g);
  }
  return list;
}

std::string FormatListText(const FormatList& list) {
  std::string text = list.from_drive ? "the layouts it lists: " : "the layouts it is taken to make (it lists none): ";
  if (list.layouts.empty()) return text + "none";
  for (size_t i = 0; i < list.layouts.size(); ++i) text += (i ? ", " : "") + LayoutName(list.layouts[i]);
  return text;
}

std::unique_ptr<machine::LiveMedium> ExplainFormats(std::unique_ptr<machine::LiveMedium> inner, std::string path,
                                                    std::function<FormatList()> list) {
  return std::make_unique<FormatExplainer>(std::move(inner), std::move(path), std::move(list));
}

std::string DriveTypeWarning(const std::string& option, const std::string& path, uint8_t type,
                             const FormatList& list) {
  const LiveGeometry native = NativeLayout(type);
  if (native.cylinders == 0) return "";
  for (const LiveGeometry& l : list.layouts)
    if (SameLayout(l, native)) return "";
  return option + " " + TypeName(type) + ": " + path + " reads and formats only " + FormatListText(list) +
         "; the " + LayoutName(native).substr(0, LayoutName(native).find(" (")) +
         " disks of that drive type cannot be read or made in it";
}

}  // namespace realdrive
