#include "ui/pictures.h"

#include <QBitmap>
#include <QPainter>
#include <QPainterPath>
#include <QString>

namespace {

const QColor kTransparent(0, 255, 0);

void DrawPage(QPainter& p, int x) {
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawRect(x + 3, 1, 9, 12);
    p.drawLine(x + 5, 4, x + 10, 4);
    p.drawLine(x + 5, 7, x + 10, 7);
}

void DrawFolder(QPainter& p, int x) {
    p.setPen(Qt::black);
    p.setBrush(QColor(255, 255, 0));
    p.drawRect(x + 1, 4, 12, 8);
    p.drawRect(x + 1, 2, 5, 2);
}

void DrawDisk(QPainter& p, int x) {
    p.setPen(Qt::black);
    p.setBrush(QColor(0, 0, 128));
    p.drawRect(x + 2, 1, 11, 12);
    p.setBrush(Qt::white);
    p.drawRect(x + 4, 2, 7, 4);
    p.setBrush(QColor(192, 192, 192));
    p.drawRect(x + 5, 9, 5, 4);
}

void DrawScissors(QPainter& p, int x) {
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawLine(x + 4, 1, x + 10, 8);
    p.drawLine(x + 11, 1, x + 5, 8);
    p.drawEllipse(x + 2, 8, 4, 4);
    p.drawEllipse(x + 9, 8, 4, 4);
}

void DrawTwoPages(QPainter& p, int x) {
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawRect(x + 1, 1, 8, 9);
    p.drawRect(x + 6, 4, 8, 9);
}

void DrawClipboard(QPainter& p, int x) {
    p.setPen(Qt::black);
    p.setBrush(QColor(128, 64, 0));
    p.drawRect(x + 1, 2, 10, 11);
    p.setBrush(Qt::white);
    p.drawRect(x + 6, 5, 8, 9);
}

void DrawPrinter(QPainter& p, int x) {
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawRect(x + 4, 1, 7, 5);
    p.setBrush(QColor(192, 192, 192));
    p.drawRect(x + 1, 6, 13, 5);
    p.setBrush(Qt::white);
    p.drawRect(x + 4, 10, 7, 3);
}

void DrawQuestion(QPainter& p, int x) {
    p.setPen(Qt::black);
    p.setBrush(QColor(0, 128, 255));
    p.drawEllipse(x + 1, 0, 13, 13);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(x + 1, 0, 14, 14), Qt::AlignCenter, QStringLiteral("?"));
}

}  // namespace

QPixmap ToolbarStrip() {
    QPixmap strip(kStripPictureWidth * kStripPictureCount, kStripPictureHeight);
    strip.fill(kTransparent);
    QPainter p(&strip);
    using Draw = void (*)(QPainter&, int);
    const Draw draws[kStripPictureCount] = {DrawPage,     DrawFolder,    DrawDisk,    DrawScissors,
                                            DrawTwoPages, DrawClipboard, DrawPrinter, DrawQuestion};
    for (int i = 0; i < kStripPictureCount; ++i)
        draws[i](p, i * kStripPictureWidth);
    return strip;
}

QPixmap StripPicture(int index) {
    QPixmap picture =
        ToolbarStrip().copy(index * kStripPictureWidth, 0, kStripPictureWidth, kStripPictureHeight);
    picture.setMask(picture.createMaskFromColor(kTransparent, Qt::MaskInColor));
    return picture;
}

QIcon AppIcon() {
    // The resources are in a static library: nothing would pull them into the program
    // unless it is asked for by name.
    Q_INIT_RESOURCE(dravel);
    QIcon icon;
    for (int size : kAppIconSizes)
        icon.addFile(QStringLiteral(":/icons/dravel-%1.png").arg(size), QSize(size, size));
    return icon;
}
