/*
 * Paints the controls, icons and larger pictures straight into a Canvas, each at a position given
 * by the caller. A drawing function first fills its cell with a background colour or covers it
 * completely, then adds layers from back to front, so the order of calls decides what stays
 * visible. The far corner passed to fill is one past the last pixel, while outline, bevel, hline
 * and vline are given the last pixel itself. Sizes are fixed in most pictures and have to agree
 * with the sprite table. The functions keep no state between calls.
 */
#include <cmath>
#include <numbers>

#include "sheet_parts.h"

namespace artwork {

// Classifies each pixel by its distance from the centre. The circle is 13 columns wide inside a 16
// x 14 cell; the rest keeps the Face colour, so the sprite can be copied in whole words.
void drawRadio(Canvas& c, int x, int y, bool selected) {
    c.fill(x, y, x + 16, y + 14, Face);
    const double cx = x + 6.5, cy = y + 7.0;
    for (int py = y; py < y + 14; ++py)
        for (int px = x; px < x + 14; ++px) {
            // Distances are measured from pixel centres, hence the 0.5. In the top row dy is -6.5,
            // so dx = 1 gives 6.58 and is still rim, while dx = 2 gives 6.80 and stays outside.
            const double dx = px + 0.5 - cx, dy = py + 0.5 - cy;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d > 6.6) continue;
            // The rim is the band from 5.5 to 6.6. Just inside it, the half where dx + dy is
            // negative, towards the top left, is shaded so that the button looks sunken.
            if (d > 5.5) c.set(px, py, Black);
            else if (d > 4.5 && dx + dy < 0) c.set(px, py, Track);
            else c.set(px, py, Paper);
        }
    if (selected) c.disc(cx, cy, 2.6, Black);
}

// Draws a 12 x 12 box one pixel in from the cell's corner. Shading along the inner top and left
// gives the same sunken look as the radio button.
void drawCheck(Canvas& c, int x, int y, bool checked) {
    c.fill(x, y, x + 16, y + 14, Face);
    c.outline(x + 1, y + 1, x + 12, y + 12, Black);
    c.fill(x + 2, y + 2, x + 12, y + 12, Paper);
    c.hline(x + 2, x + 11, y + 2, Track);
    c.vline(x + 2, y + 2, y + 11, Track);
    if (checked) {
        // A two-pixel tick.
        for (int k = 0; k < 2; ++k) {
            // Both strokes are drawn twice, one row apart, which makes the tick two pixels thick:
            // down from column 3 to 5, then up to column 10.
            c.line(x + 3, y + 5 + k, x + 5, y + 7 + k, Black);
            c.line(x + 5, y + 7 + k, x + 10, y + 2 + k, Black);
        }
        // The upper stroke ends in the shaded row y + 2. Its last pixel goes back to Paper, so the
        // tick's tip is the one from the second pass at y + 3.
        c.set(x + 10, y + 2, Paper);
        // Fills the corner where the strokes meet, and the pixel below squares off the tick's left
        // end.
        c.fill(x + 4, y + 7, x + 6, y + 10, Black);
        c.set(x + 3, y + 7, Black);
    }
}

void drawScrollArrow(Canvas& c, int x, int y, bool up, bool pressed) {
    c.fill(x, y, x + 16, y + 14, Face);
    // The arrow button is 14 columns wide; the last two columns of the cell keep the Face colour
    // laid down above.
    c.fill(x, y, x + 14, y + 14, Black);
    c.fill(x + 1, y + 1, x + 13, y + 13, pressed ? Face : Light);
    if (pressed) {
        c.hline(x + 1, x + 12, y + 1, Shadow);
        c.vline(x + 1, y + 1, y + 12, Shadow);
    } else {
        c.bevel(x + 1, y + 1, x + 12, y + 12, White, Shadow);
    }
    // A pressed button moves its arrow one pixel right and down. The offset is applied to all
    // three corners below, so the triangle keeps its shape.
    const double o = pressed ? 1.0 : 0.0;
    const double mx = x + 7.0 + o;
    if (up) {
        c.polygon<3>({{{mx - 4.0, y + 9.0 + o}, {mx + 4.0, y + 9.0 + o}, {mx, y + 4.0 + o}}}, Black);
    } else {
        c.polygon<3>({{{mx - 4.0, y + 5.0 + o}, {mx + 4.0, y + 5.0 + o}, {mx, y + 10.0 + o}}}, Black);
    }
}

