// PNG previews: the two pictures and screens composed the way the program
// puts the sprites together.
#include "preview.h"

#include <png.h>

#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace artwork {
namespace {

// Writes the canvas as 8-bit RGB, enlarged scale times in both directions. Throws if the file
// cannot be opened or libpng reports an error.
void writePng(const std::string& path, const Canvas& c, int scale = 2) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, so its structures and the file are
    // released here before the exception is thrown.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        throw std::runtime_error("libpng failed on " + path);
    }
    png_init_io(png, f);
    const int w = c.width() * scale, h = c.height() * scale;
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<std::size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Integer division repeats pixels: at scale 2, output columns 0 and 1 both read column
            // 0. The mask keeps the index within 16 palette entries.
            const Rgb& rgb = kPalette[c.at(x / scale, y / scale) & 15];
            row[static_cast<std::size_t>(x) * 3] = rgb.r;
            row[static_cast<std::size_t>(x) * 3 + 1] = rgb.g;
            row[static_cast<std::size_t>(x) * 3 + 2] = rgb.b;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// Screen operations mirroring the program's drawing layer.
struct Screen {
    // The picture is held by value, so copying a Screen gives an independent picture to draw on.
    // The sheet is a reference and must outlive the copies.
    Canvas px;
    const Canvas& sheet;

    // Sprite numbers start at 1 and col counts units of 8 pixels. A sheetLine of zero or more
    // replaces the table's top line, which selects one strip of the drive icons.
    void sprite(int index, int col, int y, int sheetLine = -1) {
        const SpriteRect& s = spriteTable()[static_cast<std::size_t>(index - 1)];
        px.blit(sheet, s.x, sheetLine < 0 ? s.y : sheetLine, s.w, s.h, col * 8, y);
    }
    void spriteAt(int index, int sx, int col, int y) {
        const SpriteRect& s = spriteTable()[static_cast<std::size_t>(index - 1)];
        px.blit(sheet, sx, s.y, s.w, s.h, col * 8, y);
    }
    // Stand-in for the BIOS font: the small lettering in an 8 x 16 cell.
    void text(int x, int y, std::string_view t, std::uint8_t fg, int bg = 255) {
        // The default of 255 draws no background, so what is underneath shows through. Values up
        // to 16 fill the cells first, with 16 wrapping to colour 0.
        if (bg <= 16) px.fill(x, y, x + 8 * static_cast<int>(t.size()), y + 16, static_cast<std::uint8_t>(bg & 15));
        // Letters are drawn one at a time to put them on a fixed 8-pixel pitch, whatever their own
        // width.
        for (std::size_t i = 0; i < t.size(); ++i) drawText(px, x + 8 * static_cast<int>(i) + 1, y + 5, t.substr(i, 1), fg);
    }
    void centred(int x, int w, int y, std::string_view t, std::uint8_t fg, int bg = 255) {
        // For example, nine letters are 72 pixels, so in a field 200 wide they start 64 pixels in.
        text(x + (w - 8 * static_cast<int>(t.size())) / 2, y, t, fg, bg);
    }
    void move(int srcLine, int srcCol, int width, int n, int dstLine, int dstCol) {
        // Reads from a copy, so overlapping source and destination areas cannot disturb each
        // other.
        Canvas copy = px;
        // Columns and width are in units of 8 pixels, and n is the distance to the last line: n =
        // 5 copies six lines.
        px.blit(copy, srcCol * 8, srcLine, width * 8, n + 1, dstCol * 8, dstLine);
    }
    void frame(int x1, int y1, int x2, int y2, std::uint8_t c, int t) {
        // The far corner is exclusive and the bars grow inwards, so the thickness does not change
        // the outer size.
        px.fill(x1, y1, x2, y1 + t, c);
        px.fill(x1, y2 - t, x2, y2, c);
        px.fill(x1, y1, x1 + t, y2, c);
        px.fill(x2 - t, y1, x2, y2, c);
    }
    void button(int style, int x, int y, int w, int h, int state, std::string_view caption) {
        // First sprite of the style's pair; state 0 takes it and state 1 the next one.
        const int base = style == 0 ? 14 : style == 1 ? 25 : 27;
        // State 3 paints over the inside of a button already on the screen, which also removes its
        // old caption. That is why callers draw state 0 first or start from a screen that has the
        // button. x should be a multiple of 8, because sprites are placed in whole columns.
        if (state == 3) px.fill(x + 3, y + 3, x + w - 3, y + h - 3, Steel);
        else sprite(base + state, x / 8, y);
        centred(x, w, y + (h - 14) / 2, caption, Black);
    }
    void openMessageWindow() {
        move(3, 1, 39, 5, 128, 20);
        move(3, 78, 1, 18, 128, 59);
        move(260, 1, 1, 212, 146, 20);
        move(260, 78, 1, 212, 146, 59);
        move(2, 2, 38, 5, 353, 21);
        move(260, 1, 1, 13, 133, 20);
        // Leaves four pixels of border at the left and right and five lines at the top and bottom.
        px.fill(164, 133, 476, 354, Paper);
        sprite(8, 25, 140);
        sprite(37, 41, 140);
    }
    void digits(int side, int cyl, int head) {
        const int c = side == 0 ? 4 : 53;
        // Picks a digit by moving the source 16 columns per value: cylinder 47 reads from 448 + 64
        // = 512 and then 448 + 112 = 560. Values above 99 would read past the ten digits.
        spriteAt(1, 448 + 16 * (cyl / 10), c, 118);
        spriteAt(1, 448 + 16 * (cyl % 10), c + 3, 118);
        const int x0 = 8 * c + 17;
        // Two lamps 24 pixels apart; head 0 lights the left one, another head the right one.
        px.fill(x0, 144, x0 + 3, 147, head == 0 ? LampOn : LampOff);
        px.fill(x0 + 24, 144, x0 + 27, 147, head == 0 ? LampOff : LampOn);
    }
};

