// The folder picker: the shortened status line, and the real picker shown offscreen without
// blocking, driven through its tree and buttons.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <filesystem>

#include "panes/folderdialog.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/narrow_text.h"

namespace {

QString Status(QDialog* window) {
    return window->findChild<QLabel*>(QStringLiteral("status"))->text();
}

QPushButton* Button(QDialog* window, QDialogButtonBox::StandardButton which) {
    return window->findChild<QDialogButtonBox*>()->button(which);
}

QTreeView* Tree(QDialog* window) {
    return window->findChild<QTreeView*>(QStringLiteral("tree"));
}

/// Clicks a folder in the picker's tree, as the user does to choose it.
void Highlight(QDialog* window, const std::string& path) {
    QTreeView* tree = Tree(window);
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    const QModelIndex item = model->index(QString::fromLocal8Bit(path.c_str()));
    QVERIFY(item.isValid());
    for (QModelIndex up = item.parent(); up.isValid(); up = up.parent())
        tree->expand(up);
    tree->scrollTo(item);
    const QRect place = tree->visualRect(item);
    QVERIFY(place.isValid());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, place.center());
    QCOMPARE(tree->currentIndex(), item);
}

QString Native(const std::string& path) {
    return QDir::toNativeSeparators(QString::fromLocal8Bit(path.c_str()));
}

}  // namespace

class FolderDialogTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { CloseFolderPickers(); }
    void shortensAfter35Bytes_data();
    void shortensAfter35Bytes();
    void showsTitleAndStatusWithoutModality();
    void okGivesTheHighlightedFolder();
    void cancelGivesTwo();
    void browseWaitsForTheAnswer();
    void ownerMayDropThePickerWhenItCloses();
    void editorPickerOpensWithoutBlocking();
    void closingTheEditorCancelsOpenPickers();
    void aStrayEnterReturnsNoFolder();
    void theStartFolderIsShownButNotChosen();
    void theStartFolderComesIntoViewOnceItsFoldersAreRead();
    void aPickerStaysAboveItsWindowAndNamesItsField();
    void aSecondRequestForAFieldRaisesItsPicker();
#ifdef _WIN32
    void drivesAreTheTopAndADriveRootCanBeChosen();
    void aNetworkStartFolderIsNotLookedUp();
#endif
};

void FolderDialogTest::shortensAfter35Bytes_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("shown");
    const QByteArray five = "abcde";
    const QByteArray thirty_five = five.repeated(7);
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("35 bytes stay whole") << thirty_five << thirty_five;
    QTest::newRow("36 bytes") << thirty_five + "f" << thirty_five + "...";
    QTest::newRow("long") << thirty_five.repeated(3) << thirty_five + "...";
    const QByteArray thirty_four = thirty_five.left(34);
    if (NarrowTextIsUtf8()) {
        // "\xc3\xa9" is one character in two bytes; it straddles byte 35 and must not be cut.
        QTest::newRow("no half character") << thirty_four + "\xc3\xa9xyz" << thirty_four + "...";
    } else {
        // A Windows code page such as 1252: one byte a character, the 35th byte stays.
        QTest::newRow("a byte of the code page")
            << thirty_four + "\xe9xyz" << thirty_four + "\xe9...";
    }
    QTest::newRow("character ends at 35")
        << thirty_four.left(33) + "\xc3\xa9xyz" << thirty_four.left(33) + "\xc3\xa9...";
}

void FolderDialogTest::shortensAfter35Bytes() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, shown);
    QCOMPARE(QByteArray::fromStdString(CFolderDialog::ShortenForStatus(text.toStdString())), shown);
}

void FolderDialogTest::showsTitleAndStatusWithoutModality() {
    testing_support::TempDir temp;
    // A name long enough that the path exceeds the status line wherever the temp folder is.
    const std::string inner = temp / "inner-folder-with-a-name-of-forty-characters";
    std::filesystem::create_directory(inner);
    QWidget other;  // another window of the application stays usable
    other.show();

    CFolderDialog picker;
    QCOMPARE(picker.Flags(), CFolderDialog::kStatusTextFlag);
    int result = 0;
    picker.Start([&](int r) { result = r; });
    QDialog* window = picker.Window();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->windowModality(), Qt::NonModal);
    QVERIFY(!window->parentWidget());
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(other.isEnabled());
    QCOMPARE(window->findChild<QLabel*>(QStringLiteral("title"))->text(),
             QStringLiteral("Current Selection"));
    // No initial folder: nothing highlighted, an empty status line and no OK.
    QCOMPARE(Status(window), QString());
    QVERIFY(!Button(window, QDialogButtonBox::Ok)->isEnabled());

    Highlight(window, inner);
    QCOMPARE(Status(window),
             QString::fromLocal8Bit(CFolderDialog::ShortenForStatus(inner).c_str()));
    QVERIFY(inner.size() > 35);
    QVERIFY(Status(window).endsWith(QStringLiteral("...")));
    QVERIFY(Button(window, QDialogButtonBox::Ok)->isEnabled());
    QCOMPARE(result, 0);  // still open
    picker.Close();
    QCOMPARE(result, int(CFolderDialog::kCancel));
    QVERIFY(!picker.IsOpen());
}