namespace {
// One line of the thumb: the bar body between the bar's black rims.
void thumbLine(Canvas& c, int x, int y, std::uint8_t left, std::uint8_t mid, std::uint8_t right) {
    // Clears the whole 16-column line first, so columns 14 and 15 end up as Face. Columns 0, 1, 12
    // and 13 are black, leaving 2 to 11 for the body, with its own colour at either end.
    c.fill(x, y, x + 16, y + 1, Face);
    c.set(x, y, Black);
    c.set(x + 13, y, Black);
    c.set(x + 1, y, Black);
    c.set(x + 12, y, Black);
    c.set(x + 2, y, left);
    c.hline(x + 3, x + 10, y, mid);
    c.set(x + 11, y, right);
}
// Closing line at the top and bottom of the thumb. Columns 1 and 12 take the Track colour instead
// of black, which makes the thumb's corners look rounded.
void thumbRim(Canvas& c, int x, int y) {
    c.fill(x, y, x + 16, y + 1, Face);
    c.set(x, y, Black);
    c.set(x + 13, y, Black);
    c.set(x + 1, y, Track);
    c.set(x + 12, y, Track);
    c.hline(x + 2, x + 11, y, Black);
}
}  // namespace

// Eleven lines in all, from which a thumb of variable length is put together: the caps are copied
// once and the middle line is repeated.
void drawThumb(Canvas& c, int x, int y) {
    // Top cap (4 lines), spare line, middle line, spare line, bottom cap.
    thumbRim(c, x, y);
    thumbLine(c, x, y + 1, White, White, Light);
    thumbLine(c, x, y + 2, White, Light, Shadow);
    thumbLine(c, x, y + 3, White, Light, Shadow);
    // These three lines must be identical and match the cap lines next to them, or the repeated
    // middle line would show as bands or leave a visible joint.
    for (int k = 4; k <= 6; ++k) thumbLine(c, x, y + k, White, Light, Shadow);
    thumbLine(c, x, y + 7, White, Light, Shadow);
    thumbLine(c, x, y + 8, White, Light, Shadow);
    thumbLine(c, x, y + 9, Shadow, Shadow, Shadow);
    thumbRim(c, x, y + 10);
}

// Works for different sizes. x2 and y2 are the last column and row, so passing them to fill as the
// far corner leaves the black outline intact.
void drawButton(Canvas& c, int x, int y, int w, int h, bool pressed) {
    const int x2 = x + w - 1, y2 = y + h - 1;
    c.outline(x, y, x2, y2, Black);
    if (pressed) {
        c.fill(x + 1, y + 1, x2, y2, Face);
        // The pressed state replaces the raised edges with two nested lines of shade along the top
        // and left, the outer one in Shadow and the inner one in Track.
        c.hline(x + 1, x2 - 1, y + 1, Shadow);
        c.vline(x + 1, y + 1, y2 - 1, Shadow);
        c.hline(x + 2, x2 - 1, y + 2, Track);
        c.vline(x + 2, y + 2, y2 - 1, Track);
    } else {
        c.fill(x + 1, y + 1, x2, y2, Light);
        c.bevel(x + 1, y + 1, x2 - 1, y2 - 1, White, Shadow);
        // The Light half of this inner bevel has the colour of the body and disappears; what it
        // adds is the Track half, a softer second shade inside the first.
        c.bevel(x + 2, y + 2, x2 - 2, y2 - 2, Light, Track);
    }
}

void drawQuestionIcon(Canvas& c, int x, int y) {
    c.fill(x, y, x + 48, y + 38, Paper);
    const double cx = x + 23.5, cy = y + 18.5;
    c.disc(cx + 2, cy + 2, 16.5, Track);  // shadow
    // A black disc under a coloured one with a radius one pixel smaller leaves a one-pixel rim.
    c.disc(cx, cy, 16.5, Black);
    c.disc(cx, cy, 15.5, Focus);
    // The ring is shifted three pixels up and left, then the next disc hides most of it. On the
    // lower right the ring comes within 12 - 4.2 = 7.8 of the centre, well under the disc's 11, so
    // a glint remains on the upper left.
    c.ring(cx - 3, cy - 3, 10.5, 12.0, Highlight);
    c.disc(cx, cy, 11.0, Focus);
    // The black copy, one pixel right and down, has to be drawn first to become the shadow of the
    // white one.
    drawText(c, static_cast<int>(cx) - 7 + 1, y + 9 + 1, "?", Black, 3, 0);
    drawText(c, static_cast<int>(cx) - 7, y + 9, "?", White, 3, 0);
}

