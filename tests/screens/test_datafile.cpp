// The generated picture data file: block layout, packing, and the pixels the
// program's displays rely on.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr std::size_t kPalette = 48;
constexpr std::size_t kBackgroundEnd = 35814;
constexpr std::size_t kBackgroundBytes = 153600;
constexpr std::size_t kSheetBytes = 76800;
constexpr std::size_t kSheetLimit = 40000;

std::vector<std::uint8_t> readDataFile() {
    std::ifstream in(TREVILON_BINARY_DIR "/assets/trevilon.dat", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Decoded {
    std::vector<std::uint8_t> out;
    std::size_t end = 0;  // read position after the last run
};

// Runs from `pos` while the read position is below `stop` and fewer than
// `limit` bytes came out; header 0..128 = literal of h + 1, else a repeat of 257 - h.
Decoded decode(const std::vector<std::uint8_t>& f, std::size_t pos, std::size_t stop, std::size_t limit) {
    Decoded d;
    while (pos < stop && d.out.size() < limit) {
        const unsigned h = f.at(pos++);
        if (h <= 128) {
            for (unsigned k = 0; k <= h; ++k) d.out.push_back(f.at(pos++));
        } else {
            d.out.insert(d.out.end(), 257 - h, f.at(pos++));
        }
    }
    d.end = pos;
    return d;
}

int pixel(const std::vector<std::uint8_t>& planar, int x, int y) {
    int c = 0;
    for (int plane = 0; plane < 4; ++plane) {
        const std::uint8_t b = planar.at(static_cast<std::size_t>(y) * 320 + static_cast<std::size_t>(plane) * 80 + static_cast<std::size_t>(x / 8));
        if (b & (0x80 >> (x % 8))) c |= 1 << plane;
    }
    return c;
}

class DataFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        file_ = new std::vector<std::uint8_t>(readDataFile());
    }
    static void TearDownTestSuite() {
        delete file_;
        file_ = nullptr;
    }
    static const std::vector<std::uint8_t>& file() { return *file_; }
    static std::vector<std::uint8_t> background() { return decode(file(), kPalette, kBackgroundEnd, SIZE_MAX).out; }
    static std::vector<std::uint8_t> sheet() { return decode(file(), kBackgroundEnd, file().size(), kSheetBytes).out; }

private:
    static inline std::vector<std::uint8_t>* file_ = nullptr;
};

TEST_F(DataFile, BlocksFillTheLayoutExactly) {
    ASSERT_GT(file().size(), kBackgroundEnd);
    const Decoded bg = decode(file(), kPalette, kBackgroundEnd, SIZE_MAX);
    EXPECT_EQ(bg.out.size(), kBackgroundBytes);
    EXPECT_EQ(bg.end, kBackgroundEnd) << "last background run must end at the sheet";

    const Decoded sh = decode(file(), kBackgroundEnd, file().size(), kSheetBytes);
    EXPECT_EQ(sh.out.size(), kSheetBytes);
    const std::size_t sheetPacked = sh.end - kBackgroundEnd;
    EXPECT_LE(sheetPacked, kSheetLimit);
    EXPECT_EQ(file().size(), kPalette + 35766 + sheetPacked);
}

TEST_F(DataFile, TextColourStandsOutOnEveryBackground) {
    const auto lum = [&](int c) {
        return (299 * file()[3 * c] + 587 * file()[3 * c + 1] + 114 * file()[3 * c + 2]) / 1000;
    };
    for (int bg : {9, 13, 14}) EXPECT_GT(lum(bg) - lum(0), 100) << "colour " << bg;
    EXPECT_GT(lum(6) - lum(1), 60) << "lit and unlit lamps must differ";
}

struct PixelCase {
    const char* what;
    bool inSheet;
    int x, y;
    int colour;
};

