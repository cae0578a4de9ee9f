#pragma once

// The editor: a form with the task tree on the left (a check box per task for its enabled flag),
// the editing buttons and RUN below it, and on the right the selected task's type, name and
// priority over the property pane of its kind. The view tells the frame what it needs by
// signals; it knows neither the frame nor the application.

#include <QHash>
#include <QList>
#include <QPointer>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QWidget>
#include <memory>
#include <unordered_set>
#include <vector>

#include "editor/edit_commands.h"
#include "editor/log_pane.h"
#include "editor/run_session.h"
#include "tasks/upd_task.h"
#include "ui/dialogs.h"

class CDravelDoc;
class CPropPane;
class QKeySequence;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QUndoStack;

/// A tree item that shows one task. Items order by their tasks' priorities, compared as
/// unsigned 32-bit numbers. The items of a task's sub-tasks are made when the item is first
/// expanded (or asked for them); until then it shows that it has some.
class CTaskItem : public QTreeWidgetItem {
public:
    explicit CTaskItem(CTask* shown);
    bool operator<(const QTreeWidgetItem& other) const override;
    /// Every item shows the same picture, which is not stored in each; its tooltip is the
    /// whole name, made when it is asked for. The check box shows the task's enabled flag as it
    /// is now: no item stores it, so a change of a whole branch's flags touches no item.
    QVariant data(int column, int role) const override;
    /// A change of the check box (a click, the space bar, setCheckState) is told to the tree's
    /// listeners (itemChanged) with the box showing the state asked for; afterwards it shows
    /// the task's flag again, whatever the listeners made of it.
    void setData(int column, int role, const QVariant& value) override;
    /// Shows what data() gives now (a new mark of the task).
    void Refresh();

    CTask* task;  // not owned: the document owns the tasks
    bool children_made;
    /// The task's place in its parent's list, set before the siblings are sorted.
    std::size_t order = 0;

private:
    int asked_check_ = -1;  // the state being told to the listeners; -1: none
};

/// The tree control of the form. Its selection is its current item and never becomes empty
/// while it has items (a click in empty space changes nothing), and a label is never cut: a
/// long name widens the column and the tree scrolls sideways.
class CTaskTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit CTaskTree(QWidget* parent);

    /// How each task did in the latest run, as its item shows it (badge and tooltip).
    const TaskMarkChange* MarkOf(const CTask* task) const;
    void SetMark(const TaskMarkChange& mark);
    void ForgetMark(const CTask* task) { marks_.remove(task); }
    /// Clears every mark; false when there was none.
    bool ClearMarks();
    /// Tells the view that `role` of every child of `parent` changed: one notice for them all.
    void ShowChildrenChanged(QTreeWidgetItem* parent, int role);

signals:
    /// A branch was dragged within the tree and dropped under `parent`, right after `after`
    /// (nullptr: first). The tree itself moves nothing.
    void BranchDropped(CTask* task, CTask* parent, CTask* after);

protected:
    void startDrag(Qt::DropActions supported) override;
    void dropEvent(QDropEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(
        const QModelIndex& index, const QEvent* event = nullptr) const override;

private:
    QHash<const CTask*, TaskMarkChange> marks_;
};

class CDravelView : public QWidget {
    Q_OBJECT
public:
    /// The commands of the add-task popup.
    enum Command {
        kCopyFilesTask = 32771,
        kCopyFolderTask = 32772,
        kExecuteProcess = 32773,
        kBatchExecute = 32774,
        kRootTask = 32776,
        kNotificationTask = 32777,
    };

    /// Its boxes, menus and pickers are `dialogs`', which outlive the view.
    CDravelView(CDravelDoc* document, CDialogs& dialogs, QWidget* parent = nullptr);
    ~CDravelView() override;

    CDravelDoc* GetDocument() const { return document_; }

    /// After every new and open: rebuilds the tree, asks the frame to fit the form and selects
    /// the top item; the first one also makes the panes.
    void OnInitialUpdate();
    /// Rebuilds the tree control from the document's tree.
    void OnUpdate();

    /// Adds an item for `task` as the last child of `parent` (the top level when null); the
    /// items below it come when it is expanded.
    QTreeWidgetItem* AddTaskItem(CTask* task, QTreeWidgetItem* parent);
    /// Makes the items of the sub-tasks of `item`'s task, in priority order, unless they are
    /// there: before a branch is shown, changed or looked through.
    void MakeChildItems(QTreeWidgetItem* item);
    /// The item of a task, made with the items of its branch's ancestors where they are not
    /// there yet; null for a task the tree does not show.
    QTreeWidgetItem* ItemOfTask(CTask* task);
    /// Shows the task's texts and the pane of its kind; false when its kind has no pane.
    bool ShowTask(CTask* task);
    /// Orders the direct children of an item by priority; equal ones keep their order.
    void SortItemChildren(QTreeWidgetItem* item);
    static int CompareTaskPriority(const CTask* first, const CTask* second);
    /// Sets the enabled flags of the item's task and of every task below it, and shows them.
    void SetCheckRecursive(QTreeWidgetItem* item, bool checked);
    /// Shows the enabled flags of `task` and the tasks below it in the boxes of their items.
    void RefreshChecks(CTask* task);
    /// Makes the task's item the current one, opening its branch; false when the task is not
    /// shown in the tree.
    bool SelectTask(const CTask* task);

