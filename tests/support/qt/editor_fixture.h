#pragma once

// The whole editor, in-process, for GUI tests: a temporary folder, scripted dialogs, settings
// of its own, and the application started with a command line.

#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <initializer_list>
#include <memory>
#include <string>

#include "app/dravel.h"
#include "app/mainfrm.h"
#include "document/draveldoc.h"
#include "editor/dravelview.h"
#include "support/qt/scripted_dialogs.h"
#include "support/test_support.h"
#include "tasks/upd_task.h"

/// A task built in code: kind, name, priority, sub-tasks.
CTask* MakeTask(TaskKind kind, const std::string& name, std::uint32_t priority = 0,
                std::initializer_list<CTask*> sub_tasks = {});
/// Writes a tree to a file (and destroys the tree); gives the path.
QString SaveTree(CTask* root, const std::string& path);

/// The environment variable that names the user's state folder (runs, logs), and the program's
/// folder below it: LOCALAPPDATA and Dravel on Windows, XDG_STATE_HOME and dravel elsewhere.
#ifdef _WIN32
constexpr const char* kStateHomeVariable = "LOCALAPPDATA";
constexpr const char* kStateSubfolder = "Dravel";
#else
constexpr const char* kStateHomeVariable = "XDG_STATE_HOME";
constexpr const char* kStateSubfolder = "dravel";
#endif

/// Gives every test process a settings folder of its own, emptied for each fixture.
void IsolateSettings();

class EditorFixture {
public:
    EditorFixture();
    ~EditorFixture();
    EditorFixture(const EditorFixture&) = delete;
    EditorFixture& operator=(const EditorFixture&) = delete;

    /// Starts the application; false when InitInstance refused.
    bool Start(const QStringList& arguments = {});

    CDravelApp& app() { return *app_; }
    CMainFrame* frame() const { return app_->MainFrame(); }
    CDravelView* view() const { return frame()->View(); }
    CDravelDoc* doc() const { return app_->Document(); }
    QTreeWidget* tree() const { return view()->Tree(); }
    QPushButton* Button(const char* name) const;
    /// The item whose label is `name` (the first one, depth first); null when none.
    QTreeWidgetItem* Item(const QString& name) const;
    CTask* TaskOf(const QString& name) const;
    /// Makes the named item the current one, as a click on its label does.
    void Select(const QString& name);
    /// The labels of an item's children, in the tree's order.
    QStringList ChildLabels(const QString& name) const;
    /// Waits until the run has ended (its closing message shown); false after `timeout_ms`.
    bool WaitForRun(int timeout_ms = 30000);
    std::string Path(const std::string& relative) const { return dir / relative; }

    testing_support::TempDir dir;
    ScriptedDialogs dialogs;

private:
    std::unique_ptr<CDravelApp> app_;
};