TEST_F(DataFile, PixelsTheDisplaysRelyOn) {
    const std::vector<std::uint8_t> bg = background();
    const std::vector<std::uint8_t> sh = sheet();
    ASSERT_EQ(bg.size(), kBackgroundBytes);
    ASSERT_EQ(sh.size(), kSheetBytes);
    const PixelCase cases[] = {
        {"3.5-inch busy lamp (sprite 3)", true, 0 + 30, 0 + 34, 6},
        {"3.5-inch idle lamp (sprite 2)", true, 160 + 30, 0 + 34, 1},
        {"5.25-inch busy lamp (sprite 5)", true, 0 + 30, 50 + 35, 6},
        {"5.25-inch idle lamp (sprite 4)", true, 160 + 30, 50 + 35, 1},
        {"image drive busy lamp (sprite 7)", true, 0 + 69, 100 + 34, 6},
        {"image drive idle lamp (sprite 6)", true, 160 + 69, 100 + 34, 1},
        {"head lamp 0 socket on the bay (sprite 24)", true, 560 + 26, 35, 1},
        {"head lamp 1 socket on the drive (sprite 2)", true, 160 + 2, 35, 1},
        {"radio selected has its dot (sprite 10)", true, 320 + 6, 7, 0},
        {"radio unselected is empty (sprite 11)", true, 336 + 6, 7, 9},
        {"source progress trough", false, 24, 203, 9},
        {"target progress trough end", false, 615, 212, 9},
        {"source edit field", false, 100, 450, 14},
        {"group background", false, 120, 300, 13},
    };
    for (const PixelCase& c : cases) {
        EXPECT_EQ(pixel(c.inSheet ? sh : bg, c.x, c.y), c.colour) << c.what;
    }
}

TEST_F(DataFile, SelectedAndUnselectedItemsDiffer) {
    const std::vector<std::uint8_t> sh = sheet();
    ASSERT_EQ(sh.size(), kSheetBytes);
    const auto differs = [&](int x1, int y1, int x2, int y2, int w, int h) {
        int n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) n += pixel(sh, x1 + x, y1 + y) != pixel(sh, x2 + x, y2 + y);
        return n;
    };
    EXPECT_GT(differs(320, 0, 336, 0, 16, 14), 10) << "radio";
    EXPECT_GT(differs(320, 14, 336, 14, 16, 14), 10) << "check";
    EXPECT_GT(differs(448, 111, 528, 111, 80, 25), 50) << "small button";
    EXPECT_GT(differs(448, 136, 448, 164, 128, 28), 50) << "wide button";
    EXPECT_GT(differs(448, 192, 320, 192, 128, 48), 50) << "big button";
    EXPECT_GT(differs(368, 0, 368, 14, 16, 14), 10) << "scroll-up arrow";
    // Digits 0..9 are all different pictures.
    for (int a = 0; a < 10; ++a)
        for (int b = a + 1; b < 10; ++b) EXPECT_GT(differs(448 + 16 * a, 49, 448 + 16 * b, 49, 16, 29), 0) << a << " vs " << b;
}

// The message window is assembled from strips of the background frame; each
// strip must look the same all along its length.
TEST_F(DataFile, FrameStripsForTheMessageWindowAreUniform) {
    const std::vector<std::uint8_t> bg = background();
    ASSERT_EQ(bg.size(), kBackgroundBytes);
    const auto byteAt = [&](int line, int plane, int col) {
        return bg[static_cast<std::size_t>(line) * 320 + static_cast<std::size_t>(plane) * 80 + static_cast<std::size_t>(col)];
    };
    for (int plane = 0; plane < 4; ++plane) {
        for (int line = 261; line <= 467; ++line) {
            EXPECT_EQ(byteAt(line, plane, 1), byteAt(260, plane, 1)) << "left rail line " << line;
            EXPECT_EQ(byteAt(line, plane, 78), byteAt(260, plane, 78)) << "right rail line " << line;
        }
        for (int line = 3; line <= 7; ++line)
            for (int col = 3; col <= 38; ++col) EXPECT_EQ(byteAt(line, plane, col), byteAt(line, plane, 2)) << "top rail";
        for (int line = 468; line <= 472; ++line)
            EXPECT_EQ(byteAt(line, plane, 2), byteAt(line - 465, plane, 2)) << "bottom rail matches the top rail";
    }
}

}  // namespace
