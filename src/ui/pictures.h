#pragma once

// The program's own pictures: the application icon, the same pictures that are installed for the
// desktop (data/icons/, built in as resources), and the strip of eight 16 x 15 toolbar pictures
// (New, Open, Save, Cut, Copy, Paste, Print, About), drawn in code on pure green, the colour that
// stands for transparent.

#include <QIcon>
#include <QPixmap>

constexpr int kStripPictureWidth = 16;
constexpr int kStripPictureHeight = 15;
constexpr int kStripPictureCount = 8;

/// The strip as drawn, green background included (128 x 15).
QPixmap ToolbarStrip();
/// Picture `index` of the strip with green made transparent.
QPixmap StripPicture(int index);
/// The sizes in which the application icon is drawn (data/icons/dravel-N.png).
constexpr int kAppIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

/// The application icon in all its sizes: the window's icon and the About box's picture.
QIcon AppIcon();
