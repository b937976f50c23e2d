#include "flux/hfe_file.h"

#include <algorithm>
#include <cstring>

namespace flux {

namespace {

constexpr size_t kBlock = 512, kHalf = 256;
constexpr double kV3ClockHz = 36e6;
constexpr uint8_t kNop = 0x0F, kIndex = 0x8F, kBitRate = 0x4F, kSkip = 0xCF, kRand = 0x2F;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = "HFE image: " + why;
  return false;
}

bool IsFm(uint8_t enc) { return enc == hfe::kFm || enc == hfe::kEmuFm; }

// The stream bits of one side of a cylinder.
std::vector<uint8_t> SideBytes(const std::vector<uint8_t>& f, size_t at, size_t side_len, int side) {
  std::vector<uint8_t> out;
  out.reserve(side_len);
  for (size_t b = 0; out.size() < side_len; ++b) {
    const size_t from = at + b * kBlock + size_t(side) * kHalf;
    const size_t n = std::min(kHalf, side_len - out.size());
    out.insert(out.end(), f.begin() + std::ptrdiff_t(from), f.begin() + std::ptrdiff_t(from + n));
  }
  return out;
}

// Stream bits (LSB first) as they come, with the v3 opcodes acted on.
struct StreamBits {
  BitCells bits;
  size_t index_at = 0;
  bool index_seen = false;
  std::vector<std::pair<size_t, double>> zones;  // stream bit, ns per stream bit
  std::vector<std::pair<size_t, size_t>> weak;
};

uint8_t Reversed(uint8_t b) {
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

bool Unpack(const std::vector<uint8_t>& bytes, bool v3, StreamBits* out, std::string* error) {
  if (!v3) {
    std::vector<uint8_t> msb(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) msb[i] = Reversed(bytes[i]);
    out->bits.PushBytes(msb.data(), msb.size());
    return true;
  }
  uint32_t rnd = 0x2545F491u;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = bytes[i];
    if (v3 && (b & 0x0F) == 0x0F) {
      switch (b) {
        case kNop: continue;
        case kIndex:
          if (!out->index_seen) out->index_at = out->bits.size();
          out->index_seen = true;
          continue;
        case kBitRate: {
          if (i + 1 >= bytes.size()) return Fail(error, "a bit-rate opcode at the end of a track");
          const uint8_t v = bytes[++i];
          if (v == 0) return Fail(error, "a bit-rate opcode with divisor 0");
          // Bit rate 36 MHz / (2 x v); the stream runs at twice it.
          out->zones.push_back({out->bits.size(), 1e9 * double(v) / kV3ClockHz});
          continue;
        }
        case kSkip: {
          if (i + 2 >= bytes.size()) return Fail(error, "a skip opcode at the end of a track");
          const unsigned skip = bytes[i + 1] & 7u;
          const uint8_t data = bytes[i + 2];
          for (unsigned k = skip; k < 8; ++k) out->bits.Push((data >> k) & 1);
          i += 2;
          continue;
        }
        case kRand: {
          const size_t from = out->bits.size();
          for (int k = 0; k < 8; ++k) {
            rnd ^= rnd << 13;
            rnd ^= rnd >> 17;
            rnd ^= rnd << 5;
            // Never two transitions side by side, as a weak area reads.
            out->bits.Push((k & 1) && (rnd & 1));
          }
          out->weak.push_back({from, out->bits.size()});
          continue;
        }
        default: return Fail(error, "an unknown opcode in a version 3 track");
      }
    }
    out->bits.PushBits(Reversed(b), 8);
  }
  return true;
}

HfeSide ToSide(StreamBits s, uint8_t encoding, double stream_ns) {
  HfeSide side;
  const bool fm = IsFm(encoding);
  const size_t n = s.bits.size();
  // Turned to start at the index.
  const size_t start = s.index_seen && n ? s.index_at % n : 0;
  auto cell_of = [&](size_t bit) { return ((bit + n - start) % n) / (fm ? 2 : 1); };
  if (!fm && start == 0) {
    side.cells = std::move(s.bits);
  } else if (fm) {
    for (size_t i = 0; i + 1 < n; i += 2) side.cells.Push(s.bits.At((start + i) % n) || s.bits.At((start + i + 1) % n));
  } else {
    for (size_t i = 0; i < n; ++i) side.cells.Push(s.bits.At((start + i) % n));
  }
  side.cells.cell_ns = stream_ns * (fm ? 2 : 1);
  side.cells.index = {0};
  for (auto [bit, ns] : s.zones) side.zones.push_back({cell_of(bit), ns * (fm ? 2 : 1)});
  std::sort(side.zones.begin(), side.zones.end());
  for (auto [a, b] : s.weak) side.weak.push_back({cell_of(a), cell_of(a) + (b - a) / (fm ? 2 : 1)});
  return side;
}

}  // namespace

bool LooksLikeHfe(const uint8_t* d, size_t size) {
  return size >= kBlock && (std::memcmp(d, "HXCPICFE", 8) == 0 || std::memcmp(d, "HXCHFEV3", 8) == 0);
}

