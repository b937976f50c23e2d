/*
 * Turns PSF font bytes into glyph bitmaps plus a map from code point to glyph, then uses those
 * maps to assemble a CP437 character set. ParsePsf picks the version parser by magic bytes; both
 * parsers copy the bitmaps first and then walk the Unicode table, one list per glyph in glyph
 * order. MapToCp437 works on fonts already parsed and finds glyphs through the map alone, so a
 * font without a Unicode table parses successfully but supplies no characters.
 */
#include "fontconv/psf.h"

#include <cstring>

namespace fontconv {

namespace {

// The caller must ensure that four bytes exist at `at`. Widening before the shift keeps the top
// byte out of a signed int's sign bit.
uint32_t Le32(std::span<const uint8_t> d, size_t at) {
  return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}

// try_emplace leaves an existing entry alone, so a code point listed again for a later glyph keeps
// its first one.
void AddMapping(PsfFont& font, char32_t cp, unsigned glyph) { font.glyph_of.try_emplace(cp, glyph); }

// Relies on ParsePsf having checked for the four header bytes. If the table turns out to be cut
// short, the font still holds the bitmaps already copied.
bool ParsePsf1(std::span<const uint8_t> d, PsfFont& font, std::string& error) {
  constexpr uint8_t kMode512 = 0x01, kModeHasTab = 0x02, kModeSeq = 0x04;
  uint8_t mode = d[2];
  unsigned count = (mode & kMode512) ? 512 : 256;
  font.width = 8;
  font.height = d[3];
  // Rows are one byte wide, so the height is also the glyph size: 256 glyphs of 16 rows take 4096
  // bytes and the table starts at 4100.
  font.bytes_per_glyph = d[3];
  size_t glyph_bytes = size_t(count) * font.bytes_per_glyph;
  if (d.size() < 4 + glyph_bytes) {
    error = "PSF1 glyph data is cut short";
    return false;
  }
  font.bitmaps.assign(d.begin() + 4, d.begin() + 4 + glyph_bytes);
  if (!(mode & (kModeHasTab | kModeSeq))) return true;
  size_t at = 4 + glyph_bytes;
  for (unsigned g = 0; g < count; ++g) {
    bool in_sequence = false;
    for (;;) {
      if (at + 2 > d.size()) {
        error = "PSF1 Unicode table is cut short";
        return false;
      }
      uint16_t v = uint16_t(d[at] | d[at + 1] << 8);
      at += 2;
      if (v == 0xFFFF) break;
      // The flag lasts until this glyph's 0xFFFF, so everything after the first 0xFFFE is skipped.
      if (v == 0xFFFE) in_sequence = true;  // combining sequences are of no use here
      else if (!in_sequence) AddMapping(font, v, g);
    }
  }
  return true;
}

// Decodes one UTF-8 character at `at`; false on a malformed or cut sequence.
bool DecodeUtf8(std::span<const uint8_t> d, size_t& at, char32_t& cp) {
  // The caller guarantees that `at` is inside the data; it moves only on success.
  uint8_t b = d[at];
  int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0 || at + 1 + size_t(extra) > d.size()) return false;
  // The mask strips the length bits from the lead byte. E2 96 88 starts with 2, becomes 0x96, then
  // 0x2588.
  cp = extra == 0 ? b : b & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    uint8_t c = d[at + size_t(i)];
    if ((c & 0xC0) != 0x80) return false;
    cp = cp << 6 | (c & 0x3F);
  }
  at += size_t(extra) + 1;
  return true;
}

bool ParsePsf2(std::span<const uint8_t> d, PsfFont& font, std::string& error) {
  constexpr uint32_t kHasUnicodeTable = 0x01;
  if (d.size() < 32) {
    error = "PSF2 header is cut short";
    return false;
  }
  uint32_t header_size = Le32(d, 8), flags = Le32(d, 12), count = Le32(d, 16);
  uint32_t charsize = Le32(d, 20);
  font.height = Le32(d, 24);
  font.width = Le32(d, 28);
  font.bytes_per_glyph = charsize;
  // Rows are padded to whole bytes: a 12 x 24 glyph needs 2 * 24 = 48 bytes.
  if (font.width == 0 || font.height == 0 || charsize != (font.width + 7) / 8 * font.height || count > 0x110000) {
    error = "PSF2 header is inconsistent";
    return false;
  }
  // Computed in 64 bits so that a large count times charsize cannot wrap and pass the size check
  // below.
  uint64_t end = uint64_t(header_size) + uint64_t(count) * charsize;
  if (header_size < 32 || end > d.size()) {
    error = "PSF2 glyph data is cut short";
    return false;
  }
  font.bitmaps.assign(d.begin() + header_size, d.begin() + ptrdiff_t(end));
  if (!(flags & kHasUnicodeTable)) return true;
  size_t at = size_t(end);
  for (unsigned g = 0; g < count; ++g) {
    bool in_sequence = false;
    for (;;) {
      if (at >= d.size()) {
        error = "PSF2 Unicode table is cut short";
        return false;
      }
      // 0xFF and 0xFE never occur in UTF-8 and serve as markers here; they must be tested before
      // decoding, which would reject them.
      if (d[at] == 0xFF) {
        ++at;
        break;
      }
      if (d[at] == 0xFE) {
        in_sequence = true;
        ++at;
        continue;
      }
      char32_t cp;
      if (!DecodeUtf8(d, at, cp)) {
        error = "PSF2 Unicode table holds malformed UTF-8";
        return false;
      }
      if (!in_sequence) AddMapping(font, cp, g);
    }
  }
  return true;
}

}  // namespace

bool ParsePsf(std::span<const uint8_t> data, PsfFont& font, std::string& error) {
  font = PsfFont{};
  if (data.size() >= 4 && data[0] == 0x36 && data[1] == 0x04) return ParsePsf1(data, font, error);
  if (data.size() >= 4 && data[0] == 0x72 && data[1] == 0xB5 && data[2] == 0x4A && data[3] == 0x86)
    return ParsePsf2(data, font, error);
  error = "not a PSF font";
  return false;
}

bool MapToCp437(std::span<const PsfFont> fonts, std::array<uint8_t, kCp437FontBytes>& out,
                std::vector<uint8_t>& missing, std::string& error) {
  // All fonts are checked before anything is written, so a failure leaves `out` and `missing`
  // untouched. The copy below depends on 16-byte glyphs.
  for (const PsfFont& font : fonts) {
    if (font.width != 8 || font.height != 16) {
      error = "a font is " + std::to_string(font.width) + " x " + std::to_string(font.height) + ", not 8 x 16";
      return false;
    }
  }
  out.fill(0);
  missing.clear();
  for (unsigned c = 0; c < 256; ++c) {
    const auto& cps = kCp437[c];
    if (cps[0] == 0) continue;  // blank by design
    bool found = false;
    // Fonts form the outer loop, so a look-alike in an earlier font beats the usual code point in
    // a later one.
    for (const PsfFont& font : fonts) {
      for (char32_t cp : cps) {
        // A zero slot counts as a miss, even if the font maps code point 0.
        auto it = cp == 0 ? font.glyph_of.end() : font.glyph_of.find(cp);
        if (it == font.glyph_of.end()) continue;
        std::memcpy(out.data() + c * 16, font.Glyph(it->second).data(), 16);
        found = true;
        break;
      }
      if (found) break;
    }
    if (!found) missing.push_back(uint8_t(c));
  }
  return true;
}

}  // namespace fontconv
