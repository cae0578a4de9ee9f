/*
 * Builds a fixed-size box from a table of control rows measured in dialog units. The widgets are
 * then looked up by object name to get what the table does not hold: the pixmap, the default
 * button and the click handler.
 */
#include "app/aboutdlg.h"

#include <QLabel>
#include <QPushButton>

#include "ui/dialog_template.h"
#include "ui/dialogs.h"
#include "ui/pictures.h"

namespace {

constexpr int kWidth = 235;
constexpr int kHeight = 55;

// The last column becomes the key for findChild() in the constructor, which uses the result
// unchecked: "icon" and "ok" must stay in step with the lookups.
const ControlSpec kControls[] = {
    {128, ControlKind::Label, "", 11, 17, 20, 20, "icon"},
    {-1, ControlKind::Label, "Dravel Version 1.0", 40, 10, 119, 8, "version"},
    {-1, ControlKind::Label, "Released under the MIT License", 40, 25, 135, 8, "licence"},
    {1, ControlKind::Button, "OK", 178, 7, 50, 16, "ok"},
};

}  // namespace

CAboutDlg::CAboutDlg(CDialogs& dialogs, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("about"));
    setWindowTitle(QStringLiteral("About Dravel"));
    setFont(DialogFont());
    // The units are computed from the font, so setFont() has to come first.
    const CDialogUnits units(font());
    for (const ControlSpec& entry : kControls)
        CreateControl(this, entry, units);
    auto* icon = findChild<QLabel*>(QStringLiteral("icon"));
    icon->setPixmap(AppIcon().pixmap(32, 32));
    icon->resize(32, 32);
    // The manual is a click away (and F1 from the main window).
    auto* manual = new QLabel(
        QStringLiteral("<a href=\"manual\">The manual</a> (F1 in the main window)"), this);
    manual->setObjectName(QStringLiteral("manualLink"));
    manual->setTextInteractionFlags(Qt::TextBrowserInteraction);
    manual->setGeometry(units.Rect(40, 38, 135, 10));
    // `dialogs` is captured by reference and must outlive this box.
    connect(manual, &QLabel::linkActivated, this,
            [this, &dialogs] { dialogs.ShowManual(parentWidget()); });
    auto* ok = findChild<QPushButton*>(QStringLiteral("ok"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    setFixedSize(units.X(kWidth), units.Y(kHeight));
}