    // The hooks of start-up.
    /// Sets every check box from its task's flag (called once the window is shown).
    void refresh_task_checks();
    /// Start-up's run: the view drawn, a pause of 1000 ms, then RUN.
    void run_tasks_unattended();
    /// The item shows its task's new name.
    void update_task_label(TreeItem item, CTask* task);

    /// The edits of the tree, for Edit / Undo and Redo; its clean state is the document's
    /// unmodified state.
    QUndoStack* UndoStack() const { return undo_stack_; }
    void Undo();
    void Redo();

    // What the undo commands do (edit_commands.h): each changes the tasks and the items
    // together and shows the task it changed.
    /// Puts a task (with its branch) under `parent` at `index` of its list, its item at
    /// `item_index` of the parent's items (-1: last); `select` makes it the selected task.
    CTask* PutTask(CTask* parent, std::size_t index, TaskPtr task, int item_index, bool select);
    /// Takes a task with its branch out of the tree, its items and every binding to it; tells
    /// where it stood. The neighbour is selected when the selection was in the branch.
    TaskPtr TakeTask(CTask* task, std::size_t* index, int* item_index);
    /// A task taken out of the tree, and its branch, is about to be freed (its command goes):
    /// nothing of the view may refer to them after this.
    void ForgetTasks(const CTask& task);
    void SetTaskValues(CTask* task, const TaskValues& values);
    void SetTaskName(CTask* task, const std::string& name);
    /// Sets the flags in their order (each flag reaches the branch below it, as a box does).
    void SetTaskFlags(CTask* task, const BranchFlags& flags);
    void SetTaskPriority(CTask* task, std::uint32_t priority, const std::vector<CTask*>& order);
    /// The place of a task's item among its siblings' items (made where needed); -1 for none.
    int ItemIndexOf(CTask* task);

    // The clipboard and drag and drop.
    /// The selected branch to the clipboard as task-file text.
    void CopyTasks();
    /// Copy, then Remove without the question (Undo brings it back).
    void CutTasks();
    /// The branch on the clipboard as the last sub-task of the selected task.
    void PasteTasks();
    /// Moves a branch under `parent`, right after `after` (nullptr: first); its priority takes
    /// the number of the place it is dropped at. False when the move is refused (the top task,
    /// a task into its own branch).
    bool MoveTask(CTask* task, CTask* parent, CTask* after);

    /// The menu of a tree item (made for the selected task; the caller shows it).
    QMenu* ContextMenu();
    /// Shows only the tasks whose names hold `text` (any case) with the tasks above them;
    /// empty shows every task again.
    void FilterTree(const QString& text);
    /// The find field over the tree (Ctrl+F shows it, Esc hides it and shows every task).
    QLineEdit* FindField() const { return find_; }
    void ShowFindField(bool shown);

    // The editing commands and RUN.
    void OnAddNew();
    void AddNewTask(TaskKind kind);
    void OnRemove();
    void OnCopy();
    void OnMoveUp();
    void OnMoveDown();
    /// RUN: the tree runs on a worker thread while the window stays usable; the tree and the
    /// panes are read-only until it ends with "Done" or "Error :(".
    void RunTasks();
    /// Runs the selected task's branch alone, its own work included (the top task: RunTasks).
    void RunBranch();
    /// Run / Preview: what a run would do, shown in the log pane; nothing is changed.
    void PreviewRun();
    /// Run / Undo Last Run: after a question, puts back what the last run of this task file
    /// changed, from its manifest, and shows each step in the log pane.
    void UndoLastRun();
    /// Asks the run to stop at its next safe point. With `tell_outcome` false the run ends
    /// without its closing message (the window is being closed).
    void StopRun(bool tell_outcome = true);
    bool IsRunning() const { return session_ != nullptr; }
    /// Run / Ask before moving a file in use to backup: a run then shows a box with the
    /// processes that hold the file, Retry, Continue (to backup) and Stop. Off: moved unasked.
    void SetAskInUse(bool ask) { ask_in_use_ = ask; }
    bool AskInUse() const { return ask_in_use_; }
    /// How many of the newest runs keep the files they replaced, for an undo (0: all).
    void SetKeepCopies(std::size_t runs) { keep_copies_ = runs; }
    /// The RUN button: RUN, or Stop while the tasks run.
    void OnRunButton();
    /// Selects the task of a log line, if it is still in the tree.
    bool SelectLoggedTask(const CTask* task, int run);
    /// The task's mark in the latest run; null when it has none.
    const TaskMarkChange* MarkOf(const CTask* task) const { return tree_->MarkOf(task); }

