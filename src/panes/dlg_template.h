#pragma once

// Dialog templates as tables: each control with its id, kind, text and place in dialog units.
// Dialog units follow the font, so a template keeps its proportions whatever font the system
// gives us: a horizontal unit is a quarter of the font's average letter width, a vertical unit an
// eighth of its height.

#include <QFont>
#include <QRect>
#include <QSize>
#include <vector>

class QWidget;

enum class DlgItemKind { Label, Edit, ListBox, Button };

/// One control of a template. `id` 0 means the control has no id (labels).
struct DlgItem {
    int id;
    DlgItemKind kind;
    const char* text;
    int x, y, width, height;
};

struct DlgTemplate {
    int id;
    int width, height;  // the template's own size, in dialog units
    std::vector<DlgItem> items;
};

/// The 8-point UI font of forms and panes ("MS Shell Dlg" where the system has it).
QFont DialogFont();

/// The base units of a font in pixels: the average width of the 52 Latin letters and the
/// height. A font whose metrics are unusable (average width under 4 pixels) gives 6 x 13.
QSize DialogBaseUnits(const QFont& font);

/// A rectangle in dialog units converted to pixels with the given base units.
QRect DluToPixels(const QRect& dlu, const QSize& base);

/// Builds the controls of a template as children of `parent`, in template order (which is
/// also the tab order), placed `offset` pixels in from the parent's corner. Controls with an id
/// are named after it ("1006"); labels without one are named "static". Gives the widgets in
/// template order.
std::vector<QWidget*> BuildDlgControls(const DlgTemplate& tmpl, QWidget* parent,
                                       const QPoint& offset = QPoint());
