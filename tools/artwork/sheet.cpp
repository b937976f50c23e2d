/*
 * Paints every sprite onto one shared canvas and separately lists the rectangles where they sit.
 * The table and the drawing code share no constants: each position is written out in both, so
 * moving a sprite means changing both places. Most sprites are drawn straight onto the sheet,
 * while drive pictures and animation frames are drawn on scratch canvases and cropped across.
 */
#include <cmath>
#include <numbers>

#include "canvas.h"
#include "drive.h"
#include "sheet_parts.h"

namespace artwork {

// Columns are id, x, y, width, height and description. Ids run from 1 without gaps, so entry id
// sits at index id - 1. Some entries give only the first of a run, such as the digit (1) and the
// drive icon (36).
const std::vector<SpriteRect>& spriteTable() {
    static const std::vector<SpriteRect> table = {
        {1, 448, 49, 16, 29, "cylinder digit"},
        {2, 160, 0, 160, 49, "3.5-inch drive, idle"},
        {3, 0, 0, 160, 49, "3.5-inch drive, busy"},
        {4, 160, 50, 160, 49, "5.25-inch drive, idle"},
        {5, 0, 50, 160, 49, "5.25-inch drive, busy"},
        {6, 160, 100, 160, 49, "image file drive, idle"},
        {7, 0, 100, 160, 49, "image file drive, busy"},
        {8, 0, 150, 112, 35, "message header, left"},
        {9, 320, 38, 128, 154, "large picture"},
        {10, 320, 0, 16, 14, "radio, selected"},
        {11, 336, 0, 16, 14, "radio"},
        {12, 320, 14, 16, 14, "check, checked"},
        {13, 336, 14, 16, 14, "check"},
        {14, 448, 111, 80, 25, "small button"},
        {15, 528, 111, 80, 25, "small button, pressed"},
        {16, 416, 0, 48, 38, "question icon"},
        {17, 464, 0, 48, 38, "error icon"},
        {18, 504, 0, 48, 38, "does-not-fit icon"},
        {19, 448, 78, 32, 33, "animation 1"},
        {20, 480, 78, 32, 33, "animation 2"},
        {21, 512, 78, 32, 33, "animation 3"},
        {22, 544, 78, 32, 33, "animation 4"},
        {23, 576, 78, 32, 33, "animation 5"},
        {24, 560, 0, 48, 49, "empty drive bay"},
        {25, 448, 136, 128, 28, "wide button"},
        {26, 448, 164, 128, 28, "wide button, pressed"},
        {27, 448, 192, 128, 48, "big button"},
        {28, 320, 192, 128, 48, "big button, pressed"},
        {29, 368, 0, 16, 14, "scroll up"},
        {30, 368, 14, 16, 14, "scroll up, pressed"},
        {31, 352, 0, 16, 14, "scroll down"},
        {32, 352, 14, 16, 14, "scroll down, pressed"},
        {33, 616, 0, 16, 4, "thumb top"},
        {34, 616, 5, 16, 1, "thumb middle"},
        {35, 616, 7, 16, 4, "thumb bottom"},
        {36, 608, 11, 32, 12, "drive icon"},
        {37, 0, 185, 112, 35, "message header, right"},
        {38, 112, 150, 144, 88, "format picture"},
    };
    return table;
}

void drawSheet(Canvas& s) {
    // Must come first, as it covers the whole canvas; areas no sprite paints keep this colour. The
    // rectangles reach x = 640 (608 + 32) and y = 240 (192 + 48).
    s.fill(0, 0, s.width(), s.height(), Face);

    // Drive pictures: render whole units and keep the drive part.
    {
        // One scratch unit serves all seven drawings, so whatever drawDriveUnit leaves unpainted
        // carries over from the previous one.
        Canvas unit(kUnitWidth, kUnitHeight);
        const struct { DriveKind kind; int y; } rows[] = {
            {DriveKind::Inch35, 0}, {DriveKind::Inch525, 50}, {DriveKind::ImageFile, 100}};
        for (const auto& row : rows) {
            for (int busy = 0; busy < 2; ++busy) {
                drawDriveUnit(unit, 0, 0, row.kind, busy != 0);
                // Skips the bay column at the left of the unit. Busy pictures go to x = 0 and idle
                // ones to x = 160, matching ids 2 to 7.
                s.blit(unit, kBayWidth, 0, 160, kUnitHeight, busy ? 0 : 160, row.y);
            }
        }
        drawDriveUnit(unit, 0, 0, DriveKind::None, false);
        s.blit(unit, 0, 0, kBayWidth, kUnitHeight, 560, 0);
    }
    // Digit d starts at 448 + 16 * d, so 9 is at x = 592 and ends at 608.
    for (int d = 0; d < 10; ++d) drawDigit(s, 448 + 16 * d, 49, d);

    drawRadio(s, 320, 0, true);
    drawRadio(s, 336, 0, false);
    drawCheck(s, 320, 14, true);
    drawCheck(s, 336, 14, false);
    drawScrollArrow(s, 368, 0, true, false);
    drawScrollArrow(s, 368, 14, true, true);
    drawScrollArrow(s, 352, 0, false, false);
    drawScrollArrow(s, 352, 14, false, true);
    // One call paints all three thumb pieces, ids 33 to 35.
    drawThumb(s, 616, 0);

    drawButton(s, 448, 111, 80, 25, false);
    drawButton(s, 528, 111, 80, 25, true);
    drawButton(s, 448, 136, 128, 28, false);
    drawButton(s, 448, 164, 128, 28, true);
    drawButton(s, 448, 192, 128, 48, false);
    drawButton(s, 320, 192, 128, 48, true);

    // 17 and 18 share eight columns; both keep them empty.
    drawQuestionIcon(s, 416, 0);
    drawErrorIcon(s, 464, 0);
    drawNoFitIcon(s, 504, 0);

    drawLargePicture(s, 320, 38, 0);
    for (int k = 0; k < 5; ++k) {
        Canvas frame(128, 154);
        // The whole picture is redrawn for each frame, then only its moving 32 x 33 part is kept.
        // Frame 3 lands at x = 544, which is id 22.
        drawLargePicture(frame, 0, 0, k);
        s.blit(frame, kAnimX, kAnimY, 32, 33, 448 + 32 * k, 78);
    }

    drawHeaderLeft(s, 0, 150);
    drawHeaderRight(s, 0, 185);
    drawFormatPicture(s, 112, 150);

    // Drive icons: strip 2t is type t highlighted, strip 2t + 1 type t plain.
    for (int type = 0; type <= 10; type += 2) {
        // Type advances by two because each pass fills two 12-pixel strips: type 4 is highlighted
        // at y = 59 and plain at y = 71.
        drawDriveIcon(s, 608, 11 + 12 * type, type, true);
        drawDriveIcon(s, 608, 23 + 12 * type, type, false);
    }
}

}  // namespace artwork