Screen mainScreen(const Canvas& background, const Canvas& sheet) {
    Screen s{background, sheet};
    // Drives: source 3.5-inch idle, target 5.25-inch busy writing cylinder 47.
    s.sprite(24, 3, 110);
    s.sprite(2, 9, 110);
    s.sprite(24, 52, 110);
    s.sprite(5, 58, 110);
    // Has to follow the drive sprites, since the digits and lamps are painted on top of them.
    s.digits(1, 47, 1);
    s.px.fill(24, 203, 224, 213, Highlight);
    // 200 * 47 / 80 is 117.5, so this bar of 118 pixels agrees with cylinder 47 of 80.
    s.px.fill(416, 203, 416 + 118, 213, Highlight);
    s.centred(24, 200, 90, "WORK DISK", Black);
    s.centred(24, 200, 165, "1440 KB, 1A2B-3C4D", Black);
    s.centred(24, 200, 185, "CYLINDERS: 80, SECTORS: 18", Black);
    s.centred(416, 200, 90, "BACKUP", Black);
    s.centred(416, 200, 165, "1200 KB", Black);
    s.centred(416, 200, 185, "CYLINDERS: 80, SECTORS: 15", Black);
    s.centred(12, 232, 239, "SOURCE", Black, Face);
    s.centred(396, 232, 239, "TARGET", Black, Face);
    s.text(24, 272, "LAYOUT", Black, Face);
    s.text(24, 384, "DRIVE", Black, Face);
    s.text(408, 272, "FORMAT", Black, Face);
    s.text(408, 384, "DRIVE", Black, Face);
    const auto radios = [&](int gx, int gy, int first, int count, int selected, const char* const* names, int disabled = -1) {
        for (int k = 0; k < count; ++k) {
            const int x = gx + 72, y = gy + first + 16 * k;
            // The division rounds down to a whole column: the right-hand groups start at 401 + 72
            // = 473, so their buttons land on 472. The text is not rounded.
            s.sprite(k == selected ? 10 : 11, x / 8, y);
            s.text(x + 24, y, names[k], k == disabled ? Steel : Black, Face);
        }
    };
    const char* layout[] = {"NORMAL", "EXTRA SECTOR"};
    const char* drives[] = {"DRIVE A:", "DRIVE B:", "IMAGE FILE"};
    const char* formats[] = {"AS SOURCE", "2.88 MB", "1.44 MB", "1.2 MB", "720 KB", "360 KB"};
    radios(16, 264, 10, 2, 0, layout);
    radios(16, 376, 10, 3, 0, drives);
    radios(401, 264, 10, 6, 0, formats, 1);
    radios(401, 376, 10, 3, 2, drives);
    const int checkY[] = {5, 21, 42, 58, 79, 95, 111, 132, 148, 164, 180};
    const char* options[] = {"NEW SOURCE", "REPEAT", "USED ONLY", "DISK CHANGE", "CONVERT", "DESCRIBE",
                             "RUN AFTER", "WARN IF USED", "FORMAT", "SKEW", "VERIFY"};
    for (int k = 0; k < 11; ++k) {
        const int x = 230 + 18, y = 18 + checkY[k];
        s.sprite(k % 3 == 1 ? 13 : 12, x / 8, y);
        s.text(x + 24, y, options[k], k == 9 ? Steel : Black, Face);
    }
    s.text(240, 18 + 5, "\xAF", Black, Face);
    s.button(2, 256, 228, 128, 48, 0, "COPY");
    // Greys out the button just drawn, since state 3 needs one underneath.
    s.button(2, 256, 228, 128, 48, 3, "COPY");
    const char* names[] = {"QUIT", "FORMAT", "FILES", "DOS SHELL", "SETTINGS", "INFO"};
    for (int k = 0; k < 6; ++k) s.button(1, 256, 280 + 32 * k, 128, 28, k == 2 ? 1 : 0, names[k]);
    s.frame(401, 376, 401 + 222, 376 + 64, Focus, 2);
    s.text(32, 446, "A:\\DISK/1.IMG", Black, 255);
    s.text(416, 446, "C:\\IMAGES\\COPY??.IMG", Black, 255);
    return s;
}

}  // namespace

