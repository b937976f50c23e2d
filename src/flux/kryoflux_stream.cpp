#include "flux/kryoflux_stream.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace flux {

namespace {

constexpr uint8_t kOob = 0x0D;
constexpr uint8_t kOobStreamInfo = 0x01, kOobIndex = 0x02, kOobStreamEnd = 0x03, kOobInfo = 0x04, kOobEof = 0x0D;
// A file of a few revolutions is well under this; a larger one is not a
// track.
constexpr size_t kMaxFileBytes = 64u << 20;

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = "KryoFlux stream: " + why;
  return false;
}

// "sck=24027428.5714285" out of an information text.
bool Clock(const std::string& text, const char* name, double* v) {
  const std::string key = std::string(name) + "=";
  size_t at = 0;
  while ((at = text.find(key, at)) != std::string::npos) {
    if (at == 0 || text[at - 1] == ' ' || text[at - 1] == ',') {
      const char* begin = text.c_str() + at + key.size();
      char* end = nullptr;
      const double d = std::strtod(begin, &end);
      if (end != begin && d > 1e5 && d < 1e10) {
        *v = d;
        return true;
      }
      return false;
    }
    at += key.size();
  }
  return false;
}

struct IndexBlock {
  uint32_t position, samples;
};

}  // namespace

bool ReadKryoFluxStream(const std::vector<uint8_t>& f, KryoFluxTrack* out, std::string* error) {
  if (f.size() > kMaxFileBytes) return Fail(error, "the file is too large for one track");
  KryoFluxTrack t;
  std::vector<uint32_t>& iv = t.flux.intervals;
  iv.reserve(f.size());
  // Stream position at which each flux value began, and the ticks before it.
  std::vector<uint32_t> starts;
  starts.reserve(f.size());
  std::vector<IndexBlock> indexes;
  uint64_t pending = 0;
  uint32_t pos = 0;  // stream position
  uint32_t value_start = 0;
  bool value_open = false;
  bool ended = false;
  auto flux_value = [&](uint64_t v, uint32_t bytes) -> bool {
    if (!value_open) value_start = pos;
    v += pending;
    pending = 0;
    if (v > UINT32_MAX) return false;
    iv.push_back(uint32_t(v));
    starts.push_back(value_start);
    value_open = false;
    pos += bytes;
    return true;
  };
  size_t i = 0;
  while (i < f.size() && !ended) {
    const uint8_t b = f[i];
    if (b == kOob) {
      if (i + 4 > f.size()) return Fail(error, "an out-of-band block is cut short");
      const uint8_t type = f[i + 1];
      const size_t size = size_t(f[i + 2]) | size_t(f[i + 3]) << 8;
      if (type == kOobEof) break;
      if (i + 4 + size > f.size()) return Fail(error, "an out-of-band block runs past the end of the file");
      const uint8_t* p = &f[i + 4];
      switch (type) {
        case kOobStreamInfo:
          if (size < 8) return Fail(error, "a stream information block is too short");
          if (Le32(p) > pos) return Fail(error, "a stream information block names a position the stream has not reached");
          break;
        case kOobIndex:
          if (size < 12) return Fail(error, "an index block is too short");
          indexes.push_back({Le32(p), Le32(p + 4)});
          break;
        case kOobStreamEnd: {
          if (size < 8) return Fail(error, "a stream end block is too short");
          const uint32_t result = Le32(p + 4);
          if (result == 1) return Fail(error, "the board reports a buffer overflow during the read");
          if (result == 2) return Fail(error, "the board found no index (no disk, or the drive not turning)");
          if (result != 0) return Fail(error, "the board reports read error " + std::to_string(result));
          break;
        }
        case kOobInfo: {
          std::string text(p, p + size);
          text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
          if (!t.info.empty() && !text.empty()) t.info += ", ";
          t.info += text;
          break;
        }
        default: break;  // types of later boards: skipped by their size
      }
      i += 4 + size;
      continue;
    }
    if (b <= 0x07) {
      if (i + 2 > f.size()) return Fail(error, "the stream is cut inside a flux value");
      if (!flux_value(uint64_t(b) << 8 | f[i + 1], 2)) return Fail(error, "a flux value is longer than the stream could time");
      i += 2;
    } else if (b == 0x08 || b == 0x09 || b == 0x0A) {
      const uint32_t n = uint32_t(b - 0x07);
      if (i + n > f.size()) return Fail(error, "the stream is cut inside a nop");
      pos += n;
      i += n;
    } else if (b == 0x0B) {
      if (!value_open) value_start = pos;
      value_open = true;
      pending += 65536;
      pos += 1;
      i += 1;
      if (pending > UINT32_MAX) return Fail(error, "a run of overflows is longer than the stream could time");
    } else if (b == 0x0C) {
      if (i + 3 > f.size()) return Fail(error, "the stream is cut inside a flux value");
      if (!flux_value(uint64_t(f[i + 1]) << 8 | f[i + 2], 3)) return Fail(error, "a flux value is longer than the stream could time");
      i += 3;
    } else {
      if (!flux_value(b, 1)) return Fail(error, "a flux value is longer than the stream could time");
      i += 1;
    }
  }
  if (iv.empty()) return Fail(error, "no flux in the stream");
  Clock(t.info, "sck", &t.sck);
  if (!Clock(t.info, "ick", &t.ick)) t.ick = t.sck / 8;
  t.flux.sample_hz = t.sck;
  // Each index in the value that began at its position, that many ticks in.
  uint64_t before = 0;
  size_t k = 0;
  std::sort(indexes.begin(), indexes.end(), [](const IndexBlock& a, const IndexBlock& b) { return a.position < b.position; });
  for (const IndexBlock& ix : indexes) {
    while (k < starts.size() && starts[k] < ix.position) before += iv[k++];
    if (k >= starts.size()) {
      // At the very end of the stream: after the last value.
      t.flux.index.push_back(before + ix.samples);
      continue;
    }
    t.flux.index.push_back(before + std::min<uint64_t>(ix.samples, iv[k]));
  }
  // Blocks of one position (or past the end) in the order of their times.
  std::sort(t.flux.index.begin(), t.flux.index.end());
  *out = std::move(t);
  return true;
}

