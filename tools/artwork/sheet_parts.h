// Drawing of the individual sprites; each draws its whole sheet rectangle.
#pragma once

#include "canvas.h"

namespace artwork {

// Where the animation frames sit inside the large picture.
inline constexpr int kAnimX = 56;
inline constexpr int kAnimY = 42;

void drawRadio(Canvas& c, int x, int y, bool selected);
void drawCheck(Canvas& c, int x, int y, bool checked);
void drawScrollArrow(Canvas& c, int x, int y, bool up, bool pressed);
void drawThumb(Canvas& c, int x, int y);
void drawButton(Canvas& c, int x, int y, int w, int h, bool pressed);
void drawQuestionIcon(Canvas& c, int x, int y);
void drawErrorIcon(Canvas& c, int x, int y);
void drawNoFitIcon(Canvas& c, int x, int y);
void drawLargePicture(Canvas& c, int x, int y, int frame);
void drawHeaderLeft(Canvas& c, int x, int y);
void drawHeaderRight(Canvas& c, int x, int y);
void drawFormatPicture(Canvas& c, int x, int y);
void drawDriveIcon(Canvas& c, int x, int y, int type, bool highlighted);
void drawDiskette(Canvas& c, int x, int y, int w, int h, std::uint8_t body, std::uint8_t label);

}  // namespace artwork