void drawErrorIcon(Canvas& c, int x, int y) {
    c.fill(x, y, x + 48, y + 38, Paper);
    // Stays in the left 40 columns: the last 8 belong to the next icon too.
    const double cx = x + 20.0, cy = y + 18.5;
    // This shadow reaches furthest right, to 20 + 2 + 16.5 = 38.5 columns. Enlarging or moving the
    // disc must keep it below 40.
    c.disc(cx + 2, cy + 2, 16.5, Track);
    c.disc(cx, cy, 16.5, Black);
    c.disc(cx, cy, 15.5, Red);
    c.ring(cx - 3, cy - 3, 10.5, 12.0, White);
    c.disc(cx, cy, 11.0, Red);
    for (int t = -1; t <= 1; ++t) {
        // Three parallel lines, shifted by one column each, give both arms of the cross their
        // width.
        c.line(static_cast<int>(cx) - 7 + t, static_cast<int>(cy) - 7, static_cast<int>(cx) + 7 + t, static_cast<int>(cy) + 7, White);
        c.line(static_cast<int>(cx) + 7 + t, static_cast<int>(cy) - 7, static_cast<int>(cx) - 7 + t, static_cast<int>(cy) + 7, White);
    }
}

// Everything is scaled from w and h in integers. For 26 x 28 the shutter is 26 * 5 / 9 = 14 wide,
// starting 7 columns in, and its shaded lower edge is at row 11.
void drawDiskette(Canvas& c, int x, int y, int w, int h, std::uint8_t body, std::uint8_t label) {
    // 3.5-inch diskette seen from the front: shutter on top, label below.
    c.fill(x, y, x + w, y + h, Black);
    c.fill(x + 1, y + 1, x + w - 1, y + h - 1, body);
    // The top right corner is cut by one pixel: the outer one becomes Paper whatever lies beneath,
    // and the one diagonally inside turns black to close the outline.
    c.set(x + w - 1, y, Paper);
    c.set(x + w - 2, y + 1, Black);
    const int sw = w * 5 / 9, sx = x + (w - sw) / 2 + 1;
    c.fill(sx, y + 1, sx + sw, y + h * 2 / 5, Light);
    c.hline(sx, sx + sw - 1, y + h * 2 / 5, Shadow);
    // The window in the shutter is at least two pixels wide, since sw / 5 drops below two for
    // shutters narrower than ten pixels.
    c.fill(sx + sw * 3 / 5, y + 2, sx + sw * 3 / 5 + std::max(2, sw / 5), y + h * 2 / 5 - 1, Shadow);
    c.fill(x + 3, y + h / 2 + 1, x + w - 3, y + h - 1, label);
}

void drawNoFitIcon(Canvas& c, int x, int y) {
    c.fill(x, y, x + 48, y + 38, Paper);
    // Content starts 8 columns in, past the columns shared with the error icon.
    drawDiskette(c, x + 10, y + 2, 26, 28, Navy, White);
    // The label of the diskette above covers rows y + 17 to y + 28, so both writing lines fall on
    // it.
    c.hline(x + 14, x + 31, y + 22, Track);
    c.hline(x + 14, x + 27, y + 25, Track);
    // Warning triangle over the corner.
    const double tx = x + 36.0, ty = y + 13.0;
    // The larger black triangle leaves a border around the red one. Its right corner is at 36 +
    // 11.5 = 47.5, just inside the 48 columns.
    c.polygon<3>({{{tx - 11.5, ty + 23.0}, {tx + 11.5, ty + 23.0}, {tx, ty}}}, Black);
    c.polygon<3>({{{tx - 8.5, ty + 21.5}, {tx + 8.5, ty + 21.5}, {tx, ty + 4.0}}}, Red);
    // Exclamation mark: a bar two columns wide and seven rows high, then a dot of two rows.
    c.fill(static_cast<int>(tx) - 1, static_cast<int>(ty) + 9, static_cast<int>(tx) + 1, static_cast<int>(ty) + 16, White);
    c.fill(static_cast<int>(tx) - 1, static_cast<int>(ty) + 18, static_cast<int>(tx) + 1, static_cast<int>(ty) + 20, White);
}