void FolderDialogTest::okGivesTheHighlightedFolder() {
    testing_support::TempDir temp;
    const std::string inner = temp / "Inner Folder";
    std::filesystem::create_directory(inner);

    CFolderDialog picker(temp.path().c_str());
    int result = 0;
    picker.Start([&](int r) { result = r; });
    QDialog* window = picker.Window();
    // The initial folder is highlighted and shown at once.
    QCOMPARE(Status(window),
             QString::fromLocal8Bit(CFolderDialog::ShortenForStatus(temp.path()).c_str()));
    Highlight(window, inner);
    QTest::mouseClick(Button(window, QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(result, int(CFolderDialog::kOk));
    QCOMPARE(picker.SelectedFolder(),
             QDir::toNativeSeparators(QString::fromLocal8Bit(inner.c_str()))
                 .toLocal8Bit()
                 .toStdString());
}

void FolderDialogTest::cancelGivesTwo() {
    testing_support::TempDir temp;
    CFolderDialog picker(temp.path().c_str());
    int result = 0;
    picker.Start([&](int r) { result = r; });
    QTest::mouseClick(Button(picker.Window(), QDialogButtonBox::Cancel), Qt::LeftButton);
    QCOMPARE(result, int(CFolderDialog::kCancel));
}

void FolderDialogTest::browseWaitsForTheAnswer() {
    testing_support::TempDir temp;
    CFolderDialog picker(temp.path().c_str());
    QTimer::singleShot(0, [&] {
        QVERIFY(!QApplication::activeModalWidget());
        QTest::mouseClick(Button(picker.Window(), QDialogButtonBox::Ok), Qt::LeftButton);
    });
    QCOMPARE(picker.Browse(), int(CFolderDialog::kOk));
    QCOMPARE(picker.SelectedFolder(), temp.path());

    QTimer::singleShot(0, [&] { picker.Close(); });
    QCOMPARE(picker.Browse(), int(CFolderDialog::kCancel));
}

void FolderDialogTest::ownerMayDropThePickerWhenItCloses() {
    testing_support::TempDir temp;
    auto* picker = new CFolderDialog(temp.path().c_str());
    std::string chosen;
    picker->Start([&](int r) {
        QCOMPARE(r, int(CFolderDialog::kOk));
        chosen = picker->SelectedFolder();
        delete picker;
    });
    QTest::mouseClick(Button(picker->Window(), QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(chosen, temp.path());
    // The window goes once control is back in the event loop; nothing may call into the
    // deleted picker on the way.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty() ||
                std::none_of(QApplication::topLevelWidgets().begin(),
                             QApplication::topLevelWidgets().end(),
                             [](QWidget* w) { return qobject_cast<QDialog*>(w) != nullptr; }));
}

namespace {

QDialog* OpenPicker() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->isVisible() && dialog->findChild<QLabel*>(QStringLiteral("title")))
            return dialog;
    }
    return nullptr;
}

// A closed picker's window is deleted later, and until then its model watches the folders it
// read. Declared after a TempDir, this lets closed pickers go before the folder is removed.
struct ClosedPickersGoFirst {
    ClosedPickersGoFirst() = default;
    ClosedPickersGoFirst(const ClosedPickersGoFirst&) = delete;
    ClosedPickersGoFirst& operator=(const ClosedPickersGoFirst&) = delete;
    ~ClosedPickersGoFirst() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

}  // namespace

void FolderDialogTest::editorPickerOpensWithoutBlocking() {
    testing_support::TempDir temp;
    const std::string inner = temp / "Picked";
    std::filesystem::create_directory(inner);
    int calls = 0;
    bool ok = false;
    QString folder;
    CDialogs::FolderRequest request;
    request.start = Native(temp.path());
    ShowFolderPicker(request, [&](bool answer, const QString& path) {
        ++calls;
        ok = answer;
        folder = path;
    });
    QDialog* window = OpenPicker();  // returned at once, the picker still open
    QVERIFY(window);
    QVERIFY(!QApplication::activeModalWidget());
    Highlight(window, inner);
    QTest::mouseClick(Button(window, QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(calls, 1);
    QVERIFY(ok);
    QCOMPARE(folder, QString::fromLocal8Bit(inner.c_str()));
    QTRY_VERIFY(!OpenPicker());
}

void FolderDialogTest::closingTheEditorCancelsOpenPickers() {
    std::vector<bool> answers;
    int fields[2];
    for (int& field : fields) {
        CDialogs::FolderRequest request;
        request.key = &field;
        ShowFolderPicker(request, [&](bool ok, const QString&) { answers.push_back(ok); });
    }
    QVERIFY(OpenPicker());
    CloseFolderPickers();
    QCOMPARE(answers, (std::vector<bool>{false, false}));
    QTRY_VERIFY(!OpenPicker());
}

void FolderDialogTest::aStrayEnterReturnsNoFolder() {
    // Opened with nothing to show, the tree makes its first row ("/") current as soon as it has
    // the focus; Enter must not hand that row back as the user's choice.
    std::vector<bool> answers;
    ShowFolderPicker({}, [&](bool ok, const QString&) { answers.push_back(ok); });
    QDialog* window = OpenPicker();
    QVERIFY(window);
    QTreeView* tree = Tree(window);
    QTRY_VERIFY(tree->model()->rowCount(tree->rootIndex()) > 0);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    tree->clearFocus();
    tree->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(tree->currentIndex().isValid());
    QVERIFY(!Button(window, QDialogButtonBox::Ok)->isEnabled());
    QTest::keyClick(tree, Qt::Key_Return);
    QTest::keyClick(window, Qt::Key_Return);
    QVERIFY(answers.empty());
    QVERIFY(window->isVisible());
    CloseFolderPickers();
    QCOMPARE(answers, std::vector<bool>{false});
}

void FolderDialogTest::theStartFolderIsShownButNotChosen() {
    testing_support::TempDir temp;
    const std::string inner = temp / "next";
    std::filesystem::create_directory(inner);
    std::vector<QString> chosen;
    CDialogs::FolderRequest request;
    request.start = Native(temp.path());
    ShowFolderPicker(request, [&](bool ok, const QString& folder) {
        if (ok)
            chosen.push_back(folder);
    });
    QDialog* window = OpenPicker();
    QVERIFY(window);
    QTreeView* tree = Tree(window);
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    QCOMPARE(QDir::toNativeSeparators(model->filePath(tree->currentIndex())), request.start);
    QCOMPARE(Status(window),
             QString::fromLocal8Bit(CFolderDialog::ShortenForStatus(temp.path()).c_str()));
    QVERIFY(!Button(window, QDialogButtonBox::Ok)->isEnabled());
    QTest::keyClick(window, Qt::Key_Return);
    QVERIFY(chosen.empty());
    // The user's own click is a choice, the start folder too when clicked.
    Highlight(window, inner);
    QVERIFY(Button(window, QDialogButtonBox::Ok)->isEnabled());
    Highlight(window, temp.path());
    QTest::mouseClick(Button(window, QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(chosen, std::vector<QString>{Native(temp.path())});
}

void FolderDialogTest::theStartFolderComesIntoViewOnceItsFoldersAreRead() {
    // Deep, below many siblings: only once the model has read the folders above it does the
    // start folder have a row to scroll to.
    testing_support::TempDir temp;
    const ClosedPickersGoFirst closed_pickers_go_first;
    for (int i = 0; i < 60; ++i)
        std::filesystem::create_directory(temp / ("sibling" + std::to_string(100 + i)));
    const std::string deep = temp / "sibling159/a/b";
    std::filesystem::create_directories(deep);
    CDialogs::FolderRequest request;
    request.start = Native(deep);
    ShowFolderPicker(request, [](bool, const QString&) {});
    QDialog* window = OpenPicker();
    QVERIFY(window);
    QTreeView* tree = Tree(window);
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    QCOMPARE(QDir::toNativeSeparators(model->filePath(tree->currentIndex())), request.start);
    // Once every sibling stands in the tree (they come after the picker has scrolled), the
    // start folder is in view, not pushed down by the rows read above it.
    const QModelIndex siblings = model->index(Native(temp.path()));
    QTRY_COMPARE(model->rowCount(siblings), 60);
    QTRY_VERIFY(tree->visualRect(tree->currentIndex()).isValid() &&
                tree->viewport()->rect().contains(tree->visualRect(tree->currentIndex())));
    // The field's own folder is a value the picker may hand back as it is.
    CloseFolderPickers();
    request.start_is_value = true;
    std::vector<QString> chosen;
    ShowFolderPicker(request, [&](bool ok, const QString& folder) {
        if (ok)
            chosen.push_back(folder);
    });
    window = OpenPicker();
    QVERIFY(Button(window, QDialogButtonBox::Ok)->isEnabled());
    QTest::mouseClick(Button(window, QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(chosen, std::vector<QString>{Native(deep)});
}

void FolderDialogTest::aPickerStaysAboveItsWindowAndNamesItsField() {
    QWidget main;
    main.show();
    CDialogs::FolderRequest request;
    request.parent = &main;
    request.field = QStringLiteral("Destination folder");
    bool answered = false;
    ShowFolderPicker(request, [&](bool, const QString&) { answered = true; });
    QDialog* window = OpenPicker();
    QVERIFY(window);
    QCOMPARE(window->parentWidget(), &main);
    QVERIFY(window->isWindow());
    QCOMPARE(window->windowModality(), Qt::NonModal);
    QVERIFY(main.isEnabled());
    QVERIFY(window->windowTitle().contains(request.field));
    QCOMPARE(window->findChild<QLabel*>(QStringLiteral("title"))->text(),
             QStringLiteral("Current Selection"));
    CloseFolderPickers();
    QVERIFY(answered);
}

void FolderDialogTest::aSecondRequestForAFieldRaisesItsPicker() {
    int field = 0;
    int other = 0;
    CDialogs::FolderRequest request;
    request.key = &field;
    int first = 0;
    int second = 0;
    ShowFolderPicker(request, [&](bool, const QString&) { ++first; });
    QDialog* window = OpenPicker();
    ShowFolderPicker(request, [&](bool, const QString&) { ++second; });
    int open = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        open += widget->isVisible() && qobject_cast<QDialog*>(widget) ? 1 : 0;
    QCOMPARE(open, 1);
    QCOMPARE(OpenPicker(), window);
    // Another field has a picker of its own.
    request.key = &other;
    ShowFolderPicker(request, [](bool, const QString&) {});
    open = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        open += widget->isVisible() && qobject_cast<QDialog*>(widget) ? 1 : 0;
    QCOMPARE(open, 2);
    CloseFolderPickers();
    QCOMPARE(first, 1);
    QCOMPARE(second, 0);
}

#ifdef _WIN32
void FolderDialogTest::drivesAreTheTopAndADriveRootCanBeChosen() {
    CFolderDialog picker;
    int result = 0;
    picker.Start([&](int r) { result = r; });
    QDialog* window = picker.Window();
    QTreeView* tree = Tree(window);
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    // The model reads the drives in a thread of its own.
    QTRY_VERIFY(model->rowCount(tree->rootIndex()) > 0);
    QStringList tops;
    for (int row = 0; row < model->rowCount(tree->rootIndex()); ++row)
        tops << model->filePath(model->index(row, 0, tree->rootIndex()));
    QVERIFY2(tops.contains(QStringLiteral("C:/")), qPrintable(tops.join(QLatin1Char(' '))));
    Highlight(window, "C:\\");
    QCOMPARE(Status(window), QStringLiteral("C:\\"));
    QTest::mouseClick(Button(window, QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(result, int(CFolderDialog::kOk));
    QCOMPARE(picker.SelectedFolder(), std::string("C:\\"));
}

// The picker opens at the drives, nothing chosen: a network path is never looked up.
void FolderDialogTest::aNetworkStartFolderIsNotLookedUp() {
    CFolderDialog picker;
    picker.ShowFolder("\\\\dravel-nowhere.invalid\\share");
    picker.Start([](int) {});
    QDialog* window = picker.Window();
    QVERIFY(!Tree(window)->currentIndex().isValid());
    QVERIFY(!Button(window, QDialogButtonBox::Ok)->isEnabled());
}
#endif

QTEST_MAIN(FolderDialogTest)
#include "folderdialog_test.moc"
