/*
 * Paints the editor's small pictures with QPainter on request and loads the application icon from
 * built-in resources. The toolbar pictures are painted side by side on one green strip; cutting
 * one out turns the green into a mask, and a task item gets such a cut-out with an optional badge
 * over its corner. Log line pictures are painted apart from the strip, on a transparent ground. No
 * picture is kept here, so each cut-out paints the whole strip again. Pixmaps need the GUI
 * application object, so it must exist before these functions are called.
 */
#include "ui/pictures.h"

#include <QBitmap>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>
#include <algorithm>

namespace {

// Both the strip's background and the mask use this exact value. A visible part drawn in it would
// become a hole in the cut-out picture.
const QColor kTransparent(0, 255, 0);

// In this and the next functions `x` is the left edge of a 16-pixel cell, and nothing clips, so
// drawing must stay within x to x + 15. A one-pixel outline makes drawRect cover one column and
// row more than its size: this page fills columns x + 3 to x + 12. Each function sets its own pen
// and brush, because the shared painter still holds those of the picture before.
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
    // Without this the rings would be filled with the grey left over from the disk.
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
    // Painted second, so that it covers the corner of the first page.
    p.drawRect(x + 6, 4, 8, 9);
}

void DrawClipboard(QPainter& p, int x) {
    p.setPen(Qt::black);
    p.setBrush(QColor(128, 64, 0));
    p.drawRect(x + 1, 2, 10, 11);
    p.setBrush(Qt::white);
    // With its outline the sheet ends at row 14, the last one of a picture 15 high.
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
    // Antialiasing stays off: a blended edge pixel would no longer be pure green, so the mask
    // would leave it as a green fringe.
    QPainter p(&strip);
    using Draw = void (*)(QPainter&, int);
    // The position here is the index that StripPicture takes. A missing entry would be a null
    // pointer, called by the loop below.
    const Draw draws[kStripPictureCount] = {DrawPage,     DrawFolder,    DrawDisk,    DrawScissors,
                                            DrawTwoPages, DrawClipboard, DrawPrinter, DrawQuestion};
    for (int i = 0; i < kStripPictureCount; ++i)
        draws[i](p, i * kStripPictureWidth);
    return strip;
}

// `index` must lie in 0 to 7 and is not checked. Index 2 copies columns 32 to 47.
QPixmap StripPicture(int index) {
    QPixmap picture =
        ToolbarStrip().copy(index * kStripPictureWidth, 0, kStripPictureWidth, kStripPictureHeight);
    picture.setMask(picture.createMaskFromColor(kTransparent, Qt::MaskInColor));
    return picture;
}

// Has to stay outside any namespace, since Q_INIT_RESOURCE declares a global function where it
// stands.
QIcon AppIcon() {
    // The resources are in a static library: nothing would pull them into the program
    // unless it is asked for by name.
    Q_INIT_RESOURCE(dravel);
    QIcon icon;
    for (int size : kAppIconSizes)
        icon.addFile(QStringLiteral(":/icons/dravel-%1.png").arg(size), QSize(size, size));
    return icon;
}

namespace {

// A badge: a disc of `fill` with a dark outline and a white symbol drawn by `symbol`, in the
// square `box`. The outline keeps it apart from a light background, the white from a dark one.
template <typename Symbol>
void DrawBadge(QPainter& p, const QRectF& box, const QColor& fill, Symbol symbol) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(32, 32, 32), 1));
    p.setBrush(fill);
    // Moved in by half the pen's width, so the outline stays inside the box: a box from 6 to 16
    // gives a disc from 6.5 to 15.5.
    p.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
    // A box 10 wide gets a line of about 1.67; below a width of 9 the minimum of 1.5 applies.
    QPen white(Qt::white, std::max(1.5, box.width() / 6));
    white.setCapStyle(Qt::RoundCap);
    white.setJoinStyle(Qt::RoundJoin);
    p.setPen(white);
    p.setBrush(Qt::white);
    symbol(p, box);
}