    /// The size of the form in pixels: the least the view is shown at.
    QSize FormSize() const;
    CTask* SelectedTask() const { return selected_task_; }
    CPropPane* CurrentPane() const { return current_pane_; }
    const std::vector<CPropPane*>& Panes() const { return panes_; }
    QTreeWidget* Tree() const { return tree_; }
    /// The entries of the add-task popup, in their order.
    static QList<CDialogs::MenuItem> AddTaskMenuItems();
    static TaskKind KindOfCommand(int command);

signals:
    /// The frame should lay out its bars and shrink to show the form whole (never grow).
    void FitFrameToForm(const QSize& form);
    /// A short note for the status bar: why a command did nothing.
    void StatusMessage(const QString& text);
    /// A run, a preview or an undo began: its number, and what it is ("Run of tasks.ini").
    void RunStarted(int number, const QString& title);
    /// The run's log lines, as the console got them.
    void RunLines(const QVector<LogLine>& lines);
    /// Where the run is, for the status bar.
    void RunProgressed(const QString& text);
    /// The run has ended: how, in a few words ("Done, 2 steps failed").
    void RunEnded(const QString& outcome);
    /// The marks of the latest run are gone (an edit, a new tree).
    void MarksCleared();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildForm();
    void ConnectSignals();
    /// Tells the view that the boxes of the item and of the items made below it changed: one
    /// notice for each branch's children, none per item.
    void ShowBranchChecks(QTreeWidgetItem* item);
    /// A command of the tree with its key, active while the tree has the focus.
    void AddTreeCommand(const char* name, const QString& text, const QKeySequence& key,
                        void (CDravelView::*command)());
    /// Tab goes through the controls as they stand: the left column, then the right one.
    void SetTabOrder();
    /// Accessible names, descriptions and tooltips of the form's controls.
    void DescribeForm();
    /// Forgets every reference into the tree that is about to be replaced or closed.
    void ResetForNewTree();
    void FillControls();
    /// Places the controls: at the form's size as the template has them; larger, the tree and
    /// the pane grow and the controls beside them move along.
    void PlaceControls();
    void PlaceFindField();
    QRect PaneRect() const;
    std::size_t PlaceholderIndex() const;
    CPropPane* PaneOfKind(TaskKind kind) const;
    void HideCurrentPane();
    void OnCurrentItemChanged(QTreeWidgetItem* current);
    void OnItemChanged(QTreeWidgetItem* item, int column);
    void OnNameEdited(const QString& text);
    void OnTaskDestroyed(const CTask* task);
    void MarkModified();
    void OnPaneModified(CPropPane* pane);
    /// Shows a changed task: its item current, its texts and its pane refilled.
    void ShowChanged(CTask* task);
    CTaskItem* SelectedItem() const;
    /// The selected item and task when the item has a parent item and the task a parent;
    /// otherwise says in the status bar why `command` does nothing.
    bool SelectedChild(CTaskItem*& item, CTask*& task, const char* refusal);
    void ChangePriority(bool up);
    /// Shows the task's flag again in the item's box (after a change that was refused).
    void ShowItemCheck(QTreeWidgetItem* item);
    void SelectTopItem();
    QString DocumentFolder() const;
    /// Refuses an editing command while a run goes; true when it did.
    bool RefuseWhileRunning();
    void SetRunning(bool running);
    void OnRunMarks(const QVector<TaskMarkChange>& marks);
    void OnRunProgress(const RunProgress& progress);
    void OnRunFinished();
    void ClearMarks();
    bool BeginSession(const QString& title);
    /// A run of the tree (`branch` nullptr) or of one branch, recorded for an undo.
    void StartRunOf(CTask* branch);
    QString DocumentName() const;
    /// How a run, a preview or an undo went, in a few words ("Done, 2 steps failed").
    static QString Outcome(RunSession::Kind kind, const exec::RunSummary& summary);
    /// The end-of-run box's detail: the outcome and the first failed steps.
    static QString OutcomeDetail(const QString& outcome, const exec::RunSummary& summary);

    struct Placed {
        QWidget* widget;
        QRect base;
    };

    CDravelDoc* document_;
    CDialogs& dialogs_;
    CTaskTree* tree_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QLineEdit* name_edit_ = nullptr;
    QLabel* priority_label_ = nullptr;
    QLabel* type_label_ = nullptr;
    QString name_text_;
    QString priority_text_;
    QString type_text_;
    CTask* selected_task_ = nullptr;
    CPropPane* current_pane_ = nullptr;
    bool initialized_ = false;
    std::vector<CPropPane*> panes_;
    std::vector<Placed> placed_;
    QSize form_size_;
    // Set while the view itself changes items, so that only the user's toggles reach the tasks.
    int updating_ = 0;
    QUndoStack* undo_stack_ = nullptr;
    QLineEdit* find_ = nullptr;
    // What each pane's task held when the pane was bound or last stored an edit: the "before"
    // of its next edit.
    struct PaneBefore {
        CTask* task = nullptr;
        TaskValues values;
    };
    QHash<const CPropPane*, PaneBefore> pane_before_;
    std::unique_ptr<RunSession> session_;
    bool ask_in_use_ = false;
    std::size_t keep_copies_ = exec::kDefaultKeptRuns;
    int run_number_ = 0;
    bool tell_outcome_ = true;
    // The tasks the latest run told of that are still in the tree: a log line's task is
    // selected only when it is one of them.
    std::unordered_set<const CTask*> logged_tasks_;
};