// Creates files but no directory, so dir must already exist. The main screen is composed once and
// copied for each message box, which keeps one box from leaving traces in the next.
void writePreviews(const std::string& dir, const Canvas& background, const Canvas& sheet) {
    writePng(dir + "/background.png", background);
    writePng(dir + "/sheet.png", sheet);
    const auto closeup = [&](const std::string& name, const Canvas& from, int x, int y, int w, int h) {
        // Cuts the area out into a canvas of its own, so that it can be written at four times its
        // size instead of two.
        Canvas part(w, h);
        part.blit(from, x, y, w, h, 0, 0);
        writePng(dir + "/" + name, part, 4);
    };
    closeup("sheet-drives-4x.png", sheet, 0, 0, 320, 150);
    closeup("sheet-controls-4x.png", sheet, 320, 0, 320, 111);
    closeup("sheet-lower-4x.png", sheet, 0, 150, 320, 90);

    Screen main = mainScreen(background, sheet);
    writePng(dir + "/main-screen.png", main.px);

    // A question box with two small buttons, one pressed.
    Screen ask = main;
    // The window must be opened before its contents, because it fills the interior with Paper.
    ask.openMessageWindow();
    ask.sprite(16, 23, 195);
    ask.text(232, 208, "QUESTION", Black, Paper);
    ask.centred(168, 304, 240, "OVERWRITE THE TARGET DISK?", Black, Paper);
    ask.button(0, 224, 315, 80, 25, 0, "OK");
    ask.button(0, 224, 315, 80, 25, 3, "OK");
    ask.button(0, 328, 315, 80, 25, 1, "CANCEL");
    writePng(dir + "/message-question.png", ask.px);

    Screen err = main;
    err.openMessageWindow();
    err.sprite(17, 23, 195);
    err.text(232, 208, "ERROR", Black, Paper);
    err.centred(168, 304, 256, "DISK ERROR ON CYLINDER 12", Black, Paper);
    err.button(0, 176, 315, 80, 25, 0, "RETRY");
    err.button(0, 280, 315, 80, 25, 0, "IGNORE");
    err.button(0, 384, 315, 80, 25, 0, "CANCEL");
    writePng(dir + "/message-error.png", err.px);

    Screen fit = main;
    fit.openMessageWindow();
    fit.sprite(18, 21, 195);
    fit.text(232, 208, "ERROR", Black, Paper);
    fit.centred(168, 304, 256, "DATA DOES NOT FIT", Black, Paper);
    writePng(dir + "/message-nofit.png", fit.px);

    Screen info = main;
    info.openMessageWindow();
    info.sprite(9, 21, 192);
    // Drawn after the large picture, so its pixels win where the two meet.
    info.sprite(21, 28, 234);
    info.text(336, 192, "TREVILON 2.0", Black, Paper);
    writePng(dir + "/info-box.png", info.px);

    // File manager pieces: drive list with icons, a list with its scroll bar.
    Screen fm{background, sheet};
    // This screen starts from the plain background instead of the main screen, and clears the area
    // for the file manager.
    fm.px.fill(12, 84, 624, 468, Face);
    const int types[] = {0, 2, 4, 6, 8, 10};
    const char* letters[] = {"A:", "B:", "C:", "D:", "E:", "F:"};
    for (int k = 0; k < 6; ++k) {
        const int y = 135 + 37 + 16 * k;
        const bool current = k == 3;
        fm.sprite(k == 3 ? 10 : 11, 65 / 8, y);
        fm.text(65 + 24, y, letters[k], Black, Face);
        fm.sprite(36, 4, y + 1, current ? 11 + 12 * types[k] : 23 + 12 * types[k]);
    }
    const int lx = 136, ly = 152, lw = 368, lh = 288;
    const int barX = lx + lw - 16, upY = ly - 5, downY = ly + lh - 9;
    fm.px.fill(lx, ly - 3, barX, ly + lh + 3, Paper);
    fm.frame(lx, upY, barX + 1, downY + 14, Black, 2);
    fm.sprite(29, barX / 8, upY);
    fm.sprite(32, barX / 8, downY);
    fm.frame(barX - 1, upY, barX + 14, downY + 14, Black, 1);
    // Equals upY + 14, the first line below the upper arrow.
    const int trackTop = ly + 9;
    fm.px.fill(barX + 1, trackTop, barX + 13, downY, Track);
    const int thumbTop = trackTop + 40, thumbLen = 60;
    fm.sprite(33, barX / 8, thumbTop);
    for (int k = 0; k <= thumbLen; ++k) fm.sprite(34, barX / 8, thumbTop + 4 + k);
    fm.sprite(35, barX / 8, thumbTop + 5 + thumbLen);
    const char* files[] = {"..", "DISK01   IMG", "DISK02   IMG", "SETUP    EXE", "README   TXT"};
    for (int k = 0; k < 5; ++k) fm.text(lx + 8, ly + 16 * k, files[k], Black, k == 2 ? Highlight : Paper);
    fm.sprite(18, 37, 260);
    for (int k = 0; k < 4; ++k) fm.button(0, 528, 317 + 30 * k, 80, 25, k == 1 ? 1 : 0, k == 0 ? "DELETE" : "SOURCE");
    writePng(dir + "/file-manager.png", fm.px);

    // Format screen: the source side becomes the format panel.
    Screen fmt = main;
    fmt.px.fill(13, 8, 230, 222, Face);
    fmt.px.fill(13, 224, 250, 468, Face);
    fmt.sprite(38, 5, 16);
    fmt.text(32, 112, "VOLUME LABEL", Black, Face);
    fmt.px.fill(24, 130, 224, 146, Highlight);
    // The escaped question marks keep the characters before the 1 from being read as a trigraph
    // for a backslash. No background is passed, so the highlighted field stays visible.
    fmt.text(32, 130, "DISK\?\?/1", Black);
    fmt.text(32, 162, "SERIAL NUMBER", Black, Face);
    fmt.px.fill(24, 180, 224, 196, Highlight);
    fmt.text(32, 180, "1234-0001/", Black);
    // Works without drawing state 0 first, because the copied main screen has a button of this
    // size here. Its caption is covered by the grey fill.
    fmt.button(2, 256, 228, 128, 48, 3, "FORMAT");
    fmt.button(2, 256, 280, 128, 48, 1, "BACK");
    writePng(dir + "/format-screen.png", fmt.px);
}

}  // namespace artwork
