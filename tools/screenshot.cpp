// Renders the editor's main window into a PNG file, offscreen:
//   dravel-screenshot TASK_FILE OUT.png [TASK_NAME]
//     the task file open, one task selected and its branch expanded;
//   dravel-screenshot --run OUT.png
//     the editor in the middle of a run of a small update made in a scratch folder: the log
//     pane with its warning and error lines, the progress in the status bar, a failed task and
//     a running one marked in the tree.
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

#include "app/dravel.h"
#include "app/mainfrm.h"
#include "app/qt_dialogs.h"
#include "editor/dravelview.h"
#include "ui/dialogs.h"

namespace {

#ifdef _WIN32
// The settings of Windows are in the registry of the Wine prefix, which keeps what earlier runs
// left (the window's place, recent files): the pictures start from settings of their own, as
// on Linux from an empty configuration folder. A volatile key stands in for HKEY_CURRENT_USER.
void OwnCurrentUser() {
    const char* const name = "Software\\Dravel screenshot";
    RegDeleteTreeA(HKEY_CURRENT_USER, name);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, name, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS ||
        RegOverridePredefKey(HKEY_CURRENT_USER, key) != ERROR_SUCCESS)
        std::fputs("dravel-screenshot: the settings are the prefix's own\n", stderr);
}
#endif

// The window as a user sees it, with the focus: active colours for the menus and the selection.
void Activate(QWidget* window) {
    window->activateWindow();
    QApplication::setActiveWindow(window);
    QApplication::processEvents();
}

QTreeWidgetItem* FindItem(QTreeWidgetItem* item, const QString& name) {
    if (item->text(0) == name)
        return item;
    for (int i = 0; i < item->childCount(); ++i)
        if (QTreeWidgetItem* found = FindItem(item->child(i), name))
            return found;
    return nullptr;
}

bool Save(QWidget* window, const QString& file) {
    if (window->grab().save(file))
        return true;
    std::fprintf(stderr, "dravel-screenshot: cannot write %s\n", qPrintable(file));
    return false;
}

int Shot(const QStringList& arguments) {
    // The status bar shows the working folder: a neutral one, not this checkout's.
    const QString file = QFileInfo(arguments[1]).absoluteFilePath();
    const QString picture = QFileInfo(arguments[2]).absoluteFilePath();
    QDir::setCurrent(QDir::tempPath());
    CDravelApp dravel(*qt_dialogs());
    if (!dravel.InitInstance({file}))
        return 1;
    CMainFrame* frame = dravel.MainFrame();
    QTreeWidget* tree = frame->View()->Tree();
    QTreeWidgetItem* top = tree->topLevelItem(0);
    if (top == nullptr)
        return 1;
    top->setExpanded(true);
    QTreeWidgetItem* chosen = top->childCount() > 0 ? top->child(0) : top;
    if (arguments.size() > 3)
        if (QTreeWidgetItem* named = FindItem(top, arguments[3]))
            chosen = named;
    for (QTreeWidgetItem* up = chosen; up != nullptr; up = up->parent())
        up->setExpanded(true);
    chosen->setExpanded(true);
    tree->setCurrentItem(chosen);
    tree->setFocus();
    QApplication::processEvents();
    Activate(frame);
    return Save(frame, picture) ? 0 : 1;
}

// The run's messages are not shown: the picture is taken before the end.
class NoDialogs : public CDialogs {
public:
    void Message(QWidget*, const QString&, Icon) override {}
    Answer Question(QWidget*, const QString&, Icon, bool, Answer = Answer::Yes) override {
        return Answer::Yes;
    }
    QStringList OpenFiles(QWidget*, bool) override { return {}; }
    QString SaveFile(QWidget*, const QString&) override { return {}; }
    int AddTaskMenu(QWidget*, const QPoint&, const QList<MenuItem>&) override { return 0; }
    void About(QWidget*) override {}
    void BrowseFolder(const FolderRequest&, FolderDone done) override { done(false, {}); }
    bool OpenFolder(const QString&) override { return true; }
};

