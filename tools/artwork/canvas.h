// A 16-colour pixel canvas with the few drawing operations the artwork needs.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

namespace artwork {

// Colour numbers. Several have roles fixed by the program's controls; the
// rest are bevel and decoration shades.
enum Colour : std::uint8_t {
    Black = 0,       // text
    LampOff = 1,     // unlit head lamps and drive lamps, unlit segments
    Navy = 2,        // title plaques
    Track = 3,       // scroll-bar track, mid grey
    Steel = 4,       // focused-button fill, disabled text
    Segment = 5,     // lit cylinder-digit segments
    LampOn = 6,      // lit lamps
    Focus = 7,       // focus frame
    Shadow = 8,      // dark bevel edge
    Paper = 9,       // message window, list and progress-bar background
    Lcd = 10,        // cylinder display background
    Red = 11,        // error icons
    Light = 12,      // light bevel edge, raised faces
    Face = 13,       // panel face, group background
    Highlight = 14,  // edit fields, highlighted rows, progress fill
    White = 15,
};

struct Rgb { std::uint8_t r, g, b; };

inline constexpr std::array<Rgb, 16> kPalette{{
    {0, 0, 0},       {28, 72, 40},    {20, 36, 100},   {136, 140, 152},
    {120, 148, 192}, {64, 232, 104},  {120, 255, 96},  {32, 72, 200},
    {84, 88, 104},   {240, 238, 224}, {8, 24, 16},     {200, 40, 36},
    {224, 228, 236}, {188, 192, 204}, {132, 204, 248}, {255, 255, 255},
}};

class Canvas {
public:
    Canvas(int w, int h, std::uint8_t fill = 0)
        : w_(w), h_(h), px_(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill) {}

    int width() const { return w_; }
    int height() const { return h_; }