bool ReadKryoFluxSet(const std::string& directory, std::map<std::pair<int, int>, KryoFluxTrack>* out,
                     std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) return Fail(error, "cannot list " + directory + ": " + ec.message());
  std::map<std::pair<int, int>, KryoFluxTrack> set;
  for (const fs::directory_entry& e : it) {
    const std::string name = e.path().filename().string();
    // trackCC.S.raw
    if (name.size() != 13 || name.compare(0, 5, "track") != 0 || name.compare(9, 4, ".raw") != 0 || name[7] != '.')
      continue;
    if (!std::isdigit(static_cast<unsigned char>(name[5])) || !std::isdigit(static_cast<unsigned char>(name[6])) ||
        (name[8] != '0' && name[8] != '1'))
      continue;
    if (!e.is_regular_file(ec)) continue;
    const int cyl = (name[5] - '0') * 10 + (name[6] - '0'), side = name[8] - '0';
    if (e.file_size(ec) > kMaxFileBytes) return Fail(error, name + " is too large for one track");
    std::ifstream in(e.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return Fail(error, "cannot read " + name);
    KryoFluxTrack t;
    std::string why;
    if (!ReadKryoFluxStream(bytes, &t, &why)) return Fail(error, name + ": " + why.substr(why.find(": ") + 2));
    set[{cyl, side}] = std::move(t);
  }
  if (set.empty()) return Fail(error, "no trackCC.S.raw file in " + directory);
  *out = std::move(set);
  return true;
}

}  // namespace flux
