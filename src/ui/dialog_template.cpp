/*
 * Turns rows of a control table into placed Qt widgets. A CDialogUnits measures one font and keeps
 * two pixel bases, and CreateControl uses them to scale each row's rectangle. The parent's font is
 * copied to the control, so the parent needs its font before its controls are made, and the units
 * should come from that same font.
 */
#include "ui/dialog_template.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <limits>

QFont DialogFont() {
    // The classic dialog font where the system has it, else the system's own UI font.
    static const bool has_shell_font =
        QFontDatabase::families().contains(QStringLiteral("MS Shell Dlg"), Qt::CaseInsensitive);
    QFont font = has_shell_font ? QFont(QStringLiteral("MS Shell Dlg")) : QApplication::font();
    font.setPointSize(8);
    return font;
}

CDialogUnits::CDialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const int total = metrics.horizontalAdvance(letters);
    // The string has 52 letters, so total / 26 is twice the average width, and adding 1 before
    // halving rounds to the nearest pixel: 338 gives 13, then 7.
    const int average = (total / 26 + 1) / 2;
    // A font without usable metrics (a platform without fonts) would collapse every form.
    if (average < 4) {
        base_x_ = 6;
        base_y_ = 13;
        return;
    }
    base_x_ = average;
    base_y_ = metrics.height();
}

// Each value is cut to whole pixels by itself, so edges may differ by a pixel: with base_x_ 6,
// X(1) + X(1) is 2 but X(2) is 3.
QRect CDialogUnits::Rect(int x, int y, int width, int height) const {
    return QRect(X(x), Y(y), X(width), Y(height));
}

namespace {

QWidget* MakeWidget(QWidget* parent, const ControlSpec& entry) {
    const QString text = QString::fromUtf8(entry.text ? entry.text : "");
    switch (entry.kind) {
        case ControlKind::Label: {
            auto* label = new QLabel(text, parent);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            return label;
        }
        case ControlKind::Edit: {
            auto* edit = new QLineEdit(parent);
            // Texts and paths of any length: no limit of the edit's own.
            edit->setMaxLength(std::numeric_limits<int>::max());
            // Set after the limit is raised, because QLineEdit cuts a text to the limit in force.
            edit->setText(text);
            return edit;
        }
        case ControlKind::Button: {
            auto* button = new QPushButton(text, parent);
            // In a QDialog, an auto-default button would take Enter whenever it has the focus.
            button->setAutoDefault(false);
            return button;
        }
        case ControlKind::Tree: {
            auto* tree = new QTreeWidget(parent);
            tree->setHeaderHidden(true);
            tree->setColumnCount(1);
            return tree;
        }
        case ControlKind::ListBox: {
            auto* list = new QListWidget(parent);
            list->setSelectionMode(QAbstractItemView::MultiSelection);
            list->setSortingEnabled(false);
            list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            return list;
        }
        case ControlKind::Group:
            return new QGroupBox(text, parent);
        case ControlKind::Frame: {
            auto* frame = new QWidget(parent);
            // Hidden explicitly, so showing the parent does not show it; its geometry can still be
            // read.
            frame->hide();
            return frame;
        }
    }
    return nullptr;
}

}  // namespace

QWidget* CreateControl(QWidget* parent, const ControlSpec& entry, const CDialogUnits& units,
                       QWidget* made) {
    QWidget* widget = made != nullptr ? made : MakeWidget(parent, entry);
    widget->setObjectName(QString::fromUtf8(entry.name ? entry.name : ""));
    widget->setProperty("controlId", entry.id);
    widget->setFont(parent->font());
    widget->setGeometry(units.Rect(entry.x, entry.y, entry.width, entry.height));
    return widget;
}