    std::uint8_t at(int x, int y) const {
        return px_[static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) + static_cast<std::size_t>(x)];
    }
    void set(int x, int y, std::uint8_t c) {
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
        px_[static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) + static_cast<std::size_t>(x)] = c;
    }

    // Fills x1 <= x < x2, y1 <= y < y2.
    void fill(int x1, int y1, int x2, int y2, std::uint8_t c) {
        for (int y = y1; y < y2; ++y)
            for (int x = x1; x < x2; ++x) set(x, y, c);
    }
    void hline(int x1, int x2, int y, std::uint8_t c) { fill(x1, y, x2 + 1, y + 1, c); }
    void vline(int x, int y1, int y2, std::uint8_t c) { fill(x, y1, x + 1, y2 + 1, c); }

    // One-pixel outline of the inclusive rectangle.
    void outline(int x1, int y1, int x2, int y2, std::uint8_t c) {
        hline(x1, x2, y1, c);
        hline(x1, x2, y2, c);
        vline(x1, y1, y2, c);
        vline(x2, y1, y2, c);
    }

    // Bevel of the inclusive rectangle: `lt` on the top and left edges, `rb`
    // on the bottom and right, `width` pixels deep.
    void bevel(int x1, int y1, int x2, int y2, std::uint8_t lt, std::uint8_t rb, int width = 1) {
        for (int k = 0; k < width; ++k) {
            hline(x1 + k, x2 - k, y1 + k, lt);
            vline(x1 + k, y1 + k, y2 - k, lt);
            hline(x1 + k + 1, x2 - k, y2 - k, rb);
            vline(x2 - k, y1 + k + 1, y2 - k, rb);
        }
    }

    // Disc with centre (cx, cy) and radius r; pixel centres inside are set.
    void disc(double cx, double cy, double r, std::uint8_t c) {
        for (int y = static_cast<int>(cy - r - 1); y <= static_cast<int>(cy + r + 1); ++y)
            for (int x = static_cast<int>(cx - r - 1); x <= static_cast<int>(cx + r + 1); ++x) {
                const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                if (dx * dx + dy * dy <= r * r) set(x, y, c);
            }
    }
    void ring(double cx, double cy, double r1, double r2, std::uint8_t c) {
        for (int y = static_cast<int>(cy - r2 - 1); y <= static_cast<int>(cy + r2 + 1); ++y)
            for (int x = static_cast<int>(cx - r2 - 1); x <= static_cast<int>(cx + r2 + 1); ++x) {
                const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                const double d = dx * dx + dy * dy;
                if (d <= r2 * r2 && d > r1 * r1) set(x, y, c);
            }
    }

    void line(int x0, int y0, int x1, int y1, std::uint8_t c) {
        int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
        int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            set(x0, y0, c);
            if (x0 == x1 && y0 == y1) break;
            const int e2 = 2 * err;
            if (e2 >= dy) { err += dy; x0 += sx; }
            if (e2 <= dx) { err += dx; y0 += sy; }
        }
    }

    // Filled convex or concave polygon (even-odd rule at pixel centres).
    template <std::size_t N>
    void polygon(const std::array<std::array<double, 2>, N>& pts, std::uint8_t c) {
        double ymin = pts[0][1], ymax = pts[0][1];
        for (const auto& p : pts) { ymin = std::min(ymin, p[1]); ymax = std::max(ymax, p[1]); }
        for (int y = static_cast<int>(std::floor(ymin)); y <= static_cast<int>(std::ceil(ymax)); ++y) {
            const double sy = y + 0.5;
            std::vector<double> xs;
            for (std::size_t i = 0; i < N; ++i) {
                const auto& a = pts[i];
                const auto& b = pts[(i + 1) % N];
                if ((a[1] <= sy && b[1] > sy) || (b[1] <= sy && a[1] > sy))
                    xs.push_back(a[0] + (sy - a[1]) * (b[0] - a[0]) / (b[1] - a[1]));
            }
            std::sort(xs.begin(), xs.end());
            for (std::size_t i = 0; i + 1 < xs.size(); i += 2)
                for (int x = static_cast<int>(std::ceil(xs[i] - 0.5)); x + 0.5 <= xs[i + 1]; ++x) set(x, y, c);
        }
    }

    // Copies a w x h block of `src` at (sx, sy) to (dx, dy).
    void blit(const Canvas& src, int sx, int sy, int w, int h, int dx, int dy) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) set(dx + x, dy + y, src.at(sx + x, sy + y));
    }
    // As blit, but pixels of colour `key` in the source are skipped.
    void blitKeyed(const Canvas& src, int sx, int sy, int w, int h, int dx, int dy, std::uint8_t key) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint8_t c = src.at(sx + x, sy + y);
                if (c != key) set(dx + x, dy + y, c);
            }
    }

    // Planar lines: for each line 4 planes of width/8 bytes, bit 7 leftmost.
    std::vector<std::uint8_t> planar() const {
        const int bpl = w_ / 8;
        std::vector<std::uint8_t> out(static_cast<std::size_t>(h_) * static_cast<std::size_t>(bpl) * 4, 0);
        std::size_t o = 0;
        for (int y = 0; y < h_; ++y)
            for (int plane = 0; plane < 4; ++plane)
                for (int b = 0; b < bpl; ++b) {
                    std::uint8_t v = 0;
                    for (int bit = 0; bit < 8; ++bit)
                        if ((at(b * 8 + bit, y) >> plane) & 1) v |= static_cast<std::uint8_t>(0x80 >> bit);
                    out[o++] = v;
                }
        return out;
    }

private:
    int w_, h_;
    std::vector<std::uint8_t> px_;
};

// Small 5 x 7 lettering for the decorations (the program's own captions use
// the BIOS font at run time). Each glyph is 7 rows of 5 bits, bit 4 leftmost.
void drawText(Canvas& c, int x, int y, std::string_view text, std::uint8_t colour, int scale = 1,
              int spacing = 1);
int textWidth(std::string_view text, int scale = 1, int spacing = 1);

// Builders of the two pictures.
void drawBackground(Canvas& bg);
void drawSheet(Canvas& sheet);

// The sprite table of the program: 1-based index -> sheet rectangle.
struct SpriteRect { int index, x, y, w, h; const char* what; };
const std::vector<SpriteRect>& spriteTable();

}  // namespace artwork
