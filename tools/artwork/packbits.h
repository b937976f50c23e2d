// Run packing of the picture data file: header h 0..128 is followed by h + 1
// literal bytes, header h 129..255 by one byte repeated 257 - h times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace artwork {

struct Run {
    bool repeat;
    std::size_t start;  // first source byte covered
    std::size_t length; // literal 1..129, repeat 2..128
};

inline std::size_t runCost(const Run& r) { return r.repeat ? 2 : r.length + 1; }

inline std::size_t runsCost(const std::vector<Run>& runs) {
    std::size_t total = 0;
    for (const Run& r : runs) total += runCost(r);
    return total;
}

// Shortest run sequence for data (dynamic programming over suffixes).
inline std::vector<Run> packOptimal(const std::vector<std::uint8_t>& data) {
    const std::size_t n = data.size();
    std::vector<std::uint32_t> cost(n + 1, 0);
    std::vector<std::uint16_t> choiceLen(n + 1, 0);
    std::vector<std::uint8_t> choiceRep(n + 1, 0);
    std::vector<std::uint32_t> sameAhead(n + 1, 0);  // equal bytes starting at i
    for (std::size_t i = n; i-- > 0;) {
        sameAhead[i] = (i + 1 < n && data[i + 1] == data[i]) ? sameAhead[i + 1] + 1 : 1;
    }
    for (std::size_t i = n; i-- > 0;) {
        std::uint32_t best = UINT32_MAX;
        std::uint16_t bestLen = 0;
        std::uint8_t bestRep = 0;
        const std::size_t maxRep = std::min<std::size_t>(sameAhead[i], 128);
        for (std::size_t len = 2; len <= maxRep; ++len) {
            const std::uint32_t c = 2 + cost[i + len];
            if (c < best) { best = c; bestLen = static_cast<std::uint16_t>(len); bestRep = 1; }
        }
        const std::size_t maxLit = std::min<std::size_t>(n - i, 129);
        for (std::size_t len = 1; len <= maxLit; ++len) {
            const std::uint32_t c = static_cast<std::uint32_t>(len) + 1 + cost[i + len];
            if (c < best) { best = c; bestLen = static_cast<std::uint16_t>(len); bestRep = 0; }
        }
        cost[i] = best;
        choiceLen[i] = bestLen;
        choiceRep[i] = bestRep;
    }
    std::vector<Run> runs;
    for (std::size_t i = 0; i < n; i += choiceLen[i]) {
        runs.push_back(Run{choiceRep[i] != 0, i, choiceLen[i]});
    }
    return runs;
}

// Spends exactly `extra` more bytes on the same data: repeats are split into
// shorter repeats (+2 each), literals split in two and two-byte repeats turned
// into literals (+1 each). The extra cost is spread over the whole picture.
inline std::vector<Run> padRuns(std::vector<Run> runs, std::size_t extra) {
    // Pass 1: +2 steps by splitting long repeats, as evenly as possible.
    std::size_t splittable = 0;
    for (const Run& r : runs)
        if (r.repeat) splittable += (r.length - 2) / 2;
    std::size_t wantTwos = extra / 2;
    if (wantTwos > splittable) wantTwos = splittable;
    if (wantTwos > 0) {
        std::vector<Run> out;
        std::size_t done = 0, seen = 0;
        for (const Run& r : runs) {
            if (!r.repeat) { out.push_back(r); continue; }
            std::size_t start = r.start, len = r.length;
            std::size_t avail = (len - 2) / 2;
            for (std::size_t k = 0; k < avail; ++k) {
                ++seen;
                // Bresenham-like spreading: split when our quota says so.
                if (done < wantTwos && seen * wantTwos >= (done + 1) * splittable) {
                    out.push_back(Run{true, start, 2});
                    start += 2;
                    len -= 2;
                    ++done;
                }
            }
            out.push_back(Run{true, start, len});
        }
        runs.swap(out);
        extra -= 2 * done;
    }
    // Pass 2: +1 steps.
    if (extra > 0) {
        std::vector<Run> out;
        for (const Run& r : runs) {
            if (extra > 0 && !r.repeat && r.length >= 2) {
                out.push_back(Run{false, r.start, 1});
                out.push_back(Run{false, r.start + 1, r.length - 1});
                --extra;
            } else if (extra > 0 && r.repeat && r.length == 2) {
                out.push_back(Run{false, r.start, 2});
                --extra;
            } else {
                out.push_back(r);
            }
        }
        runs.swap(out);
    }
    if (extra != 0) throw std::runtime_error("picture too simple to fill its block");
    return runs;
}

inline std::vector<std::uint8_t> emitRuns(const std::vector<std::uint8_t>& data,
                                          const std::vector<Run>& runs) {
    std::vector<std::uint8_t> out;
    for (const Run& r : runs) {
        if (r.repeat) {
            if (r.length < 2 || r.length > 128) throw std::logic_error("bad repeat length");
            for (std::size_t k = 1; k < r.length; ++k)
                if (data[r.start + k] != data[r.start]) throw std::logic_error("repeat over unequal bytes");
            out.push_back(static_cast<std::uint8_t>(257 - r.length));
            out.push_back(data[r.start]);
        } else {
            if (r.length < 1 || r.length > 129) throw std::logic_error("bad literal length");
            out.push_back(static_cast<std::uint8_t>(r.length - 1));
            out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(r.start),
                       data.begin() + static_cast<std::ptrdiff_t>(r.start + r.length));
        }
    }
    return out;
}

struct Unpacked {
    std::vector<std::uint8_t> bytes;
    std::size_t consumed = 0;  // packed bytes read
};

// Decodes runs from packed[offset..] until `limit` output bytes are produced
// (the run that reaches the limit is completed) or the input ends.
inline Unpacked unpack(const std::vector<std::uint8_t>& packed, std::size_t offset,
                       std::size_t limit) {
    Unpacked u;
    std::size_t pos = offset;
    while (pos < packed.size() && u.bytes.size() < limit) {
        const std::uint8_t h = packed[pos++];
        if (h <= 128) {
            for (int k = 0; k <= h && pos < packed.size(); ++k) u.bytes.push_back(packed[pos++]);
        } else {
            if (pos >= packed.size()) break;
            const std::uint8_t b = packed[pos++];
            u.bytes.insert(u.bytes.end(), static_cast<std::size_t>(257 - h), b);
        }
    }
    u.consumed = pos - offset;
    return u;
}

}  // namespace artwork
