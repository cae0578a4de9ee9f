// The Qt implementation of the dialog interface.

#include "app/qt_dialogs.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QUrl>

#include "app/aboutdlg.h"
#include "app/manual.h"
#include "panes/folderdialog.h"

namespace {

// A run shows the wait cursor; a message box that it raises must show the ordinary pointer.
class ArrowCursor {
public:
    // Looks at the override cursor once, at construction. Outside a run there is none, and the
    // object then does nothing at either end.
    ArrowCursor() : active_(QApplication::overrideCursor() != nullptr) {
        if (active_)
            QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    // Takes off only the cursor this object pushed. Qt keeps override cursors on a stack, so the
    // wait cursor beneath shows again; an unpaired restore would remove that one instead.
    ~ArrowCursor() {
        if (active_)
            QApplication::restoreOverrideCursor();
    }
    // A copy would restore a second time for one push and end the run's wait cursor too early.
    ArrowCursor(const ArrowCursor&) = delete;
    ArrowCursor& operator=(const ArrowCursor&) = delete;

private:
    bool active_;
};

// The switch has no default, so that a compiler can warn when an icon kind is added; None leaves
// it by the break and gets NoIcon below.
QMessageBox::Icon ToQt(CDialogs::Icon icon) {
    switch (icon) {
        case CDialogs::Icon::Information:
            return QMessageBox::Information;
        case CDialogs::Icon::Warning:
            return QMessageBox::Warning;
        case CDialogs::Icon::Stop:
            return QMessageBox::Critical;
        case CDialogs::Icon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// Qt's file dialogs return paths with forward slashes on every platform; callers of the interface
// get them as the system writes them, with backslashes on Windows.
QStringList Native(const QStringList& paths) {
    QStringList result;
    for (const QString& path : paths)
        result << QDir::toNativeSeparators(path);
    return result;
}

// The size of a window manager's title bar button, where the style tells less.
constexpr int kTitleButton = 32;

// A message box sizes itself to its text; a short text ("Done") leaves a window so narrow that
// the window manager cuts its caption to "...". A spacer across the box's grid widens it.
void WidenForCaption(QMessageBox& box) {
    // Relies on the message box laying itself out in a grid. With another layout the box keeps its
    // natural width, which harms nothing but the caption.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr)
        return;
    // The spacer goes into a new row below the last one and spans all columns, so it forces the
    // total width without stretching one column. Its height is 0, and the layout owns it from here
    // on.
    grid->addItem(
        new QSpacerItem(MessageBoxMinimumWidth(box), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
        grid->rowCount(), 0, 1, grid->columnCount());
}

// Each modal method builds its dialog on the stack, runs it with exec() and returns once the user
// has answered. Where an ArrowCursor is used it is declared before the dialog, so it is destroyed
// after it and the pointer stays ordinary until the dialog is gone.
class CQtDialogs : public CDialogs {
public:
    void Message(QWidget* parent, const QString& text, Icon icon) override {
        ArrowCursor arrow;
        QMessageBox box(ToQt(icon), QStringLiteral("Dravel"), text, QMessageBox::Ok, parent);
        WidenForCaption(box);
        box.exec();
    }

    void MessageWithDetail(QWidget* parent, const QString& text, const QString& detail,
                           Icon icon) override {
        ArrowCursor arrow;
        QMessageBox box(ToQt(icon), QStringLiteral("Dravel"), text, QMessageBox::Ok, parent);
        // The detail is set before the widening, so that the spacer is placed in the grid as it
        // stands with the second text.
        box.setInformativeText(detail);
        WidenForCaption(box);
        box.exec();
    }

    Answer Question(QWidget* parent, const QString& text, Icon icon, bool with_cancel,
                    Answer default_answer = Answer::Yes) override {
        ArrowCursor arrow;
        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
        if (with_cancel)
            buttons |= QMessageBox::Cancel;
        QMessageBox box(ToQt(icon), QStringLiteral("Dravel"), text, buttons, parent);
        WidenForCaption(box);
        box.setDefaultButton(default_answer == Answer::No ? QMessageBox::No : QMessageBox::Yes);
        // Escape and the window's close button give the most cautious answer on offer: Cancel if
        // there is such a button, otherwise No.
        box.setEscapeButton(with_cancel ? QMessageBox::Cancel : QMessageBox::No);
        const int result = box.exec();
        if (result == QMessageBox::Yes)
            return Answer::Yes;
        if (result == QMessageBox::Cancel)
            return Answer::Cancel;
        // An explicit No stays No. A result that is none of the three buttons counts as Cancel
        // where the caller offered it, and as No where it did not, so a caller never gets an
        // answer it did not ask for.
        return with_cancel && result != QMessageBox::No ? Answer::Cancel : Answer::No;
    }

    InUseAnswer InUse(QWidget* parent, const QString& text) override {
        ArrowCursor arrow;
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Dravel"), text, QMessageBox::NoButton,
                        parent);
        box.setObjectName(QStringLiteral("in_use_box"));
        // Retry and Continue share the accept role, so the role cannot tell them apart; the button
        // pointers are kept for the comparison after exec(). The box owns the buttons.
        QPushButton* retry = box.addButton(QStringLiteral("&Retry"), QMessageBox::AcceptRole);
        QPushButton* go_on = box.addButton(QStringLiteral("&Continue"), QMessageBox::AcceptRole);
        QPushButton* stop = box.addButton(QStringLiteral("&Stop"), QMessageBox::RejectRole);
        retry->setObjectName(QStringLiteral("retry"));
        go_on->setObjectName(QStringLiteral("continue"));
        stop->setObjectName(QStringLiteral("stop"));
        box.setDefaultButton(retry);
        box.setEscapeButton(stop);
        WidenForCaption(box);
        box.exec();
        if (box.clickedButton() == retry)
            return InUseAnswer::Retry;
        if (box.clickedButton() == go_on)
            return InUseAnswer::Continue;
        // Stop is also the answer when the box is closed or escaped, so a destination in use is
        // never retried or passed over without a click or key that says so.
        return InUseAnswer::Stop;
    }

    QStringList OpenFiles(QWidget* parent, bool multiple) override {
        ArrowCursor arrow;
        QFileDialog dialog(parent, QStringLiteral("Open"));
        dialog.setObjectName(QStringLiteral("open_dialog"));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        dialog.setNameFilter(QStringLiteral("All Files (*)"));
        // A cancelled dialog gives an empty list, which is how the caller recognises it.
        if (dialog.exec() != QDialog::Accepted)
            return {};
        return Native(dialog.selectedFiles());
    }

    QString SaveFile(QWidget* parent, const QString& suggested) override {
        ArrowCursor arrow;
        QFileDialog dialog(parent, QStringLiteral("Save As"));
        dialog.setObjectName(QStringLiteral("save_dialog"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // AnyFile admits a name that does not exist yet; the existing-file modes of OpenFiles
        // would refuse it.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter(QStringLiteral("All Files (*)"));
        if (!suggested.isEmpty())
            dialog.selectFile(suggested);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        return QDir::toNativeSeparators(dialog.selectedFiles().first());
    }

    int AddTaskMenu(QWidget* parent, const QPoint& global_pos,
                    const QList<MenuItem>& items) override {
        QMenu menu(parent);
        menu.setObjectName(QStringLiteral("add_task_menu"));
        // The command number travels as the action's data, so the choice does not depend on the
        // text or the position of an item.
        for (const MenuItem& item : items)
            menu.addAction(item.text)->setData(item.command);
        if (parent)
            parent->activateWindow();
        QAction* chosen = menu.exec(global_pos);
        // 0 means that the menu was dismissed, so no item may use 0 as its command. The action
        // belongs to the menu, so its number is read before the menu goes out of scope.
        return chosen ? chosen->data().toInt() : 0;
    }

    void About(QWidget* parent) override {
        CAboutDlg dialog(*this, parent);
        dialog.exec();
    }

    void ShowManual(QWidget* parent) override { ShowManualWindow(parent); }

    // The choice comes back through the callback, not as a return value; the callback is moved on
    // to the picker, which may need it after this call.
    void BrowseFolder(const FolderRequest& request, FolderDone done) override {
        ShowFolderPicker(request, std::move(done));
    }

    void CloseFolderPicker() override { CloseFolderPickers(); }

    bool OpenFolder(const QString& folder) override {
        // fromLocalFile escapes characters that mean something in a URL, such as # or %, so
        // folders with such names open too. The result tells only whether the request was passed
        // on.
        return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    }
};

}  // namespace

int MessageBoxMinimumWidth(const QMessageBox& box) {
    // The caption in the title bar's font (the application's, where the style cannot tell),
    // the icon before it and the window manager's buttons after it (close, maximise and
    // minimise at about a title bar's height each).
    const QFont font = QApplication::font("QMdiSubWindowTitleBar");
    const int caption = QFontMetrics(font).horizontalAdvance(box.windowTitle());
    // Some styles report a very small title bar height or none, so 32 is the least that counts.
    const int bar =
        std::max(box.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &box), kTitleButton);
    // One bar for the icon, three for the buttons and 64 pixels to spare. With a caption of 50
    // pixels and a bar of 32 the width is 50 + 32 + 96 + 64 = 242.
    return caption + bar + 3 * bar + 2 * kTitleButton;
}

CDialogs* qt_dialogs() {
    // Made at the first call and kept until the program ends; callers must not delete it.
    static CQtDialogs instance;
    return &instance;
}
