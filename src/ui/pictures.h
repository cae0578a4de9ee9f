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

/// How a task did in the latest run, as its item in the tree shows it.
enum class RunMark { none, running, done, failed, stopped, skipped };

/// The picture of a task item with a badge for its mark drawn over its lower right corner: a
/// blue arrow (running), a green tick (done), a red cross (failed), an orange square (stopped),
/// a grey dash (skipped). Each badge has its own filled disc and outline, so it reads on a light
/// and on a dark background alike. RunMark::none gives the plain picture.
QIcon MarkedTaskPicture(int picture, RunMark mark);

/// The kinds of log line the log pane marks.
enum class LineMark { plain, warning, error, note };

/// A 16 x 16 picture for a marked log line (a yellow triangle with "!" for a warning, a red
/// disc with "x" for an error, a blue disc with "i" for a note of the editor's own); a clear one
/// for plain lines, which keeps the texts in line.
QIcon LineMarkPicture(LineMark mark);
