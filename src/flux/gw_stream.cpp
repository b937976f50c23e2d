#include "flux/gw_stream.h"

#include <algorithm>

namespace flux {

void AppendGwOpcode(std::vector<uint8_t>* out, uint8_t op, uint32_t n) {
  n &= gw::kMaxArgument;
  out->push_back(gw::kOpcode);
  out->push_back(op);
  out->push_back(uint8_t(1 | (n << 1)));
  out->push_back(uint8_t(1 | (n >> 6)));
  out->push_back(uint8_t(1 | (n >> 13)));
  out->push_back(uint8_t(1 | (n >> 20)));
}

namespace {

void AppendShort(std::vector<uint8_t>* out, uint32_t t) {
  if (t <= gw::kMaxDirect) {
    out->push_back(uint8_t(t));
  } else {
    const uint32_t v = t - 250;
    out->push_back(uint8_t(250 + v / 255));
    out->push_back(uint8_t(1 + v % 255));
  }
}

// A SPACE longer than one argument holds goes as several.
void AppendSpace(std::vector<uint8_t>* out, uint64_t ticks) {
  while (ticks > 0) {
    const uint32_t n = uint32_t(std::min<uint64_t>(ticks, gw::kMaxArgument));
    AppendGwOpcode(out, gw::kOpSpace, n);
    ticks -= n;
  }
}

uint32_t Argument(const uint8_t* p) {
  return uint32_t(p[0] >> 1) | uint32_t(p[1] >> 1) << 7 | uint32_t(p[2] >> 1) << 14 | uint32_t(p[3] >> 1) << 21;
}

}  // namespace

void AppendGwInterval(std::vector<uint8_t>* out, uint64_t ticks) {
  if (ticks == 0) return;
  if (ticks <= gw::kMaxTwoByte) {
    AppendShort(out, uint32_t(ticks));
    return;
  }
  AppendSpace(out, ticks - gw::kMaxDirect);
  out->push_back(uint8_t(gw::kMaxDirect));
}

std::vector<uint8_t> EncodeGwWrite(const std::vector<uint32_t>& intervals, const GwWriteOptions& o) {
  std::vector<uint8_t> out;
  out.reserve(intervals.size() + 16);
  for (uint32_t t : intervals) {
    if (o.astable_from_ticks && o.astable_ticks && t >= o.astable_from_ticks && t > gw::kMaxTwoByte) {
      AppendSpace(&out, t - gw::kMaxDirect);
      AppendGwOpcode(&out, gw::kOpAstable, o.astable_ticks);
      out.push_back(uint8_t(gw::kMaxDirect));
      continue;
    }
    AppendGwInterval(&out, t);
  }
  if (o.tail_ticks) AppendGwInterval(&out, o.tail_ticks);
  out.push_back(0);
  return out;
}

std::vector<uint8_t> EncodeGwRead(const Flux& f) {
  std::vector<uint8_t> out;
  out.reserve(f.intervals.size() + 64);
  uint64_t last = 0;  // time of the last transition
  size_t next = 0;
  for (uint32_t t : f.intervals) {
    while (next < f.index.size() && f.index[next] < last + t) {
      const uint64_t since = f.index[next] >= last ? f.index[next] - last : 0;
      AppendGwOpcode(&out, gw::kOpIndex, uint32_t(std::min<uint64_t>(since, gw::kMaxArgument)));
      ++next;
    }
    AppendGwInterval(&out, t);
    last += t;
  }
  for (; next < f.index.size(); ++next) {
    const uint64_t since = f.index[next] >= last ? f.index[next] - last : 0;
    AppendGwOpcode(&out, gw::kOpIndex, uint32_t(std::min<uint64_t>(since, gw::kMaxArgument)));
  }
  out.push_back(0);
  return out;
}

bool DecodeGwStream(const uint8_t* d, size_t size, double sample_hz, Flux* out, size_t* used, std::string* error) {
  Flux f;
  f.sample_hz = sample_hz;
  uint64_t last = 0, pending = 0;
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  auto push = [&](uint64_t t) -> bool {
    t += pending;
    pending = 0;
    if (t > UINT32_MAX) return false;
    f.intervals.push_back(uint32_t(t));
    last += t;
    return true;
  };
  size_t i = 0;
  for (;;) {
    if (i >= size) return fail("the flux stream ends without its end byte");
    const uint8_t b = d[i];
    if (b == 0) {
      ++i;
      break;
    }
    if (b <= gw::kMaxDirect) {
      if (!push(b)) return fail("a flux interval in the stream is longer than a minute");
      ++i;
    } else if (b < gw::kOpcode) {
      if (i + 1 >= size) return fail("the flux stream is cut inside an interval");
      if (d[i + 1] == 0) return fail("the flux stream has an interval with a zero second byte");
      if (!push(250 + uint64_t(b - 250) * 255 + d[i + 1] - 1)) return fail("a flux interval in the stream is longer than a minute");
      i += 2;
    } else {
      if (i + 6 > size) return fail("the flux stream is cut inside an opcode");
      const uint8_t op = d[i + 1];
      for (int k = 2; k < 6; ++k)
        if (!(d[i + size_t(k)] & 1)) return fail("the flux stream has an opcode argument byte without its low bit");
      const uint32_t n = Argument(d + i + 2);
      if (op == gw::kOpIndex) {
        f.index.push_back(last + n);
      } else if (op == gw::kOpSpace) {
        pending += n;
      } else if (op == gw::kOpAstable) {
        // The SPACE before it holds transitions every n ticks.
        if (n == 0) return fail("the flux stream has an ASTABLE period of 0");
        while (pending >= 2 * uint64_t(n)) {
          f.intervals.push_back(n);
          last += n;
          pending -= n;
        }
      } else {
        return fail("the flux stream has an unknown opcode");
      }
      i += 6;
    }
  }
  // The index pulses in time order, as the opcodes came.
  std::sort(f.index.begin(), f.index.end());
  if (used) *used = i;
  *out = std::move(f);
  return true;
}

}  // namespace flux