void drawLargePicture(Canvas& c, int x, int y, int frame) {
    c.fill(x, y, x + 128, y + 154, Paper);
    // A second diskette behind the first: the copy.
    const auto disk = [&](int dx, int dy, int w, int h, std::uint8_t body, std::uint8_t edge) {
        c.fill(dx, dy, dx + w, dy + h, Black);
        c.fill(dx + 1, dy + 1, dx + w - 1, dy + h - 1, body);
        c.hline(dx + 1, dx + w - 2, dy + 1, edge);
        c.vline(dx + 1, dy + 1, dy + h - 2, edge);
        // Cut corner at the top right.
        for (int k = 0; k < 6; ++k) {
            // Clears one pixel less on each row, from six at k = 0 to one at k = 5, while the
            // black pixel to the left forms the slanted edge.
            c.hline(dx + w - 6 + k, dx + w - 1, dy + k, Paper);
            c.set(dx + w - 7 + k, dy + k, Black);
        }
    };
    // The copy goes first, so the front diskette covers the part where they overlap, including the
    // copy's cut corner.
    disk(x + 0, y + 36, 104, 112, Shadow, Track);
    disk(x + 16, y + 0, 112, 116, Navy, Focus);
    // Shutter along the top edge with its window.
    c.fill(x + 46, y + 1, x + 98, y + 30, Black);
    c.fill(x + 47, y + 1, x + 97, y + 29, Light);
    c.hline(x + 47, x + 96, y + 1, White);
    c.vline(x + 47, y + 1, y + 28, White);
    c.fill(x + 60, y + 5, x + 72, y + 26, Shadow);
    c.outline(x + 60, y + 5, x + 71, y + 25, Black);
    // Write-protect and density holes.
    c.fill(x + 22, y + 100, x + 30, y + 109, Black);
    c.fill(x + 114, y + 100, x + 122, y + 109, Black);
    // Metal hub, turned by the frame number.
    const double hx = x + kAnimX + 16.0, hy = y + kAnimY + 16.5;
    // The discs and the ring look the same at any angle. What changes with the frame is confined
    // to a radius of about 11, inside the light disc, so frames differ in the hub alone.
    c.disc(hx, hy, 16.0, Shadow);
    c.disc(hx, hy, 15.0, Track);
    c.disc(hx, hy, 13.5, Light);
    c.ring(hx, hy, 10.0, 11.0, White);
    // A frame turns the hub by 24 degrees, so 15 frames make a full turn and frame 15 equals frame
    // 0.
    const double a = frame * 24.0 * std::numbers::pi / 180.0;
    const double ca = std::cos(a), sa = std::sin(a);
    // Rotates a point given relative to the hub's centre. Rows count downwards, so a growing angle
    // turns clockwise on the screen.
    auto rot = [&](double u, double v) { return std::array<double, 2>{hx + u * ca - v * sa, hy + u * sa + v * ca}; };
    c.polygon<4>({{rot(-2.5, -2.5), rot(2.5, -2.5), rot(2.5, 2.5), rot(-2.5, 2.5)}}, Black);
    c.polygon<4>({{rot(5.0, -2.0), rot(10.0, -2.0), rot(10.0, 4.5), rot(5.0, 4.5)}}, Black);
    const auto glint = rot(-7.0, -6.0);
    c.disc(glint[0], glint[1], 1.6, White);
}