// Turns fractions of the box into a point: x = 0.38 in a box at 6 that is 10 wide gives 9.8.
QPointF At(const QRectF& box, double x, double y) {
    return {box.left() + x * box.width(), box.top() + y * box.height()};
}

void DrawMarkBadge(QPainter& p, const QRectF& box, RunMark mark) {
    switch (mark) {
        case RunMark::running:
            DrawBadge(p, box, QColor(30, 110, 230), [](QPainter& q, const QRectF& b) {
                const QPointF arrow[3] = {At(b, 0.38, 0.28), At(b, 0.72, 0.5), At(b, 0.38, 0.72)};
                q.drawPolygon(arrow, 3);
            });
            break;
        case RunMark::done:
            DrawBadge(p, box, QColor(20, 150, 60), [](QPainter& q, const QRectF& b) {
                q.drawLine(At(b, 0.28, 0.52), At(b, 0.44, 0.68));
                q.drawLine(At(b, 0.44, 0.68), At(b, 0.72, 0.34));
            });
            break;
        case RunMark::failed:
            DrawBadge(p, box, QColor(210, 30, 30), [](QPainter& q, const QRectF& b) {
                q.drawLine(At(b, 0.32, 0.32), At(b, 0.68, 0.68));
                q.drawLine(At(b, 0.68, 0.32), At(b, 0.32, 0.68));
            });
            break;
        case RunMark::stopped:
            DrawBadge(p, box, QColor(235, 130, 0), [](QPainter& q, const QRectF& b) {
                q.drawRect(QRectF(At(b, 0.34, 0.34), At(b, 0.66, 0.66)));
            });
            break;
        case RunMark::skipped:
            DrawBadge(p, box, QColor(130, 130, 130), [](QPainter& q, const QRectF& b) {
                q.drawLine(At(b, 0.3, 0.5), At(b, 0.7, 0.5));
            });
            break;
        case RunMark::none:
            break;
    }
}

}  // namespace

QIcon MarkedTaskPicture(int picture, RunMark mark) {
    QPixmap marked = StripPicture(picture);
    if (mark == RunMark::none)
        return QIcon(marked);
    QPainter p(&marked);
    DrawMarkBadge(p, QRectF(kStripPictureWidth - 10, kStripPictureHeight - 10, 10, 10), mark);
    // Painting must end before the pixmap is handed on to the icon.
    p.end();
    return QIcon(marked);
}

QIcon LineMarkPicture(LineMark mark) {
    QPixmap picture(16, 16);
    // A new pixmap's content is undefined, so it is cleared even for a plain line.
    picture.fill(Qt::transparent);
    if (mark == LineMark::plain)
        return QIcon(picture);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = p.font();
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    const QRectF box(1, 1, 14, 14);
    switch (mark) {
        case LineMark::warning: {
            const QPointF triangle[3] = {{8, 1}, {15, 14.5}, {1, 14.5}};
            p.setPen(QPen(QColor(60, 45, 0), 1));
            p.setBrush(QColor(250, 200, 30));
            p.drawPolygon(triangle, 3);
            p.setPen(Qt::black);
            // The text box is centred on y = 9, below the picture's middle, where the triangle is
            // wide enough for the sign.
            p.drawText(QRectF(0, 3, 16, 12), Qt::AlignCenter, QStringLiteral("!"));
            break;
        }
        case LineMark::error:
            p.setPen(QPen(QColor(70, 0, 0), 1));
            p.setBrush(QColor(215, 35, 35));
            p.drawEllipse(box);
            p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(5, 5), QPointF(11, 11));
            p.drawLine(QPointF(11, 5), QPointF(5, 11));
            break;
        case LineMark::note:
            p.setPen(QPen(QColor(0, 30, 80), 1));
            p.setBrush(QColor(40, 110, 220));
            p.drawEllipse(box);
            p.setPen(Qt::white);
            p.drawText(box, Qt::AlignCenter, QStringLiteral("i"));
            break;
        case LineMark::plain:
            break;
    }
    p.end();
    return QIcon(picture);
}
