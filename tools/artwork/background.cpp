#include "canvas.h"
#include "drive.h"
#include "sheet_parts.h"

namespace artwork {
namespace {

// Raised rail of the screen frame. The message window is built from pieces of
// it (top rail lines 3..7, side rails at x 8..11 and 628..631 from line 260,
// the corners), so top, bottom and side rails share one profile.
void frame(Canvas& bg) {
    bg.fill(0, 0, 640, 480, Navy);
    bg.fill(8, 3, 632, 473, Black);
    bg.fill(13, 8, 627, 468, Face);
    const std::uint8_t profile[3] = {White, Light, Shadow};
    for (int k = 0; k < 3; ++k) {
        bg.vline(9 + k, 4, 471, profile[k]);
        bg.vline(628 + k, 4, 471, profile[k]);
    }
    for (int k = 0; k < 3; ++k) {
        bg.hline(9 + k, 630 - k, 4 + k, profile[k]);
        bg.hline(9 + k, 630 - k, 469 + k, profile[k]);
    }
    // The left rail keeps its highlight over the corners, the right rail its
    // shadow, so every corner reads as a mitre.
    bg.vline(9, 4, 471, White);
    bg.vline(630, 5, 471, Shadow);
}

void sunken(Canvas& bg, int x1, int y1, int x2, int y2) {
    bg.bevel(x1, y1, x2, y2, Shadow, White);
}
void raised(Canvas& bg, int x1, int y1, int x2, int y2) {
    bg.bevel(x1, y1, x2, y2, White, Shadow);
}

// Logo plates above the drives.
void logoPlates(Canvas& bg) {
    // Source side: the name.
    sunken(bg, 16, 12, 227, 83);
    bg.fill(17, 13, 227, 83, Navy);
    bg.hline(17, 226, 13, Black);
    bg.vline(17, 13, 82, Black);
    const int w = textWidth("TREVILON", 3, 3);
    const int tx = 17 + (210 - w) / 2;
    drawText(bg, tx + 2, 22, "TREVILON", Black, 3, 3);
    drawText(bg, tx, 20, "TREVILON", White, 3, 3);
    bg.hline(tx, tx + w - 1, 48, Focus);
    const int w2 = textWidth("DISK DUPLICATOR");
    drawText(bg, 17 + (210 - w2) / 2, 55, "DISK DUPLICATOR", Highlight);
    const int w3 = textWidth("COPY - FORMAT - IMAGE");
    drawText(bg, 17 + (210 - w3) / 2, 68, "COPY - FORMAT - IMAGE", Track);

    // Target side: a row of diskettes leaving the duplicator.
    sunken(bg, 412, 12, 623, 83);
    bg.fill(413, 13, 623, 83, Navy);
    bg.hline(413, 622, 13, Black);
    bg.vline(413, 13, 82, Black);
    const std::uint8_t labels[4] = {White, Highlight, White, Highlight};
    for (int k = 0; k < 4; ++k) {
        const int dx = 428 + 48 * k, dy = 22;
        drawDiskette(bg, dx + 2, dy + 2, 34, 36, Black, Black);
        drawDiskette(bg, dx, dy, 34, 36, k == 0 ? Light : Focus, labels[k]);
        if (k < 3) {
            bg.fill(dx + 36, dy + 17, dx + 42, dy + 20, Highlight);
            bg.polygon<3>({{{dx + 42.0, dy + 14.0}, {dx + 42.0, dy + 23.0}, {dx + 46.0, dy + 18.5}}}, Highlight);
        }
    }
    bg.fill(412 + 1, 70, 623, 71, Navy);
}

void driveArea(Canvas& bg, int x) {
    drawDriveUnit(bg, x, 110, DriveKind::None, false);
    // Progress bar trough (the bar itself is x .. x + 199, y 203 .. 212).
    sunken(bg, x - 2, 201, x + 201, 214);
    bg.bevel(x - 1, 202, x + 200, 213, Black, Light);
    bg.fill(x, 203, x + 200, 213, Paper);
}

void captionBar(Canvas& bg, int x1, int x2) {
    raised(bg, x1, 233, x2, 258);
    bg.hline(x1 + 1, x2 - 1, 259, Track);
}

void editWell(Canvas& bg, int x) {
    // Edit field with its marker cells: x - 8 .. x + 199, y 446 .. 461.
    sunken(bg, x - 10, 444, x + 201, 463);
    bg.bevel(x - 9, 445, x + 200, 462, Black, Light);
    bg.fill(x - 8, 446, x + 200, 462, Highlight);
}

}  // namespace

void drawBackground(Canvas& bg) {
    frame(bg);
    logoPlates(bg);
    driveArea(bg, 24);
    driveArea(bg, 416);
    captionBar(bg, 16, 239);
    captionBar(bg, 400, 623);
    // Well behind the command buttons, open into the bottom rail.
    bg.hline(250, 389, 223, Shadow);
    bg.vline(250, 223, 467, Shadow);
    bg.vline(251, 224, 467, Track);
    bg.vline(389, 224, 467, White);
    // Engraved separators between the groups.
    for (int side = 0; side < 2; ++side) {
        const int x1 = side ? 404 : 20, x2 = side ? 619 : 235;
        bg.hline(x1, x2, 222, Shadow);
        bg.hline(x1, x2, 223, White);
    }
    bg.hline(20, 235, 344, Shadow);
    bg.hline(20, 235, 345, White);
    editWell(bg, 32);
    editWell(bg, 416);
}

}  // namespace artwork