namespace {
// Navy plaque with a rounded outer end (left or right).
void plaque(Canvas& c, int x, int y, bool roundLeft) {
    // The plaque is a disc at the outer end joined to a rectangle that runs from the disc's centre
    // to the flat end.
    c.fill(x, y, x + 112, y + 35, Paper);
    const int top = y + 2, bottom = y + 32;
    const double r = 15.0;
    const double cx = roundLeft ? x + 16.0 : x + 96.0, cy = (top + bottom + 1) / 2.0;
    const int bx1 = roundLeft ? x + 16 : x, bx2 = roundLeft ? x + 112 : x + 96;
    auto shape = [&](double grow, std::uint8_t col) {
        c.disc(cx, cy, r + grow, col);
        // Rounding matters because cy lies on a half row, y + 17.5. The black shape covers rows y
        // + 2 to y + 33, the Focus shape y + 3 to y + 32.
        c.fill(bx1, static_cast<int>(std::lround(cy - r - grow)), bx2, static_cast<int>(std::lround(cy + r + grow)), col);
    };
    shape(1.0, Black);
    shape(0.0, Focus);
    // Starts at row y + 4, so one row of Focus stays visible as a lit upper edge. The lower one is
    // painted black at the end.
    c.fill(bx1, top + 2, bx2, bottom, Navy);
    c.disc(cx, cy + 0.5, r - 1.5, Navy);
    c.hline(bx1, bx2 - 1, bottom, Black);
}
}  // namespace

void drawHeaderLeft(Canvas& c, int x, int y) {
    plaque(c, x, y, true);
    const int w = textWidth("TREVILON", 2, 2);
    // Centres the text in 104 columns from x + 4, which is also the middle of the 112-column
    // plaque. The width must be measured with the scale and spacing used for drawing.
    const int tx = x + 4 + (104 - w) / 2, ty = y + 11;
    drawText(c, tx + 1, ty + 1, "TREVILON", Black, 2, 2);
    drawText(c, tx, ty, "TREVILON", White, 2, 2);
}

void drawHeaderRight(Canvas& c, int x, int y) {
    plaque(c, x, y, false);
    // Source diskette, arrow, two copies.
    const int dy = y + 8;
    drawDiskette(c, x + 6, dy, 18, 19, Light, White);
    for (int k = 0; k < 2; ++k) {
        // Arrow and diskette take 15 + 18 = 33 columns, repeated every 34. The second copy ends
        // before x + 96, where the rounded end begins.
        const int ax = x + 28 + 34 * k;
        c.fill(ax, dy + 8, ax + 7, dy + 11, Highlight);
        c.polygon<3>({{{ax + 7.0, dy + 5.0}, {ax + 7.0, dy + 14.0}, {ax + 12.0, dy + 9.5}}}, Highlight);
        drawDiskette(c, ax + 15, dy, 18, 19, Highlight, White);
    }
}

void drawFormatPicture(Canvas& c, int x, int y) {
    // Bevelled plate: a 5.25-inch diskette and the five standard sizes.
    c.fill(x, y, x + 144, y + 88, Face);
    c.outline(x, y, x + 143, y + 87, Black);
    c.bevel(x + 1, y + 1, x + 142, y + 86, White, Shadow);
    c.fill(x + 2, y + 2, x + 142, y + 86, Light);
    // Edges sit on byte columns where they can: that keeps the packed sheet small.
    const int jx = x + 8, jy = y + 8;  // jacket, 72 x 72
    c.fill(jx, jy, jx + 72, jy + 72, Black);
    c.hline(jx + 1, jx + 70, jy + 1, Shadow);
    c.vline(jx + 1, jy + 1, jy + 70, Shadow);
    // Light is the colour of the plate, so the notch looks cut out of the jacket.
    c.fill(jx + 68, jy + 18, jx + 72, jy + 25, Light);  // write-protect notch
    // Label with handwriting lines.
    c.fill(jx + 8, jy + 5, jx + 48, jy + 19, White);
    c.fill(jx + 8, jy + 5, jx + 48, jy + 8, Red);
    c.hline(jx + 11, jx + 42, jy + 12, Focus);
    c.hline(jx + 11, jx + 32, jy + 16, Focus);
    // Hub opening with the disk surface and its reinforcement ring.
    const double hx = jx + 36.0, hy = jy + 40.0;
    c.disc(hx, hy, 14.5, Shadow);
    // The ring lies on the visible disk surface, and the Light disc after it makes the centre look
    // like a hole through to the plate.
    c.ring(hx, hy, 7.5, 10.5, Focus);
    c.disc(hx, hy, 7.5, Light);
    // Head window and index hole.
    c.fill(jx + 32, jy + 58, jx + 40, jy + 70, Shadow);
    c.disc(jx + 56.0, jy + 40.0, 2.5, Shadow);
    // Size card.
    const int lx = x + 88, ly = y + 8;
    c.fill(lx, ly, lx + 48, ly + 72, Paper);
    c.outline(lx, ly, lx + 47, ly + 71, Black);
    c.fill(lx + 1, ly + 1, lx + 47, ly + 12, Navy);
    drawText(c, lx + 6, ly + 3, "FORMAT", White, 1, 1);
    const char* sizes[] = {"2.88M", "1.44M", "1.2M", "720K", "360K"};
    // Rows are 11 pixels apart, from ly + 17 to ly + 61, which keeps the fifth inside the 72-line
    // card.
    for (int k = 0; k < 5; ++k) drawText(c, lx + 9, ly + 17 + 11 * k, sizes[k], Black);
}

