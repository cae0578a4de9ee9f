#include "panes/folderdialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "app/dialogs.h"
#include "panes/narrow_text.h"

namespace {

QString FromNarrow(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }

std::string ToNarrow(const QString& text) { return text.toLocal8Bit().toStdString(); }

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

CFolderDialog::CFolderDialog(const char* initial, std::uint32_t flags, QWidget* parent)
    : initial_folder(initial ? initial : ""), flags_(flags | kStatusTextFlag), parent_(parent) {}

CFolderDialog::~CFolderDialog() { ReleaseWindow(); }

void CFolderDialog::ReleaseWindow() {
    if (!picker_window)
        return;
    // Nothing of the window may call back into this object from now on. The owner may let go
    // of the picker from inside the handler of the picker's own closing, so the window itself
    // is deleted later, once that handler has returned.
    QObject::disconnect(tree_->selectionModel(), nullptr, picker_window.get(), nullptr);
    QObject::disconnect(picker_window.get(), nullptr, picker_window.get(), nullptr);
    picker_window->hide();
    picker_window.release()->deleteLater();
    model_ = nullptr;
    tree_ = nullptr;
    status_ = nullptr;
    buttons_ = nullptr;
}

std::string CFolderDialog::ShortenForStatus(const std::string& text) {
    if (text.size() <= kStatusMaxBytes)
        return text;
    std::size_t cut = kStatusMaxBytes;
    if (NarrowTextIsUtf8()) {
        while (cut > 0 && IsUtf8Continuation(text[cut]))
            --cut;
    }
    return text.substr(0, cut) + "...";
}

int CFolderDialog::Browse() {
    QEventLoop loop;
    bool finished = false;
    Start([&](int) {
        finished = true;
        loop.quit();
    });
    if (!finished)
        loop.exec();
    return result_;
}

void CFolderDialog::Start(std::function<void(int result)> done) {
    result_ = kOk;
    folder_path = initial_folder;
    done_ = std::move(done);
    BuildWindow();
    picker_window->show();
    OnBrowseInitialized();
}

void CFolderDialog::Close() {
    if (IsOpen())
        picker_window->reject();
}

bool CFolderDialog::IsOpen() const { return picker_window && picker_window->isVisible(); }

QDialog* CFolderDialog::Window() const { return IsOpen() ? picker_window.get() : nullptr; }

void CFolderDialog::BuildWindow() {
    ReleaseWindow();
    picker_window = std::make_unique<QDialog>(parent_.data());
    QDialog* window = picker_window.get();
    window->setWindowTitle(QStringLiteral("Browse for Folder"));
    window->setWindowModality(Qt::NonModal);

    auto* title = new QLabel(QStringLiteral("Current Selection"), window);
    title->setObjectName(QStringLiteral("title"));
    status_ = new QLabel(window);
    status_->setObjectName(QStringLiteral("status"));

    model_ = new QFileSystemModel(window);
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model_->setRootPath(QString());
    tree_ = new QTreeView(window);
    tree_->setObjectName(QStringLiteral("tree"));
    tree_->setModel(model_);
    tree_->setHeaderHidden(true);
    for (int column = 1; column < model_->columnCount(); ++column)
        tree_->hideColumn(column);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, window);
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(false);

    auto* layout = new QVBoxLayout(window);
    layout->addWidget(title);
    layout->addWidget(status_);
    layout->addWidget(tree_, 1);
    layout->addWidget(buttons_);
    window->resize(320, 400);

    QObject::connect(buttons_, &QDialogButtonBox::accepted, window, &QDialog::accept);
    QObject::connect(buttons_, &QDialogButtonBox::rejected, window, &QDialog::reject);
    QObject::connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, window,
                     [this](const QModelIndex& current) { OnBrowseSelChanged(current); });
    QObject::connect(window, &QDialog::finished, window, [this](int r) { Finish(r); });
}

void CFolderDialog::OnBrowseInitialized() {
    if (!initial_folder.empty()) {
        const QModelIndex item = model_->index(FromNarrow(initial_folder));
        if (item.isValid()) {
            tree_->setCurrentIndex(item);
            tree_->scrollTo(item);
        }
    }
    SetStatusText(ShortenForStatus(initial_folder));
}

void CFolderDialog::OnBrowseSelChanged(const QModelIndex& item) {
    folder_path = item.isValid() ? ToNarrow(QDir::toNativeSeparators(model_->filePath(item)))
                                 : std::string();
    SetStatusText(ShortenForStatus(folder_path));
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(IsFileSystemFolder(item));
}

bool CFolderDialog::IsFileSystemFolder(const QModelIndex& item) const {
    return item.isValid() && model_->isDir(item) && QFileInfo(model_->filePath(item)).isDir();
}

void CFolderDialog::SetStatusText(const std::string& text) { status_->setText(FromNarrow(text)); }

void CFolderDialog::Finish(int qt_result) {
    const QModelIndex current = tree_->currentIndex();
    if (qt_result == QDialog::Accepted && IsFileSystemFolder(current)) {
        folder_path = ToNarrow(QDir::toNativeSeparators(model_->filePath(current)));
        result_ = kOk;
    } else {
        result_ = kCancel;
    }
    // The handler may destroy this object; nothing of it is touched afterwards.
    auto done = std::move(done_);
    done_ = nullptr;
    if (done)
        done(result_);
}

// The pickers the editor's "..." buttons open: each lives until it closes, and closing the main
// window closes those still open.

namespace {

std::vector<CFolderDialog*>& OpenPickers() {
    static std::vector<CFolderDialog*> pickers;
    return pickers;
}

}  // namespace

void ShowFolderPicker(CDialogs::FolderDone done) {
    auto* picker = new CFolderDialog();
    OpenPickers().push_back(picker);
    picker->Start([picker, done = std::move(done)](int result) {
        auto& open = OpenPickers();
        open.erase(std::remove(open.begin(), open.end(), picker), open.end());
        const bool ok = result == CFolderDialog::kOk;
        const QString folder = ok ? FromNarrow(picker->SelectedFolder()) : QString();
        delete picker;
        done(ok, folder);
    });
}

void CloseFolderPickers() {
    const std::vector<CFolderDialog*> open = OpenPickers();
    for (CFolderDialog* picker : open)
        picker->Close();
}
