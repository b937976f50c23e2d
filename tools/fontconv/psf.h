// Reading PC Screen Font files (versions 1 and 2) with their Unicode tables,
// and laying such a font out as a code page 437 character set.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace fontconv {

struct PsfFont {
  unsigned width = 0;
  unsigned height = 0;
  unsigned bytes_per_glyph = 0;
  std::vector<uint8_t> bitmaps;                 // glyph after glyph
  std::unordered_map<char32_t, unsigned> glyph_of;  // code point -> glyph; the first mapping wins

  std::span<const uint8_t> Glyph(unsigned i) const {
    return std::span(bitmaps).subspan(size_t(i) * bytes_per_glyph, bytes_per_glyph);
  }
};

// Parses an uncompressed PSF1 or PSF2 image. Returns false with `error` set
// when the data is not a PSF font or is cut short.
bool ParsePsf(std::span<const uint8_t> data, PsfFont& font, std::string& error);

// The code points each CP437 character stands for: the usual one first, a
// look-alike that fonts carry instead second (0 where there is none). 0x00
// is blank by design and not looked up.
extern const std::array<std::array<char32_t, 2>, 256> kCp437;

constexpr size_t kCp437FontBytes = 256 * 16;

// Builds the 256 x 16 byte character set from 8 x 16 fonts, each character
// from the first font that has it. Characters no font has stay blank and are
// listed in `missing`.
bool MapToCp437(std::span<const PsfFont> fonts, std::array<uint8_t, kCp437FontBytes>& out,
                std::vector<uint8_t>& missing, std::string& error);

}  // namespace fontconv