// Types are even numbers because an icon has two 12-line strips in the sheet, highlighted and
// plain: a step of two types is 24 lines.
void drawDriveIcon(Canvas& c, int x, int y, int type, bool highlighted) {
    const std::uint8_t bg = highlighted ? Highlight : Face;
    c.fill(x, y, x + 32, y + 12, bg);
    if (highlighted) c.outline(x, y, x + 31, y + 11, Focus);
    switch (type) {
        case 0: {  // 5.25-inch: wide slot with its lever
            c.fill(x + 3, y + 2, x + 29, y + 10, Black);
            c.fill(x + 4, y + 3, x + 28, y + 9, Light);
            c.hline(x + 5, x + 26, y + 5, Black);
            // The lever is drawn after the slot line and interrupts it in the middle.
            c.fill(x + 14, y + 3, x + 18, y + 9, Shadow);
            c.set(x + 6, y + 7, LampOn);
            break;
        }
        case 2: {  // 3.5-inch: short slot and eject button
            c.fill(x + 5, y + 2, x + 27, y + 10, Black);
            c.fill(x + 6, y + 3, x + 26, y + 9, Light);
            c.fill(x + 9, y + 4, x + 23, y + 6, Shadow);
            c.fill(x + 21, y + 7, x + 25, y + 9, Track);
            c.set(x + 8, y + 7, LampOn);
            break;
        }
        case 4: {  // other block device: a memory card
            c.fill(x + 7, y + 1, x + 25, y + 11, Black);
            c.fill(x + 8, y + 2, x + 24, y + 10, Navy);
            for (int k = 0; k < 7; ++k) c.set(x + 9 + 2 * k, y + 9, Light);
            c.fill(x + 10, y + 3, x + 18, y + 7, Track);
            break;
        }
        case 6: {  // fixed disk: a drive box with platter edge and lamp
            c.fill(x + 3, y + 2, x + 29, y + 10, Black);
            c.fill(x + 4, y + 3, x + 28, y + 9, Track);
            c.hline(x + 4, x + 27, y + 3, White);
            c.fill(x + 6, y + 6, x + 9, y + 8, LampOn);
            c.hline(x + 12, x + 26, y + 6, Shadow);
            c.hline(x + 12, x + 26, y + 8, Shadow);
            break;
        }
        case 8: {  // network drive: a box on a cable
            c.fill(x + 8, y + 1, x + 24, y + 7, Black);
            c.fill(x + 9, y + 2, x + 23, y + 6, Track);
            c.set(x + 11, y + 4, LampOn);
            c.vline(x + 16, y + 7, y + 9, Black);
            c.hline(x + 4, x + 28, y + 10, Black);
            c.fill(x + 3, y + 9, x + 6, y + 12, Navy);
            c.fill(x + 26, y + 9, x + 29, y + 12, Navy);
            break;
        }
        case 10: {  // CD-ROM: a disc
            c.disc(x + 16.0, y + 6.0, 5.8, Black);
            c.disc(x + 16.0, y + 6.0, 4.9, White);
            c.ring(x + 16.0, y + 6.0, 2.5, 4.0, Highlight);
            // Highlight is also the background of a highlighted icon, so the ring is repainted in
            // Focus to remain distinct.
            if (highlighted) c.ring(x + 16.0, y + 6.0, 2.5, 4.0, Focus);
            c.disc(x + 16.0, y + 6.0, 1.4, bg);
            break;
        }
        // An unknown type leaves the cell with its background and, if highlighted, its outline.
        default: break;
    }
}

}  // namespace artwork
