#pragma once

// Forms are described as tables of controls in dialog units, the way dialog templates are, and
// built into plain widgets. Dialog units scale with the form's font, so a form keeps its
// proportions whatever font the system has.

#include <QFont>
#include <QRect>
#include <QString>

class QWidget;

/// The font of forms, panes and the About box: the system's UI font at 8 points.
QFont DialogFont();

/// Converts dialog units to pixels for one font: a horizontal unit is a quarter of the font's
/// average letter width, a vertical one an eighth of its height.
class CDialogUnits {
public:
    explicit CDialogUnits(const QFont& font);
    int X(int units) const { return units * base_x_ / 4; }
    int Y(int units) const { return units * base_y_ / 8; }
    QRect Rect(int x, int y, int width, int height) const;

private:
    int base_x_;
    int base_y_;
};

enum class ControlKind {
    Label,    // static text, left-aligned
    Edit,     // single-line edit field
    Button,   // push button
    Tree,     // tree control (a QTreeWidget)
    ListBox,  // list box with multiple selection, a click toggles one line
    Group,    // group box frame
    Frame,    // an invisible rectangle that only gives a place (a placeholder)
};

/// One control of a form: its id, kind, caption, place and size in dialog units, and the
/// objectName it is found by.
struct ControlSpec {
    int id;
    ControlKind kind;
    const char* text;
    int x, y, width, height;
    const char* name;
};

/// Makes the control as a child of `parent` at its place; the widget carries `entry.name` as
/// its objectName and `entry.id` in the property "controlId". Created in table order, the
/// controls get the tab order of the table. A form that needs a control of its own class
/// passes it as `made` (a child of `parent`), and it is placed and named the same way.
QWidget* CreateControl(QWidget* parent, const ControlSpec& entry, const CDialogUnits& units,
                       QWidget* made = nullptr);
