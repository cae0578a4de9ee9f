#include "support/qt/editor_fixture.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "tasks/task_file.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#endif

CTask* MakeTask(TaskKind kind, const std::string& name, std::uint32_t priority,
                std::initializer_list<CTask*> sub_tasks) {
    TaskPtr task = create_task(kind);
    task->set_name(name);
    task->priority = priority;
    for (CTask* sub : sub_tasks)
        task->add_sub_task(TaskPtr(sub));
    return task.release();
}

QString SaveTree(CTask* tree, const std::string& path) {
    TaskPtr root(tree);
    std::string error;
    const bool saved = save_task_file(*root, path, error);
    if (!saved)
        qFatal("cannot write the fixture %s: %s", path.c_str(), error.c_str());
    return QString::fromStdString(path);
}

#ifdef _WIN32
namespace {

// The settings of Windows are in the registry, which every test process of the prefix shares: each
// process gets a key of its own that stands in for HKEY_CURRENT_USER, so the settings' place
// (Software\Local AppWizard-Generated Applications\Dravel) is the program's own, below it.
class PrivateCurrentUser {
public:
    PrivateCurrentUser()
        : name_("Software\\Dravel tests\\" + std::to_string(GetCurrentProcessId())) {
        RegDeleteTreeA(HKEY_CURRENT_USER, name_.c_str());
        if (RegCreateKeyExA(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key_, nullptr) != ERROR_SUCCESS ||
            RegOverridePredefKey(HKEY_CURRENT_USER, key_) != ERROR_SUCCESS)
            qFatal("cannot give the test a registry key of its own");
    }
    ~PrivateCurrentUser() {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(key_);
        RegDeleteTreeA(HKEY_CURRENT_USER, name_.c_str());
    }
    PrivateCurrentUser(const PrivateCurrentUser&) = delete;
    PrivateCurrentUser& operator=(const PrivateCurrentUser&) = delete;

private:
    std::string name_;
    HKEY key_ = nullptr;
};

}  // namespace
#endif

void IsolateSettings() {
#ifdef _WIN32
    static PrivateCurrentUser current_user;
#endif
    static QTemporaryDir folder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
    QSettings settings(QStringLiteral("Local AppWizard-Generated Applications"),
                       QStringLiteral("Dravel"));
    settings.clear();
}

EditorFixture::EditorFixture() {
    IsolateSettings();
}

EditorFixture::~EditorFixture() {
    if (app_ && frame() && view()->IsRunning()) {
        // A test that ends while its run goes stops it and waits for it, message and all.
        view()->StopRun(false);
        WaitForRun();
    }
    if (app_ && frame()) {
        // Unsaved edits of a test are dropped without a question.
        doc()->SetModifiedFlag(false);
        frame()->close();
    }
    app_.reset();
}

bool EditorFixture::WaitForRun(int timeout_ms) {
    return QTest::qWaitFor([this] { return !view()->IsRunning(); }, timeout_ms);
}

bool EditorFixture::Start(const QStringList& arguments) {
    app_ = std::make_unique<CDravelApp>(dialogs);
    return app_->InitInstance(arguments);
}

QPushButton* EditorFixture::Button(const char* name) const {
    return view()->findChild<QPushButton*>(QString::fromLatin1(name));
}

namespace {

// The view makes a branch's items when it is opened; a search looks through closed ones too.
QTreeWidgetItem* Find(CDravelView* view, QTreeWidgetItem* item, const QString& name) {
    if (item->text(0) == name)
        return item;
    view->MakeChildItems(item);
    for (int i = 0; i < item->childCount(); ++i)
        if (QTreeWidgetItem* found = Find(view, item->child(i), name))
            return found;
    return nullptr;
}

}  // namespace

QTreeWidgetItem* EditorFixture::Item(const QString& name) const {
    for (int i = 0; i < tree()->topLevelItemCount(); ++i)
        if (QTreeWidgetItem* found = Find(view(), tree()->topLevelItem(i), name))
            return found;
    return nullptr;
}

CTask* EditorFixture::TaskOf(const QString& name) const {
    auto* item = static_cast<CTaskItem*>(Item(name));
    return item ? item->task : nullptr;
}

void EditorFixture::Select(const QString& name) {
    QTreeWidgetItem* item = Item(name);
    if (item == nullptr)
        qFatal("no item %s", qPrintable(name));
    tree()->setCurrentItem(item);
}

QStringList EditorFixture::ChildLabels(const QString& name) const {
    QStringList labels;
    if (QTreeWidgetItem* item = Item(name)) {
        view()->MakeChildItems(item);
        for (int i = 0; i < item->childCount(); ++i)
            labels << item->child(i)->text(0);
    }
    return labels;
}
