#include "stream/track_stream.h"

#include <algorithm>
#include <cstring>

#include "stream/byte_reader.h"

namespace track_stream {

namespace {

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

}  // namespace

Encoder::Encoder(const std::string& driver, bool writable) : out_(kMagic, kMagic + kMagicBytes) {
  out_.push_back('D');
  out_.push_back(uint8_t(driver.size()));
  out_.insert(out_.end(), driver.begin(), driver.end());
  out_.push_back(writable ? 1 : 0);
}

void Encoder::Add(const StreamTrack& track) {
  const size_t count = std::min(track.sectors.size(), kMaxSectorsPerTrack);
  out_.push_back('T');
  out_.push_back(track.header.cylinder);
  out_.push_back(track.header.head);
  out_.push_back(track.header.mode);
  out_.push_back(uint8_t(count));
  for (size_t i = 0; i < count; ++i) {
    const StreamSector& s = track.sectors[i];
    const uint8_t n = std::min(s.id.n, kMaxSizeCode);
    out_.push_back(s.id.c);
    out_.push_back(s.id.h);
    out_.push_back(s.id.r);
    out_.push_back(n);
    out_.push_back(s.id.flags);
    if (s.id.Has(kNoData)) {
      Put16(out_, 0);
      continue;
    }
    const size_t size = size_t(128) << n;
    Put16(out_, uint16_t(size));
    const size_t have = std::min(size, s.data.size());
    out_.insert(out_.end(), s.data.begin(), s.data.begin() + std::ptrdiff_t(have));
    out_.insert(out_.end(), size - have, 0);
  }
  ++tracks_;
}

std::vector<uint8_t> Encoder::Finish() {
  out_.push_back('Z');
  Put16(out_, tracks_);
  return std::move(out_);
}

std::vector<uint8_t> Encode(const Stream& stream) {
  Encoder e(stream.driver, stream.writable);
  for (const StreamTrack& t : stream.tracks) e.Add(t);
  return e.Finish();
}

bool Decode(const std::vector<uint8_t>& bytes, Stream* out, std::string* reason) {
  auto bad = [&](const char* what) {
    if (reason) *reason = what;
    return false;
  };
  if (bytes.size() > kMaxStreamBytes) return bad("more than a diskette holds");
  if (bytes.size() < kMagicBytes || std::memcmp(bytes.data(), kMagic, kMagicBytes) != 0) return bad("no signature");
  ByteReader in(bytes);
  std::vector<uint8_t> skip;
  in.Bytes(kMagicBytes, &skip);
  uint8_t tag, len, writable;
  std::vector<uint8_t> name;
  if (!in.Byte(&tag) || tag != 'D' || !in.Byte(&len) || len == 0 || len > kMaxDriverNameBytes ||
      !in.Bytes(len, &name) || !in.Byte(&writable) || writable > 1)
    return bad("no format record");
  Stream got;
  for (uint8_t c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return bad("format name");
    got.driver += char(c);
  }
  got.writable = writable == 1;
  std::vector<bool> seen(size_t(kMaxCylinders) * kMaxHeads, false);
  for (;;) {
    if (!in.Byte(&tag)) return bad("cut short");
    if (tag == 'Z') break;
    if (tag != 'T') return bad("unknown record");
    StreamTrack t;
    uint8_t count;
    if (!in.Byte(&t.header.cylinder) || !in.Byte(&t.header.head) || !in.Byte(&t.header.mode) || !in.Byte(&count))
      return bad("track cut short");
    if (t.header.cylinder >= kMaxCylinders || t.header.head >= kMaxHeads ||
        (t.header.mode & ~(kRateMask | kModeFm)) != 0)
      return bad("track header");
    const size_t side = size_t(t.header.cylinder) * kMaxHeads + t.header.head;
    if (seen[side]) return bad("track twice");
    seen[side] = true;
    uint32_t track_bytes = 0;
    for (int i = 0; i < count; ++i) {
      StreamSector s;
      uint16_t size;
      if (!in.Byte(&s.id.c) || !in.Byte(&s.id.h) || !in.Byte(&s.id.r) || !in.Byte(&s.id.n) ||
          !in.Byte(&s.id.flags) || !in.Word(&size))
        return bad("sector cut short");
      if (s.id.n > kMaxSizeCode || (s.id.flags & ~kKnownFlags) != 0) return bad("sector header");
      if (s.id.Has(kNoData) ? size != 0 : size != (128u << s.id.n)) return bad("sector length");
      track_bytes += size;
      if (track_bytes > kMaxTrackDataBytes) return bad("more data on a track than a revolution holds");
      if (!in.Bytes(size, &s.data)) return bad("sector data cut short");
      t.sectors.push_back(std::move(s));
    }
    got.tracks.push_back(std::move(t));
  }
  uint16_t total;
  if (!in.Word(&total) || total != got.tracks.size()) return bad("track count");
  if (!in.AtEnd()) return bad("bytes after the end");
  *out = std::move(got);
  return true;
}

}  // namespace track_stream