bool ReadHfe(const std::vector<uint8_t>& f, HfeImage* out, std::string* error) {
  if (!LooksLikeHfe(f.data(), f.size())) return Fail(error, "no \"HXCPICFE\" or \"HXCHFEV3\" signature");
  HfeImage img;
  img.version = std::memcmp(f.data(), "HXCHFEV3", 8) == 0 ? 3 : 1;
  if (f[8] != 0) return Fail(error, "format revision " + std::to_string(f[8]) + " is not known");
  img.cylinders = f[9];
  img.sides = f[10];
  img.encoding = f[11];
  img.bit_rate_kbps = Le16(&f[12]);
  img.rpm = Le16(&f[14]);
  img.interface_mode = f[16];
  img.write_allowed = f[20] != 0;
  img.double_step = f[21] == 0;
  if (img.cylinders == 0 || img.sides < 1 || img.sides > 2) return Fail(error, "no cylinders or not one or two sides");
  if (img.encoding > hfe::kEmuFm) return Fail(error, "track encoding " + std::to_string(img.encoding) + " is not MFM or FM");
  if (img.bit_rate_kbps < 50 || img.bit_rate_kbps > 2000) return Fail(error, "bit rate " + std::to_string(img.bit_rate_kbps) + " kbit/s");
  const size_t list = size_t(Le16(&f[18])) * kBlock;
  if (list + 4 * size_t(img.cylinders) > f.size()) return Fail(error, "the track list lies past the end of the file");
  const double stream_ns = 1e9 / (2000.0 * img.bit_rate_kbps);
  for (size_t c = 0; c < img.cylinders; ++c) {
    const size_t at = size_t(Le16(&f[list + 4 * c])) * kBlock;
    const size_t len = Le16(&f[list + 4 * c + 2]);
    const size_t side_len = len / 2;
    const size_t blocks = (side_len + kHalf - 1) / kHalf;
    const size_t last = blocks ? side_len - (blocks - 1) * kHalf : 0;
    const size_t need = blocks ? at + (blocks - 1) * kBlock + (img.sides > 1 ? kHalf : 0) + last : at;
    if (at < kBlock || need > f.size()) return Fail(error, "cylinder " + std::to_string(c) + " lies past the end of the file");
    std::array<HfeSide, 2> sides;
    for (int s = 0; s < img.sides; ++s) {
      StreamBits bits;
      if (!Unpack(SideBytes(f, at, side_len, s), img.version == 3, &bits, error)) return false;
      sides[size_t(s)] = ToSide(std::move(bits), img.encoding, stream_ns);
    }
    img.tracks.push_back(std::move(sides));
  }
  *out = std::move(img);
  return true;
}

bool WriteHfe(const HfeImage& img, std::vector<uint8_t>* file, std::string* error) {
  const bool fm = IsFm(img.encoding);
  if (img.tracks.size() > 255) return Fail(error, "more than 255 cylinders");
  std::vector<uint8_t> f(kBlock, 0xFF);
  std::memcpy(f.data(), "HXCPICFE", 8);
  f[8] = 0;
  f[9] = uint8_t(img.tracks.size());
  f[10] = img.sides;
  f[11] = img.encoding;
  f[12] = uint8_t(img.bit_rate_kbps);
  f[13] = uint8_t(img.bit_rate_kbps >> 8);
  f[14] = uint8_t(img.rpm);
  f[15] = uint8_t(img.rpm >> 8);
  f[16] = img.interface_mode;
  f[17] = 1;
  f[18] = 1;
  f[19] = 0;
  f[20] = img.write_allowed ? 0xFF : 0x00;
  f[21] = img.double_step ? 0x00 : 0xFF;
  // 0x16..0x19: no alternate encodings (0xFF, already).
  const size_t list_blocks = (4 * img.tracks.size() + kBlock - 1) / kBlock;
  f.resize(kBlock * (1 + std::max<size_t>(list_blocks, 1)), 0xFF);
  for (size_t c = 0; c < img.tracks.size(); ++c) {
    // Each side's stream bytes, LSB first.
    std::array<std::vector<uint8_t>, 2> stream;
    size_t side_len = 0;
    for (int s = 0; s < img.sides && s < 2; ++s) {
      const BitCells& cells = img.tracks[c][size_t(s)].cells;
      const size_t bits = cells.size() * (fm ? 2 : 1);
      std::vector<uint8_t>& out = stream[size_t(s)];
      out.assign((bits + 7) / 8, 0);
      if (!fm) {
        for (size_t k = 0; k < out.size(); ++k) out[k] = Reversed(cells.bytes()[k]);
      } else {
        for (size_t i = 0; i < cells.size(); ++i)
          if (cells.At(i)) out[(2 * i) >> 3] |= uint8_t(1 << ((2 * i) & 7));
      }
      side_len = std::max(side_len, out.size());
    }
    if (2 * side_len > 0xFFFF)
      return Fail(error, "a track of " + std::to_string(side_len) + " bytes a side is longer than the format's 16-bit track length holds");
    const size_t at_block = f.size() / kBlock;
    const size_t blocks = (side_len + kHalf - 1) / kHalf;
    const size_t len = 2 * side_len;
    f[kBlock + 4 * c] = uint8_t(at_block);
    f[kBlock + 4 * c + 1] = uint8_t(at_block >> 8);
    f[kBlock + 4 * c + 2] = uint8_t(len);
    f[kBlock + 4 * c + 3] = uint8_t(len >> 8);
    f.resize(f.size() + blocks * kBlock, 0);
    for (int s = 0; s < 2; ++s) {
      const std::vector<uint8_t>& src = stream[size_t(s)];
      for (size_t k = 0; k < src.size(); ++k) f[at_block * kBlock + (k / kHalf) * kBlock + size_t(s) * kHalf + k % kHalf] = src[k];
    }
  }
  *file = std::move(f);
  return true;
}

}  // namespace flux
