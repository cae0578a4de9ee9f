#pragma once

// The program's own pictures, drawn in code: the application icon and the strip of eight
// 16 x 15 toolbar pictures (New, Open, Save, Cut, Copy, Paste, Print, About) on pure green, the
// colour that stands for transparent.

#include <QIcon>
#include <QPixmap>

constexpr int kStripPictureWidth = 16;
constexpr int kStripPictureHeight = 15;
constexpr int kStripPictureCount = 8;

/// The strip as drawn, green background included (128 x 15).
QPixmap ToolbarStrip();
/// Picture `index` of the strip with green made transparent.
QPixmap StripPicture(int index);
QIcon AppIcon();
