/*
 * Turns a table of controls measured in dialog units into Qt widgets placed inside a parent. The
 * parent's font fixes the base units, and each item is then created, named, scaled to pixels and
 * linked into the tab order. The font must therefore be set on the parent before the build, since
 * a later change does not move or resize what was placed.
 */
#include "panes/dlg_template.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <limits>

namespace {

constexpr int kFallbackBaseX = 6;
constexpr int kFallbackBaseY = 13;
constexpr int kMinUsableBaseX = 4;

QWidget* MakeControl(const DlgItem& item, QWidget* parent) {
    // Only labels and buttons show this text; an edit or list starts empty whatever its item
    // holds. A null text counts as empty.
    const QString text = QString::fromLocal8Bit(item.text ? item.text : "");
    switch (item.kind) {
        case DlgItemKind::Label: {
            auto* label = new QLabel(text, parent);
            // Static text sits at the top left of its box, as the templates were laid out for.
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            return label;
        }
        case DlgItemKind::Edit: {
            auto* edit = new QLineEdit(parent);
            // No limit of our own: a field filled from a task must never cut its text, or the
            // next keystroke would store the shortened text back.
            edit->setMaxLength(std::numeric_limits<int>::max());
            return edit;
        }
        case DlgItemKind::ListBox: {
            auto* list = new QListWidget(parent);
            list->setSelectionMode(QAbstractItemView::MultiSelection);
            list->setSortingEnabled(false);
            list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            return list;
        }
        case DlgItemKind::Button: {
            auto* button = new QPushButton(text, parent);
            // Enter in a pane means nothing: no button is a default button.
            button->setAutoDefault(false);
            button->setDefault(false);
            // The tab chain in BuildDlgControls takes only controls whose policy has the TabFocus
            // bit, which StrongFocus includes.
            button->setFocusPolicy(Qt::StrongFocus);
            return button;
        }
    }
    return nullptr;
}

}  // namespace

QFont DialogFont() {
    QFont font = QApplication::font();
    if (QFontDatabase::hasFamily(QStringLiteral("MS Shell Dlg")))
        font.setFamily(QStringLiteral("MS Shell Dlg"));
    font.setPointSize(8);
    return font;
}

QSize DialogBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const QString letters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Adding 26, half of 52, rounds to the nearest pixel: a total advance of 337 gives 6, 338
    // gives 7.
    const int average = (metrics.horizontalAdvance(letters) + 26) / 52;
    // Width and height are replaced together, so a fallback width is never paired with a measured
    // height.
    if (average < kMinUsableBaseX || metrics.height() <= 0)
        return QSize(kFallbackBaseX, kFallbackBaseY);
    return QSize(average, metrics.height());
}

QRect DluToPixels(const QRect& dlu, const QSize& base) {
    // Multiplying first keeps the fraction until the end: 50 units at base width 6 give 300 / 4 =
    // 75, while dividing first would give 72. Position and size are truncated separately, so x 5
    // with width 5 ends at 7 + 7 = 14, not 15.
    return QRect(dlu.x() * base.width() / 4, dlu.y() * base.height() / 8,
                 dlu.width() * base.width() / 4, dlu.height() * base.height() / 8);
}

std::vector<QWidget*> BuildDlgControls(const DlgTemplate& tmpl, QWidget* parent,
                                       const QPoint& offset) {
    const QSize base = DialogBaseUnits(parent->font());
    std::vector<QWidget*> controls;
    QWidget* previous_focusable = nullptr;
    for (const DlgItem& item : tmpl.items) {
        QWidget* control = MakeControl(item, parent);
        control->setObjectName(item.id ? QString::number(item.id) : QStringLiteral("static"));
        // The offset is added after scaling, so it stays in pixels whatever the font.
        control->setGeometry(
            DluToPixels(QRect(item.x, item.y, item.width, item.height), base).translated(offset));
        // Labels take no focus and are skipped, so the controls on either side of one are linked
        // directly.
        if (control->focusPolicy() & Qt::TabFocus) {
            if (previous_focusable)
                QWidget::setTabOrder(previous_focusable, control);
            previous_focusable = control;
        }
        controls.push_back(control);
    }
    // The parent owns the widgets; the pointers are valid only while they live.
    return controls;
}
