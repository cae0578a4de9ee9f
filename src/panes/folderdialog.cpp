#include "panes/folderdialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "ui/narrow_text.h"

// The picker's folder tree. It tells whether the current folder changed because the user
// clicked or typed: a tree that gets the focus makes its first row current by itself, and that
// row ("/") must never be taken for the user's choice.
class CFolderTree : public QTreeView {
public:
    using QTreeView::QTreeView;
    bool InUserInput() const { return user_input_ > 0; }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        const Scope scope(user_input_);
        QTreeView::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        const Scope scope(user_input_);
        QTreeView::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        const Scope scope(user_input_);
        QTreeView::keyPressEvent(event);
    }

private:
    class Scope {
    public:
        explicit Scope(int& depth) : depth_(depth) { ++depth_; }
        ~Scope() { --depth_; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        int& depth_;
    };
    int user_input_ = 0;
};

namespace {

bool IsUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

const char* const kPickerTitle = "Browse for Folder";

}  // namespace

CFolderDialog::CFolderDialog(const char* initial, std::uint32_t flags, QWidget* parent)
    : initial_folder(initial ? initial : ""), flags_(flags | kStatusTextFlag), parent_(parent) {}

CFolderDialog::~CFolderDialog() {
    ReleaseWindow();
}

void CFolderDialog::ReleaseWindow() {
    if (!picker_window)
        return;
    // Nothing of the window may call back into this object from now on. The owner may let go
    // of the picker from inside the handler of the picker's own closing, so the window itself
    // is deleted later, once that handler has returned.
    QObject::disconnect(tree_->selectionModel(), nullptr, picker_window.data(), nullptr);
    QObject::disconnect(picker_window.data(), nullptr, picker_window.data(), nullptr);
    picker_window->hide();
    picker_window->deleteLater();
    picker_window = nullptr;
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

void CFolderDialog::Raise() {
    if (!IsOpen())
        return;
    picker_window->raise();
    picker_window->activateWindow();
}

bool CFolderDialog::IsOpen() const {
    return picker_window && picker_window->isVisible();
}

QDialog* CFolderDialog::Window() const {
    return IsOpen() ? picker_window.data() : nullptr;
}

void CFolderDialog::BuildWindow() {
    ReleaseWindow();
    // A child of the window it serves, so it stays above it, but never modal to it.
    picker_window = new QDialog(parent_.data());
    QDialog* window = picker_window.data();
    window->setObjectName(QStringLiteral("folderPicker"));
    window->setWindowTitle(field_.isEmpty() ? QString::fromLatin1(kPickerTitle)
                                            : field_ + QStringLiteral(" - ") +
                                                  QString::fromLatin1(kPickerTitle));
    window->setWindowModality(Qt::NonModal);

    auto* title = new QLabel(QStringLiteral("Current Selection"), window);
    title->setObjectName(QStringLiteral("title"));
    status_ = new QLabel(window);
    status_->setObjectName(QStringLiteral("status"));

    model_ = new QFileSystemModel(window);
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model_->setRootPath(QString());
    tree_ = new CFolderTree(window);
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

void CFolderDialog::ShowAt(const std::string& folder) {
#ifdef _WIN32
    // A network path (\\server\share) is not looked up: a server that does not answer would
    // hold the picker for the network's time-out. The picker then opens at the drives.
    if (folder.size() >= 2 && (folder[0] == '\\' || folder[0] == '/') &&
        (folder[1] == '\\' || folder[1] == '/'))
        return;
#endif
    const QModelIndex item = model_->index(FromNarrow(folder));
    if (!item.isValid())
        return;
    tree_->setCurrentIndex(item);
    tree_->scrollTo(item);
    // The model reads the folders on a thread of its own and adds their rows, sorted later,
    // after the picker is shown: the rows of the siblings read above this one push it down
    // out of view. Each folder read, each batch of rows and each sort puts it in view again,
    // until the user moves in the tree.
    const QPersistentModelIndex wanted(item);
    QDialog* window = picker_window.data();
    auto keep_in_view = [this, wanted] {
        if (!wanted.isValid() || tree_->currentIndex() != QModelIndex(wanted) || chosen_by_user_)
            return;
        tree_->scrollTo(wanted, QAbstractItemView::PositionAtCenter);
    };
    // Queued: the view has placed the new rows by then.
    QObject::connect(model_, &QFileSystemModel::directoryLoaded, window, keep_in_view,
                     Qt::QueuedConnection);
    QObject::connect(model_, &QAbstractItemModel::rowsInserted, window, keep_in_view,
                     Qt::QueuedConnection);
    QObject::connect(model_, &QAbstractItemModel::layoutChanged, window, keep_in_view,
                     Qt::QueuedConnection);
}

void CFolderDialog::OnBrowseInitialized() {
    chosen_ = false;
    chosen_by_user_ = false;
    if (!initial_folder.empty()) {
        ShowAt(initial_folder);
        // The initial folder is what the caller holds already: OK may hand it back.
        chosen_ = true;
        OnBrowseSelChanged(tree_->currentIndex());
    } else if (!shown_folder_.empty()) {
        ShowAt(shown_folder_);
    }
    SetStatusText(ShortenForStatus(initial_folder.empty() ? folder_path : initial_folder));
}

void CFolderDialog::OnBrowseSelChanged(const QModelIndex& item) {
    if (tree_->InUserInput()) {
        chosen_ = true;
        chosen_by_user_ = true;
    }
    folder_path =
        item.isValid() ? ToNarrow(QDir::toNativeSeparators(model_->filePath(item))) : std::string();
    SetStatusText(ShortenForStatus(folder_path));
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(chosen_ && IsFileSystemFolder(item));
}

bool CFolderDialog::IsFileSystemFolder(const QModelIndex& item) const {
    return item.isValid() && model_->isDir(item) && QFileInfo(model_->filePath(item)).isDir();
}

void CFolderDialog::SetStatusText(const std::string& text) {
    status_->setText(FromNarrow(text));
}

void CFolderDialog::Finish(int qt_result) {
    const QModelIndex current = tree_->currentIndex();
    if (qt_result == QDialog::Accepted && chosen_ && IsFileSystemFolder(current)) {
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

namespace {

struct OpenPicker {
    CFolderDialog* picker;
    const void* key;
};

std::vector<OpenPicker>& OpenPickers() {
    static std::vector<OpenPicker> pickers;
    return pickers;
}

}  // namespace

void ShowFolderPicker(const CDialogs::FolderRequest& request, CDialogs::FolderDone done) {
    auto& open = OpenPickers();
    if (request.key != nullptr) {
        for (const OpenPicker& entry : open) {
            if (entry.key == request.key) {
                entry.picker->Raise();
                return;
            }
        }
    }
    const std::string start = ToNarrow(request.start);
    auto* picker =
        new CFolderDialog(request.start_is_value ? start.c_str() : nullptr, 0, request.parent);
    if (!request.start_is_value)
        picker->ShowFolder(start);
    picker->SetField(request.field);
    open.push_back({picker, request.key});
    picker->Start([picker, done = std::move(done)](int result) {
        auto& pickers = OpenPickers();
        pickers.erase(std::remove_if(pickers.begin(), pickers.end(),
                                     [picker](const OpenPicker& e) { return e.picker == picker; }),
                      pickers.end());
        const bool ok = result == CFolderDialog::kOk;
        const QString folder = ok ? FromNarrow(picker->SelectedFolder()) : QString();
        delete picker;
        done(ok, folder);
    });
}

void CloseFolderPickers() {
    const std::vector<OpenPicker> open = OpenPickers();
    for (const OpenPicker& entry : open)
        entry.picker->Close();
}