bool Write(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A release to install into an older app/: a program, a read-only readme, a data tree, one
// file that the release lacks, and a service restart that takes a few seconds.
const char* const kUpdate = R"([main]
type = root
task_name = "release 2.4"
enabled = true
priority = 0
sub_task_count = 4

[main.0000]
type = copy_files
task_name = "install program"
enabled = true
priority = 0
target_folder = "app/bin"
file_count = 3
file0 = release/bin/dravel-demo
file1 = release/bin/readme.txt
file2 = release/bin/plugin.so

[main.0001]
type = copy_folder
task_name = "install data"
enabled = true
priority = 1
source_folder = "release/data"
target_folder = "app"

[main.0002]
type = batch_execute
task_name = "restart service"
enabled = true
priority = 2
params = "sleep 4"
working_folder = ""
file_count = 0

[main.0003]
type = notification
task_name = "ask"
enabled = true
priority = 3
text = "The update is in place. Start the new version?"
)";

// The same update in the names and commands of Windows.
QByteArray UpdateOfThisSystem() {
    QByteArray update(kUpdate);
#ifdef _WIN32
    update.replace("dravel-demo", "dravel-demo.exe")
        .replace("plugin.so", "plugin.dll")
        .replace("sleep 4", "ping -n 5 127.0.0.1 >nul");
#endif
    return update;
}

#ifdef _WIN32
const char* const kDemoProgram = "/release/bin/dravel-demo.exe";
#else
const char* const kDemoProgram = "/release/bin/dravel-demo";
#endif

int RunShot(const QString& out) {
    QTemporaryDir scratch;
    const QString root = scratch.path();
    bool made = Write(root + kDemoProgram, QByteArray(48 * 1024, 'x')) &&
                Write(root + "/release/bin/readme.txt", "the new readme\n") &&
                Write(root + "/app/bin/readme.txt", "the old readme\n");
    for (int i = 0; i < 3; ++i)
        made = made && Write(root + QStringLiteral("/release/data/maps/level%1.map").arg(i),
                             QByteArray(4096, 'm'));
    made = made && Write(root + "/update.ini", UpdateOfThisSystem());
    if (!made) {
        std::fputs("dravel-screenshot: cannot make the scratch folder\n", stderr);
        return 1;
    }
    QFile::setPermissions(root + "/app/bin/readme.txt", QFileDevice::ReadOwner);
#ifdef _WIN32
    qputenv("LOCALAPPDATA", QDir::toNativeSeparators(root + "/state").toLocal8Bit());
#else
    qputenv("XDG_STATE_HOME", (root + "/state").toLocal8Bit());
#endif
    const QString out_path = QFileInfo(out).absoluteFilePath();

    NoDialogs dialogs;
    CDravelApp dravel(dialogs);
    if (!dravel.InitInstance({"--workdir=" + root, "update.ini"}))
        return 1;
    CMainFrame* frame = dravel.MainFrame();
    CDravelView* view = frame->View();
    // Room for the whole log of the run so far below the form.
    frame->resize(frame->width(), frame->height() + 200);
    frame->resizeDocks({frame->LogDock()}, {frame->LogDock()->height() + 200}, Qt::Vertical);
    QTreeWidget* tree = view->Tree();
    tree->topLevelItem(0)->setExpanded(true);
    view->RunTasks();
    // Until the service restart runs and its line is in the log pane.
    QElapsedTimer waited;
    waited.start();
    QTreeWidgetItem* restart = FindItem(tree->topLevelItem(0), QStringLiteral("restart service"));
    while (waited.elapsed() < 3000) {
        QTest::qWait(50);
        const TaskMarkChange* mark = view->MarkOf(static_cast<CTaskItem*>(restart)->task);
        if (mark != nullptr && mark->mark == RunMark::running && waited.elapsed() > 1200)
            break;
    }
    tree->setCurrentItem(FindItem(tree->topLevelItem(0), QStringLiteral("install program")));
    QTest::qWait(100);
    Activate(frame);
    const bool saved = Save(frame, out_path);
    view->StopRun(false);
    const bool ended = QTest::qWaitFor([view] { return !view->IsRunning(); }, 10000);
    QFile::setPermissions(root + "/app/bin/readme.txt",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return saved && ended ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    OwnCurrentUser();
#endif
    QApplication application(argc, argv);
    QStringList arguments = QApplication::arguments();
    if (arguments.size() == 3 && arguments[1] == QStringLiteral("--run"))
        return RunShot(arguments[2]);
    if (arguments.size() < 3) {
        std::fputs(
            "usage: dravel-screenshot TASK_FILE OUT.png [TASK_NAME]\n"
            "       dravel-screenshot --run OUT.png\n",
            stderr);
        return 2;
    }
    return Shot(arguments);
}
