// Draws the program's picture data file: palette, packed background picture
// and packed sprite sheet, and optionally PNG previews of what it drew.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "canvas.h"
#include "packbits.h"
#include "preview.h"

namespace {

using namespace artwork;

// Three bytes for each of 16 colours. selfCheck starts the background at this offset, so kPalette
// has to contribute exactly 48 bytes.
constexpr std::size_t kPaletteBytes = 48;
constexpr std::size_t kBackgroundBlock = 35766;
constexpr std::size_t kSheetLimit = 40000;
// Four bits per pixel: 640 x 480 / 2 = 153600 bytes here and 640 x 240 / 2 = 76800 for the sheet.
// Both must follow the canvas sizes created in main.
constexpr std::size_t kBackgroundBytes = 480 * 320;
constexpr std::size_t kSheetBytes = 240 * 320;

// Throws for main to catch, print and turn into exit code 1. The message is built even when the
// condition holds.
void require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

void checkSpriteTable(const Canvas& sheet) {
    const auto& table = spriteTable();
    require(table.size() == 38, "sprite table must have 38 entries");
    for (std::size_t i = 0; i < table.size(); ++i) {
        const SpriteRect& s = table[i];
        // Lookups use the sprite number minus one as the position, so number and position must
        // agree.
        require(s.index == static_cast<int>(i) + 1, "sprite table out of order");
        require(s.x % 8 == 0 && s.w % 16 == 0, "sprite not on whole words");
        require(s.x + s.w <= sheet.width() && s.y + s.h <= sheet.height(), "sprite outside the sheet");
    }
    // Areas actually used: the digit row and the drive icon strips are wider
    // than their table entries.
    std::vector<SpriteRect> areas = table;
    // Ten digits of 16 pixels make 160 columns. The icon strips below are 12 blocks of 12 lines,
    // two for each of six drive types. The overlap test needs these real extents.
    areas[0].w = 160;
    areas[35].h = 12 * 12;
    for (std::size_t i = 0; i < areas.size(); ++i)
        for (std::size_t j = i + 1; j < areas.size(); ++j) {
            const SpriteRect& a = areas[i];
            const SpriteRect& b = areas[j];
            // The rectangles are half-open, so sprites that merely touch pass: columns 0..16 and
            // 16..32 do not overlap.
            const bool overlap = a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
            // These two icons share columns that both leave in the paper colour. Testing one order
            // is enough, because i is below j and the numbers rise with the position.
            const bool allowed = a.index == 17 && b.index == 18;
            require(!overlap || allowed, "sprites " + std::to_string(a.index) + " and " + std::to_string(b.index) + " overlap");
        }
}

std::vector<std::uint8_t> packBackground(const std::vector<std::uint8_t>& planar) {
    std::vector<Run> runs = packOptimal(planar);
    const std::size_t best = runsCost(runs);
    std::printf("background packs to %zu bytes at best, block is %zu\n", best, kBackgroundBlock);
    // Must come before the subtraction below, which is unsigned and would wrap if best were larger
    // than the block. padRuns in turn throws when it cannot use up the whole surplus.
    require(best <= kBackgroundBlock, "background picture too detailed for its block");
    runs = padRuns(std::move(runs), kBackgroundBlock - best);
    std::vector<std::uint8_t> packed = emitRuns(planar, runs);
    require(packed.size() == kBackgroundBlock, "background block has the wrong size");
    return packed;
}

std::vector<std::uint8_t> packSheet(const std::vector<std::uint8_t>& planar) {
    std::vector<std::uint8_t> packed = emitRuns(planar, packOptimal(planar));
    std::printf("sprite sheet packs to %zu bytes, limit %zu\n", packed.size(), kSheetLimit);
    require(packed.size() <= kSheetLimit, "sprite sheet too detailed for the file buffer");
    return packed;
}

// Reads the file back the way the program loads it.
void selfCheck(const std::vector<std::uint8_t>& file, const std::vector<std::uint8_t>& bgPlanar,
               const std::vector<std::uint8_t>& sheetPlanar) {
    const std::vector<std::uint8_t> first(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), kPaletteBytes + kBackgroundBlock)));
    // With SIZE_MAX as the limit, decoding stops when the input ends. That is why the copy above
    // was cut at the block end: the runs must not continue into the sheet.
    const Unpacked bg = unpack(first, kPaletteBytes, SIZE_MAX);
    require(bg.consumed == kBackgroundBlock, "background does not end at its block end");
    require(bg.bytes == bgPlanar, "background does not decode to the picture");
    // The checks above have passed, so the file holds at least 48 + 35766 = 35814 bytes and this
    // start is in range.
    const std::vector<std::uint8_t> rest(file.begin() + static_cast<std::ptrdiff_t>(kPaletteBytes + kBackgroundBlock), file.end());
    require(rest.size() <= kSheetLimit, "sheet block too long");
    const Unpacked sheet = unpack(rest, 0, kSheetBytes);
    // Decoding stops once 76800 bytes are out, so unread input here means surplus bytes.
    require(sheet.consumed == rest.size(), "sheet block has bytes after the sheet");
    require(sheet.bytes == sheetPlanar, "sheet does not decode to the sprites");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.dat [PREVIEW-DIR]\n", argv[0]);
        return 2;
    }
    try {
        Canvas background(640, 480);
        drawBackground(background);
        Canvas sheet(640, 240);
        drawSheet(sheet);
        checkSpriteTable(sheet);
        // Previews are written before packing, so they exist even if a picture then turns out too
        // detailed.
        if (argc >= 3) writePreviews(argv[2], background, sheet);
        // Set to see what each sprite adds to the packed sheet.
        if (std::getenv("TREVILON_ART_COSTS")) {
            const long all = static_cast<long>(runsCost(packOptimal(sheet.planar())));
            for (const SpriteRect& r : spriteTable()) {
                Canvas blank = sheet;
                // Uses the same widened extents as checkSpriteTable. The cost is the packed size
                // with the sprite minus the size with its area blanked; it is signed because
                // blanking can also lengthen runs.
                blank.fill(r.x, r.y, r.x + (r.index == 1 ? 160 : r.w), r.y + (r.index == 36 ? 144 : r.h), Face);
                std::printf("sprite %2d costs %ld\n", r.index, all - static_cast<long>(runsCost(packOptimal(blank.planar()))));
            }
        }

        const std::vector<std::uint8_t> bgPlanar = background.planar();
        const std::vector<std::uint8_t> sheetPlanar = sheet.planar();
        require(bgPlanar.size() == kBackgroundBytes && sheetPlanar.size() == kSheetBytes, "planar sizes");

        std::vector<std::uint8_t> file;
        for (const Rgb& c : kPalette) {
            file.push_back(c.r);
            file.push_back(c.g);
            file.push_back(c.b);
        }
        const std::vector<std::uint8_t> bgPacked = packBackground(bgPlanar);
        file.insert(file.end(), bgPacked.begin(), bgPacked.end());
        const std::vector<std::uint8_t> sheetPacked = packSheet(sheetPlanar);
        file.insert(file.end(), sheetPacked.begin(), sheetPacked.end());
        // Runs before the output is opened, so a failed check leaves an existing file untouched.
        selfCheck(file, bgPlanar, sheetPlanar);

        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        // Closing flushes the buffer, so a late write error shows up in the stream state tested
        // next.
        out.close();
        require(static_cast<bool>(out), std::string("cannot write ") + argv[1]);
        std::printf("wrote %s, %zu bytes\n", argv[1], file.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trevilon_artwork: %s\n", e.what());
        return 1;
    }
    return 0;
}
