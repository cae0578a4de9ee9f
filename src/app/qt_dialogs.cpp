// The Qt implementation of the dialog interface.

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>

#include "app/aboutdlg.h"
#include "app/dialogs.h"

namespace {

// A run shows the wait cursor; a message box that it raises must show the ordinary pointer.
class ArrowCursor {
public:
    ArrowCursor() : active_(QApplication::overrideCursor() != nullptr) {
        if (active_)
            QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    ~ArrowCursor() {
        if (active_)
            QApplication::restoreOverrideCursor();
    }
    ArrowCursor(const ArrowCursor&) = delete;
    ArrowCursor& operator=(const ArrowCursor&) = delete;

private:
    bool active_;
};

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

QStringList Native(const QStringList& paths) {
    QStringList result;
    for (const QString& path : paths)
        result << QDir::toNativeSeparators(path);
    return result;
}

class CQtDialogs : public CDialogs {
public:
    void Message(QWidget* parent, const QString& text, Icon icon) override {
        ArrowCursor arrow;
        QMessageBox box(ToQt(icon), QStringLiteral("Dravel"), text, QMessageBox::Ok, parent);
        box.exec();
    }

    Answer Question(QWidget* parent, const QString& text, Icon icon, bool with_cancel) override {
        ArrowCursor arrow;
        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
        if (with_cancel)
            buttons |= QMessageBox::Cancel;
        QMessageBox box(ToQt(icon), QStringLiteral("Dravel"), text, buttons, parent);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(with_cancel ? QMessageBox::Cancel : QMessageBox::No);
        const int result = box.exec();
        if (result == QMessageBox::Yes)
            return Answer::Yes;
        if (result == QMessageBox::Cancel)
            return Answer::Cancel;
        return with_cancel && result != QMessageBox::No ? Answer::Cancel : Answer::No;
    }

    QStringList OpenFiles(QWidget* parent, bool multiple) override {
        ArrowCursor arrow;
        QFileDialog dialog(parent, QStringLiteral("Open"));
        dialog.setObjectName(QStringLiteral("open_dialog"));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        dialog.setNameFilter(QStringLiteral("All Files (*)"));
        if (dialog.exec() != QDialog::Accepted)
            return {};
        return Native(dialog.selectedFiles());
    }

    QString SaveFile(QWidget* parent, const QString& suggested) override {
        ArrowCursor arrow;
        QFileDialog dialog(parent, QStringLiteral("Save As"));
        dialog.setObjectName(QStringLiteral("save_dialog"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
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
        for (const MenuItem& item : items)
            menu.addAction(item.text)->setData(item.command);
        if (parent)
            parent->activateWindow();
        QAction* chosen = menu.exec(global_pos);
        return chosen ? chosen->data().toInt() : 0;
    }

    void About(QWidget* parent) override {
        CAboutDlg dialog(parent);
        dialog.exec();
    }

    void BrowseFolder(FolderDone done) override { ShowFolderPicker(std::move(done)); }

    void CloseFolderPicker() override { CloseFolderPickers(); }
};

}  // namespace

CDialogs* qt_dialogs() {
    static CQtDialogs instance;
    return &instance;
}
