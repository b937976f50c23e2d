#include "drive.h"

namespace artwork {
namespace {

// Segment masks a b c d e f g (bit 0 = a).
constexpr std::uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

void hSegment(Canvas& c, int x1, int x2, int ymid, std::uint8_t col) {
    for (int d = -1; d <= 1; ++d) {
        const int inset = d == 0 ? 0 : 1;
        c.hline(x1 + inset, x2 - inset, ymid + d, col);
    }
}
void vSegment(Canvas& c, int xmid, int y1, int y2, std::uint8_t col) {
    for (int d = -1; d <= 1; ++d) {
        const int inset = d == 0 ? 0 : 1;
        c.vline(xmid + d, y1 + inset, y2 - inset, col);
    }
}

void lamp(Canvas& c, int x, int y, std::uint8_t col) { c.fill(x, y, x + 3, y + 3, col); }

// A drive lamp on the front panel: 8 x 4 with a dark rim.
void driveLamp(Canvas& c, int x, int y, bool busy) {
    c.outline(x - 1, y - 1, x + 8, y + 4, Black);
    c.fill(x, y, x + 8, y + 4, busy ? LampOn : LampOff);
    if (busy) c.hline(x + 1, x + 3, y, White);
}

void screwHole(Canvas& c, int x, int y) {
    c.set(x, y, Shadow);
    c.set(x + 1, y, Shadow);
    c.set(x, y + 1, Shadow);
    c.set(x + 1, y + 1, White);
}

// Raised drive bezel, front coordinates relative to (fx, fy), w x h.
void bezel(Canvas& c, int fx, int fy, int w, int h, std::uint8_t face) {
    c.outline(fx, fy, fx + w - 1, fy + h - 1, Black);
    c.fill(fx + 1, fy + 1, fx + w - 1, fy + h - 1, face);
    c.bevel(fx + 1, fy + 1, fx + w - 2, fy + h - 2, White, Shadow, 1);
    screwHole(c, fx + 4, fy + 4);
    screwHole(c, fx + w - 6, fy + 4);
    screwHole(c, fx + 4, fy + h - 6);
    screwHole(c, fx + w - 6, fy + h - 6);
}

void front35(Canvas& c, int fx, int fy, bool busy) {
    bezel(c, fx, fy, 140, 45, Light);
    // Slot with its spring door; a busy drive shows the diskette edge.
    const int sx1 = fx + 16, sx2 = fx + 123, sy1 = fy + 11, sy2 = fy + 20;
    c.fill(sx1 - 1, sy1 - 1, sx2 + 2, sy2 + 2, Face);
    c.bevel(sx1 - 1, sy1 - 1, sx2 + 1, sy2 + 1, Shadow, White);
    c.outline(sx1, sy1, sx2, sy2, Black);
    if (busy) {
        c.fill(sx1 + 1, sy1 + 1, sx2, sy2, Navy);
        c.fill(sx1 + 1, sy1 + 1, sx2, sy1 + 2, Black);
        c.fill(sx1 + 40, sy1 + 3, sx1 + 70, sy2, Light);  // shutter of the diskette
        c.hline(sx1 + 40, sx1 + 69, sy1 + 3, White);
        c.fill(sx1 + 50, sy1 + 5, sx1 + 58, sy2, Track);
    } else {
        c.fill(sx1 + 1, sy1 + 1, sx2, sy2, Track);
        c.hline(sx1 + 1, sx2 - 1, sy1 + 1, Shadow);
        c.hline(sx1 + 1, sx2 - 1, sy1 + 4, Light);   // door hinge highlight
        c.hline(sx1 + 1, sx2 - 1, sy2 - 1, Shadow);
    }
    // Lamp, label and eject button.
    driveLamp(c, fx + 17, fy + 30, busy);
    drawText(c, fx + 36, fy + 29, "3.5", Shadow);
    drawText(c, fx + 56, fy + 29, "HD", Shadow);
    const int ex = fx + 103, ey = fy + 27;
    c.outline(ex, ey, ex + 20, ey + 9, Black);
    c.fill(ex + 1, ey + 1, ex + 20, ey + 9, busy ? Face : Light);
    c.bevel(ex + 1, ey + 1, ex + 19, ey + 8, White, Shadow);
}

void front525(Canvas& c, int fx, int fy, bool busy) {
    bezel(c, fx, fy, 140, 45, Light);
    // The full-width slot behind the latch lever.
    const int sx1 = fx + 8, sx2 = fx + 131, sy = fy + 14;
    c.fill(sx1, sy - 2, sx2 + 1, sy + 3, Shadow);
    c.hline(sx1, sx2, sy - 2, Black);
    c.fill(sx1 + 1, sy - 1, sx2, sy + 2, Black);
    c.hline(sx1, sx2, sy + 3, White);
    if (busy) c.fill(sx1 + 2, sy, sx2 - 1, sy + 1, Navy);  // diskette jacket inside
    // Lever: across the slot when closed (busy), along it when open.
    const int cx = fx + 70;
    if (busy) {
        c.fill(cx - 5, fy + 4, cx + 5, fy + 27, Black);
        c.fill(cx - 4, fy + 5, cx + 4, fy + 26, Light);
        c.vline(cx - 4, fy + 5, fy + 25, White);
        c.vline(cx + 3, fy + 6, fy + 25, Shadow);
        c.hline(cx - 3, cx + 3, fy + 25, Shadow);
        c.fill(cx - 2, fy + 12, cx + 2, fy + 17, Face);  // pivot cap
    } else {
        c.fill(cx - 22, sy - 5, cx + 22, sy + 6, Black);
        c.fill(cx - 21, sy - 4, cx + 21, sy + 5, Light);
        c.hline(cx - 21, cx + 20, sy - 4, White);
        c.hline(cx - 20, cx + 20, sy + 4, Shadow);
        c.vline(cx + 20, sy - 4, sy + 4, Shadow);
        c.fill(cx - 2, sy - 2, cx + 2, sy + 3, Face);
    }
    driveLamp(c, fx + 17, fy + 31, busy);
    drawText(c, fx + 36, fy + 30, "5.25", Shadow);
    // Ventilation grille on the right.
    for (int k = 0; k < 4; ++k) {
        c.hline(fx + 104, fx + 126, fy + 29 + 3 * k, Shadow);
        c.hline(fx + 105, fx + 127, fy + 30 + 3 * k, White);
    }
}

void frontImage(Canvas& c, int fx, int fy, bool busy) {
    bezel(c, fx, fy, 140, 45, Track);
    // Window with a document that holds a diskette picture.
    const int wx = fx + 10, wy = fy + 6;
    c.fill(wx, wy, wx + 34, wy + 33, Black);
    c.fill(wx + 1, wy + 1, wx + 33, wy + 32, busy ? Lcd : Navy);
    c.bevel(wx - 1, wy - 1, wx + 34, wy + 33, Shadow, White);
    // Page with a folded corner.
    const int px = wx + 7, py = wy + 4;
    c.fill(px, py, px + 20, py + 25, Paper);
    c.outline(px, py, px + 19, py + 24, Black);
    c.fill(px + 14, py, px + 20, py + 6, busy ? Lcd : Navy);
    c.line(px + 14, py, px + 19, py + 5, Black);
    c.hline(px + 14, px + 14, py + 5, Black);
    c.vline(px + 14, py, py + 5, Black);
    c.fill(px + 15, py + 1, px + 15, py + 1, Paper);
    for (int k = 0; k < 3; ++k) c.hline(px + 3, px + (k == 2 ? 9 : 11), py + 4 + 3 * k, busy ? Highlight : Track);
    // Diskette badge over the lower corner of the page.
    c.fill(px + 8, py + 12, px + 23, py + 27, Black);
    c.fill(px + 9, py + 13, px + 22, py + 26, Focus);
    c.fill(px + 12, py + 13, px + 19, py + 18, Light);
    c.fill(px + 16, py + 14, px + 18, py + 17, Shadow);
    c.fill(px + 11, py + 20, px + 20, py + 26, busy ? Highlight : White);
    // Slot with a door, lamp and label.
    const int sx1 = fx + 54, sx2 = fx + 129, sy1 = fy + 9, sy2 = fy + 16;
    c.bevel(sx1 - 1, sy1 - 1, sx2 + 1, sy2 + 1, Shadow, White);
    c.outline(sx1, sy1, sx2, sy2, Black);
    c.fill(sx1 + 1, sy1 + 1, sx2, sy2, busy ? Navy : Shadow);
    if (!busy) c.hline(sx1 + 1, sx2 - 1, sy1 + 3, Track);
    driveLamp(c, fx + 56, fy + 30, busy);
    drawText(c, fx + 74, fy + 29, "IMAGE", Black);
    drawText(c, fx + 73, fy + 28, "IMAGE", Paper);
}

void blankCover(Canvas& c, int fx, int fy) {
    c.outline(fx, fy, fx + 139, fy + 44, Shadow);
    c.fill(fx + 1, fy + 1, fx + 139, fy + 44, Face);
    c.bevel(fx + 1, fy + 1, fx + 138, fy + 43, Light, Track);
    screwHole(c, fx + 4, fy + 4);
    screwHole(c, fx + 134, fy + 4);
    screwHole(c, fx + 4, fy + 38);
    screwHole(c, fx + 134, fy + 38);
}

}  // namespace

void drawDigit(Canvas& c, int ox, int oy, int digit) {
    c.fill(ox, oy, ox + 16, oy + 29, Lcd);
    const std::uint8_t m = digit >= 0 && digit <= 9 ? kSegments[digit] : 0;
    auto col = [&](int bit) -> std::uint8_t { return (m >> bit) & 1 ? Segment : LampOff; };
    const int l = ox + 3, r = ox + 12;
    hSegment(c, l + 1, r - 1, oy + 2, col(0));       // a
    vSegment(c, r, oy + 3, oy + 13, col(1));         // b
    vSegment(c, r, oy + 15, oy + 25, col(2));        // c
    hSegment(c, l + 1, r - 1, oy + 26, col(3));      // d
    vSegment(c, l, oy + 15, oy + 25, col(4));        // e
    vSegment(c, l, oy + 3, oy + 13, col(5));         // f
    hSegment(c, l + 1, r - 1, oy + 14, col(6));      // g
}

void drawDriveUnit(Canvas& c, int ox, int oy, DriveKind kind, bool busy) {
    // Backdrop: the panel face, and the unit recessed into it.
    c.fill(ox, oy, ox + kUnitWidth, oy + kUnitHeight, Face);
    c.bevel(ox, oy, ox + 199, oy + 48, Shadow, White);
    c.fill(ox + 1, oy + 1, ox + 199, oy + 48, Track);
    // Cylinder display: dark module with the sunken window u 4..53, v 4..40.
    c.fill(ox + 1, oy + 1, ox + 57, oy + 48, Shadow);
    c.bevel(ox + 1, oy + 1, ox + 56, oy + 47, Track, Black);
    c.bevel(ox + 3, oy + 3, ox + 54, oy + 41, Black, Track);
    c.fill(ox + 4, oy + 4, ox + 54, oy + 41, Lcd);
    drawDigit(c, ox + 8, oy + 8, -1);
    drawDigit(c, ox + 32, oy + 8, -1);
    lamp(c, ox + 25, oy + 34, LampOff);
    lamp(c, ox + 49, oy + 34, LampOff);
    // Head labels under the window.
    for (int k = 0; k < 2; ++k) {
        const int lx = ox + 25 + 24 * k;
        c.hline(lx - 1, lx + 3, oy + 44, Track);
    }
    // Drive front.
    const int fx = ox + 58, fy = oy + 2;
    switch (kind) {
        case DriveKind::Inch35: front35(c, fx, fy, busy); break;
        case DriveKind::Inch525: front525(c, fx, fy, busy); break;
        case DriveKind::ImageFile: frontImage(c, fx, fy, busy); break;
        case DriveKind::None: blankCover(c, fx, fy); break;
    }
}

}  // namespace artwork
