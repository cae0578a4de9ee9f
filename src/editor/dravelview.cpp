#include "editor/dravelview.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyledItemDelegate>
#include <QThread>
#include <QTreeWidget>
#include <QWindow>
#include <algorithm>

#include "app/dialog_template.h"
#include "app/draveldoc.h"
#include "app/mainfrm.h"
#include "app/pictures.h"
#include "exec/console_log.h"
#include "exec/runner.h"
#include "panes/prop_pane.h"
#include "platform/platform.h"

CDravelView* g_pTaskView = nullptr;
QTreeWidget* g_pTaskTree = nullptr;

namespace {

constexpr int kFormWidth = 509;
constexpr int kFormHeight = 236;
constexpr int kPaneTop = 100;
constexpr int kPaneBottomGap = 10;

const ControlSpec kForm[] = {
    {1000, ControlKind::Tree, "", 7, 7, 207, 190, "tree"},
    {1002, ControlKind::Button, "Add new...", 7, 200, 50, 14, "add_new"},
    {1004, ControlKind::Button, "Remove", 58, 200, 50, 14, "remove"},
    {1005, ControlKind::Button, "Copy", 107, 200, 50, 14, "copy"},
    {1006, ControlKind::Button, "Move Up", 164, 202, 50, 14, "move_up"},
    {1007, ControlKind::Button, "MoveDown", 164, 215, 50, 14, "move_down"},
    {1003, ControlKind::Button, "RUN", 7, 215, 50, 14, "run"},
    {1031, ControlKind::Label, "Static", 221, 7, 174, 11, "type_text"},
    {-1, ControlKind::Label, "Task name", 221, 19, 80, 13, "task_name_label"},
    {1028, ControlKind::Edit, "", 367, 20, 135, 13, "name_edit"},
    {1029, ControlKind::Label, "Proirity:", 220, 31, 90, 13, "priority_text"},
    {1011, ControlKind::Frame, "", 225, 88, 277, 141, "placeholder"},
};

struct AddTaskEntry {
    int command;
    TaskKind kind;
    const char* text;
};

const AddTaskEntry kAddTaskMenu[] = {
    {CDravelView::kCopyFilesTask, TaskKind::copy_files, "Copy files task"},
    {CDravelView::kCopyFolderTask, TaskKind::copy_folder, "Copy folder task"},
    {CDravelView::kExecuteProcess, TaskKind::execute, "Execute process"},
    {CDravelView::kBatchExecute, TaskKind::batch_execute, "Batch execute"},
    {CDravelView::kRootTask, TaskKind::root, "Root"},
    {CDravelView::kNotificationTask, TaskKind::notification, "Notification"},
};

QString FromLocal(const std::string& text) {
    return QString::fromLocal8Bit(text.c_str());
}
std::string Local(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

const QIcon& TaskIcon() {
    static const QIcon icon(StripPicture(0));
    return icon;
}

CTaskItem* ItemOf(TreeItem handle) {
    return reinterpret_cast<CTaskItem*>(handle);
}
TreeItem HandleOf(QTreeWidgetItem* item) {
    return reinterpret_cast<TreeItem>(item);
}

// The item under the pointer is highlighted and underlined, as hot tracking shows it.
class CHotTrackDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem hot(option);
        if ((option.state & QStyle::State_MouseOver) && !(option.state & QStyle::State_Selected)) {
            hot.font.setUnderline(true);
            hot.palette.setColor(QPalette::Text, option.palette.color(QPalette::Link));
        }
        hot.state &= ~QStyle::State_MouseOver;
        QStyledItemDelegate::paint(painter, hot, index);
    }
};

// Changes of items made by the view itself must not be taken for the user's toggles.
class UpdateGuard {
public:
    explicit UpdateGuard(int& counter) : counter_(counter) { ++counter_; }
    ~UpdateGuard() { --counter_; }
    UpdateGuard(const UpdateGuard&) = delete;
    UpdateGuard& operator=(const UpdateGuard&) = delete;

private:
    int& counter_;
};

class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

std::vector<CTask*> ByPriority(const std::vector<TaskPtr>& tasks) {
    std::vector<CTask*> sorted;
    sorted.reserve(tasks.size());
    for (const TaskPtr& task : tasks)
        sorted.push_back(task.get());
    std::stable_sort(sorted.begin(), sorted.end(), [](const CTask* a, const CTask* b) {
        return CDravelView::CompareTaskPriority(a, b) < 0;
    });
    return sorted;
}

}  // namespace

// CTaskItem

CTaskItem::CTaskItem(CTask* shown) : task(shown), children_made(shown->sub_tasks().empty()) {
    setText(0, FromLocal(task->get_name()));
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    setCheckState(0, task->is_enabled() ? Qt::Checked : Qt::Unchecked);
    if (!children_made)
        setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    task->tree_item = HandleOf(this);
}

QVariant CTaskItem::data(int column, int role) const {
    if (role == Qt::DecorationRole && column == 0)
        return TaskIcon();
    return QTreeWidgetItem::data(column, role);
}

bool CTaskItem::operator<(const QTreeWidgetItem& other) const {
    return CDravelView::CompareTaskPriority(task, static_cast<const CTaskItem&>(other).task) < 0;
}

// CDravelView

CDravelView::CDravelView(CDravelDoc* document, QWidget* parent)
    : QWidget(parent), document_(document) {
    setObjectName(QStringLiteral("view"));
    BuildForm();
    ConnectSignals();
    g_pTaskView = this;
    set_label_hook([](TreeItem item, CTask* task) {
        if (g_pTaskView)
            g_pTaskView->OnTaskLabel(item, task);
    });
    set_destroy_hook([](CTask* task) {
        if (g_pTaskView)
            g_pTaskView->OnTaskDestroyed(task);
    });
}

CDravelView::~CDravelView() {
    g_pTaskTree = nullptr;
    g_pTaskView = nullptr;
    set_label_hook(nullptr);
    set_destroy_hook(nullptr);
    // The items refer to tasks that the document still owns; they go without touching them.
    tree_->blockSignals(true);
    tree_->clear();
}

void CDravelView::BuildForm() {
    setFont(DialogFont());
    const CDialogUnits units(font());
    for (const ControlSpec& entry : kForm)
        CreateControl(this, entry, units);
    form_size_ = QSize(units.X(kFormWidth), units.Y(kFormHeight));
    setMinimumSize(form_size_);
    resize(form_size_);

    tree_ = findChild<QTreeWidget*>(QStringLiteral("tree"));
    tree_->setRootIsDecorated(true);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setDragDropMode(QAbstractItemView::NoDragDrop);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setSortingEnabled(false);
    tree_->setUniformRowHeights(true);
    tree_->setIconSize(QSize(kStripPictureWidth, kStripPictureHeight));
    tree_->setMouseTracking(true);
    tree_->viewport()->setAttribute(Qt::WA_Hover);
    tree_->setItemDelegate(new CHotTrackDelegate(tree_));
    tree_->setFrameShape(QFrame::StyledPanel);
    tree_->setFrameShadow(QFrame::Sunken);
    QPalette palette = tree_->palette();
    // The selection stays visible while the tree does not have the focus.
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    tree_->setPalette(palette);

    placeholder_ = findChild<QWidget*>(QStringLiteral("placeholder"));
    name_edit_ = findChild<QLineEdit*>(QStringLiteral("name_edit"));
    priority_label_ = findChild<QLabel*>(QStringLiteral("priority_text"));
    type_label_ = findChild<QLabel*>(QStringLiteral("type_text"));
}

void CDravelView::ConnectSignals() {
    auto button = [this](const char* name) {
        return findChild<QPushButton*>(QString::fromLatin1(name));
    };
    connect(button("add_new"), &QPushButton::clicked, this, &CDravelView::OnAddNew);
    connect(button("remove"), &QPushButton::clicked, this, &CDravelView::OnRemove);
    connect(button("copy"), &QPushButton::clicked, this, &CDravelView::OnCopy);
    connect(button("move_up"), &QPushButton::clicked, this, &CDravelView::OnMoveUp);
    connect(button("move_down"), &QPushButton::clicked, this, &CDravelView::OnMoveDown);
    connect(button("run"), &QPushButton::clicked, this, &CDravelView::RunTasks);
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { OnCurrentItemChanged(current); });
    connect(tree_, &QTreeWidget::itemChanged, this, &CDravelView::OnItemChanged);
    connect(tree_, &QTreeWidget::itemExpanded, this, &CDravelView::MakeChildItems);
    connect(name_edit_, &QLineEdit::textEdited, this, &CDravelView::OnNameEdited);
    connect(document_, &CDravelDoc::TreeReplaced, this, [this] {
        ResetForNewTree();
        OnInitialUpdate();
    });
    connect(document_, &CDravelDoc::TreeClosing, this, &CDravelView::ResetForNewTree);
}

QSize CDravelView::FormSize() const {
    return form_size_;
}

QList<CDialogs::MenuItem> CDravelView::AddTaskMenuItems() {
    QList<CDialogs::MenuItem> items;
    for (const AddTaskEntry& entry : kAddTaskMenu)
        items.append({entry.command, QString::fromLatin1(entry.text)});
    return items;
}

TaskKind CDravelView::KindOfCommand(int command) {
    for (const AddTaskEntry& entry : kAddTaskMenu)
        if (entry.command == command)
            return entry.kind;
    return TaskKind::unknown;
}

// The tree

void CDravelView::OnInitialUpdate() {
    FillControls();
    OnUpdate();
    if (auto* frame = qobject_cast<CMainFrame*>(window()))
        frame->FitToForm(form_size_);
    if (!initialized_) {
        panes_ = CreatePropPanes(this);
        for (CPropPane* pane : panes_) {
            pane->hide();
            connect(pane, &CPropPane::Modified, this, &CDravelView::MarkModified);
        }
        name_edit_->setEnabled(false);
    }
    g_pTaskTree = tree_;
    initialized_ = true;
}

namespace {

/// Tasks whose items are not made yet have none.
void ForgetItems(CTask* task) {
    task->tree_item = 0;
    for (const TaskPtr& sub : task->sub_tasks())
        ForgetItems(sub.get());
}

}  // namespace

void CDravelView::OnUpdate() {
    CTask* root = document_->root_task.get();
    if (root == nullptr)
        return;
    ForgetItems(root);
    UpdateGuard guard(updating_);
    tree_->setUpdatesEnabled(false);
    tree_->blockSignals(true);
    tree_->clear();
    AddTaskItem(root, nullptr);
    tree_->setCurrentItem(nullptr);
    tree_->blockSignals(false);
    tree_->setUpdatesEnabled(true);
}

void CDravelView::MakeChildItems(QTreeWidgetItem* item) {
    auto* shown = static_cast<CTaskItem*>(item);
    if (shown == nullptr || shown->children_made || shown->task == nullptr)
        return;
    shown->children_made = true;
    UpdateGuard guard(updating_);
    // All at once and already in priority order: one insertion into the tree, no re-sort. A
    // large tree costs only the items of the branches that are opened.
    QList<QTreeWidgetItem*> children;
    children.reserve(static_cast<qsizetype>(shown->task->sub_tasks().size()));
    for (CTask* sub : ByPriority(shown->task->sub_tasks()))
        children.append(new CTaskItem(sub));
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    item->addChildren(children);
}

QTreeWidgetItem* CDravelView::ItemOfTask(CTask* task) {
    if (task == nullptr)
        return nullptr;
    if (task->tree_item == 0) {
        QTreeWidgetItem* parent = ItemOfTask(task->get_parent());
        if (parent == nullptr)
            return nullptr;
        MakeChildItems(parent);
    }
    return task->tree_item != 0 ? ItemOf(task->tree_item) : nullptr;
}

QTreeWidgetItem* CDravelView::AddTaskItem(CTask* task, QTreeWidgetItem* parent) {
    UpdateGuard guard(updating_);
    auto* item = new CTaskItem(task);
    if (parent != nullptr)
        parent->addChild(item);
    else
        tree_->addTopLevelItem(item);
    return item;
}

int CDravelView::CompareTaskPriority(const CTask* first, const CTask* second) {
    if (first->priority == second->priority)
        return 0;
    return first->priority < second->priority ? -1 : 1;
}

void CDravelView::SortItemChildren(QTreeWidgetItem* item) {
    if (document_->root_task == nullptr || item == nullptr)
        return;
    UpdateGuard guard(updating_);
    item->sortChildren(0, Qt::AscendingOrder);
}

void CDravelView::SetItemCheck(QTreeWidgetItem* item, bool checked) {
    UpdateGuard guard(updating_);
    item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

void CDravelView::SetCheckRecursive(QTreeWidgetItem* item, bool checked) {
    auto* shown = static_cast<CTaskItem*>(item);
    if (shown->task != nullptr)
        shown->task->set_enabled(checked);  // the task and its whole branch, items made or not
    SetBranchChecks(item, checked);
}

void CDravelView::SetBranchChecks(QTreeWidgetItem* item, bool checked) {
    SetItemCheck(item, checked);
    for (int i = 0; i < item->childCount(); ++i)
        SetBranchChecks(item->child(i), checked);
}

void CDravelView::RefreshChecks(CTask* task) {
    for (const TaskPtr& sub : task->sub_tasks())
        RefreshChecks(sub.get());
    if (task->tree_item != 0)
        SetItemCheck(ItemOf(task->tree_item), task->is_enabled());
}

void CDravelView::OnItemChanged(QTreeWidgetItem* item, int column) {
    if (updating_ > 0 || column != 0)
        return;
    auto* shown = static_cast<CTaskItem*>(item);
    if (shown->task == nullptr)
        return;
    // A click and the space bar both arrive here: the box then applies to its whole branch.
    const bool checked = item->checkState(0) == Qt::Checked;
    if (checked == shown->task->is_enabled())
        return;
    SetCheckRecursive(item, checked);
    MarkModified();
    tree_->setCurrentItem(item);
}

void CDravelView::OnTaskLabel(TreeItem item, CTask* task) {
    if (g_pTaskTree == nullptr || item == 0)
        return;
    UpdateGuard guard(updating_);
    ItemOf(item)->setText(0, FromLocal(task->get_name()));
}

void CDravelView::OnTaskDestroyed(CTask* task) {
    if (selected_task_ == task)
        selected_task_ = nullptr;
    for (CPropPane* pane : panes_)
        if (pane->BoundTask() == task)
            pane->ClearTask();
}

void CDravelView::ResetForNewTree() {
    for (CPropPane* pane : panes_)
        pane->ClearTask();
    HideCurrentPane();
    selected_task_ = nullptr;
    name_text_.clear();
    type_text_.clear();
    priority_text_.clear();
    FillControls();
    name_edit_->setEnabled(false);
    UpdateGuard guard(updating_);
    tree_->blockSignals(true);
    tree_->clear();
    tree_->blockSignals(false);
}

// Selection and the right-hand side

CTaskItem* CDravelView::SelectedItem() const {
    return static_cast<CTaskItem*>(tree_->currentItem());
}

void CDravelView::FillControls() {
    name_edit_->setText(name_text_);
    type_label_->setText(type_text_);
    priority_label_->setText(priority_text_);
}

QRect CDravelView::PaneRect() const {
    const QRect place = placeholder_->geometry();
    const int bottom = height() - kPaneBottomGap;
    return QRect(place.left(), kPaneTop, place.width(), std::max(0, bottom - kPaneTop));
}

CPropPane* CDravelView::PaneOfKind(TaskKind kind) const {
    for (CPropPane* pane : panes_)
        if (pane->Kind() == kind)
            return pane;
    return nullptr;
}

void CDravelView::HideCurrentPane() {
    if (current_pane_ != nullptr)
        current_pane_->hide();
    current_pane_ = nullptr;
}

bool CDravelView::ShowTask(CTask* task) {
    name_edit_->setEnabled(true);
    name_text_ = FromLocal(task->get_name());
    type_text_ =
        QStringLiteral("Task type = %1").arg(QString::fromStdString(kind_name(task->get_kind())));
    priority_text_ =
        QStringLiteral("Task proirity: %1").arg(static_cast<std::int32_t>(task->priority));
    FillControls();
    CPropPane* pane = PaneOfKind(task->get_kind());
    if (pane == nullptr)
        return false;
    pane->SetTask(task);
    if (pane == current_pane_)
        return true;
    HideCurrentPane();
    pane->setGeometry(PaneRect());
    pane->show();
    pane->raise();
    current_pane_ = pane;
    return true;
}

void CDravelView::OnCurrentItemChanged(QTreeWidgetItem* current) {
    CTask* task = current != nullptr ? static_cast<CTaskItem*>(current)->task : nullptr;
    selected_task_ = task;
    const bool shown = task != nullptr && ShowTask(task);
    if (!shown)
        HideCurrentPane();
}

void CDravelView::OnNameEdited(const QString& text) {
    name_text_ = text;
    if (selected_task_ == nullptr)
        return;
    const std::string name = Local(text);
    const bool changed = name != selected_task_->get_name();
    selected_task_->set_name(name);
    if (changed)
        MarkModified();
}

void CDravelView::MarkModified() {
    document_->SetModifiedFlag(true);
}

void CDravelView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (current_pane_ != nullptr)
        current_pane_->setGeometry(PaneRect());
}

// Editing commands

void CDravelView::OnAddNew() {
    const int command = dialogs().AddTaskMenu(this, QCursor::pos(), AddTaskMenuItems());
    const TaskKind kind = KindOfCommand(command);
    if (kind != TaskKind::unknown)
        AddNewTask(kind);
}

void CDravelView::AddNewTask(TaskKind kind) {
    CTaskItem* item = SelectedItem();
    if (item == nullptr || item->task == nullptr)
        return;
    TaskPtr made = create_task(kind);
    if (made == nullptr)
        return;
    made->set_name("new_" + kind_name(kind));
    // The siblings' items first, so that the new one comes last among them.
    MakeChildItems(item);
    CTask* task = item->task->add_sub_task(std::move(made));
    QTreeWidgetItem* added = AddTaskItem(task, item);
    MarkModified();
    for (QTreeWidgetItem* up = item; up != nullptr; up = up->parent())
        up->setExpanded(true);
    tree_->setCurrentItem(added);
    tree_->scrollToItem(added);
}

void CDravelView::OnRemove() {
    CTaskItem* item = SelectedItem();
    // The top item's task is the document's root: it stays.
    if (item == nullptr || item->task == nullptr || item->parent() == nullptr)
        return;
    const QString text = QStringLiteral("Remove task %1 ?").arg(FromLocal(item->task->get_name()));
    if (dialogs().Question(window(), text, CDialogs::Icon::Warning, false) != CDialogs::Answer::Yes)
        return;
    // The question is the user's answer about that item only.
    if (SelectedItem() != item)
        return;
    QTreeWidgetItem* parent = item->parent();
    const int index = parent->indexOfChild(item);
    QTreeWidgetItem* neighbour = parent->child(index + 1);
    if (neighbour == nullptr)
        neighbour = index > 0 ? parent->child(index - 1) : parent;
    CTask* task = item->task;
    selected_task_ = nullptr;
    HideCurrentPane();
    {
        UpdateGuard guard(updating_);
        tree_->blockSignals(true);
        delete item;
        tree_->setCurrentItem(nullptr);
        tree_->blockSignals(false);
    }
    if (CTask* owner = task->get_parent()) {
        TaskPtr removed = owner->remove_sub_task(task);
        destroy_task(removed);
    }
    MarkModified();
    tree_->setCurrentItem(neighbour);
}

bool CDravelView::SelectedChild(CTaskItem*& item, CTask*& task) const {
    item = SelectedItem();
    if (item == nullptr || item->parent() == nullptr || item->task == nullptr)
        return false;
    task = item->task;
    return task->get_parent() != nullptr;
}

void CDravelView::OnCopy() {
    CTaskItem* item = nullptr;
    CTask* task = nullptr;
    if (!SelectedChild(item, task))
        return;
    TaskPtr made = task->make_copy(true);
    if (made == nullptr)
        return;
    CTask* copy = task->get_parent()->add_sub_task(std::move(made));
    AddTaskItem(copy, item->parent());
    MarkModified();
}

void CDravelView::ChangePriority(bool up) {
    CTaskItem* item = nullptr;
    CTask* task = nullptr;
    if (!SelectedChild(item, task))
        return;
    const std::uint32_t before = task->priority;
    if (up && task->priority > 0)
        --task->priority;
    else if (!up)
        ++task->priority;  // unsigned: the highest number wraps to 0
    CTask* parent = task->get_parent();
    parent->sort_sub_tasks();
    SortItemChildren(parent->tree_item != 0 ? ItemOf(parent->tree_item) : item->parent());
    ShowTask(task);
    if (task->priority != before)
        MarkModified();
}

void CDravelView::OnMoveUp() {
    ChangePriority(true);
}

void CDravelView::OnMoveDown() {
    ChangePriority(false);
}

// Running

void CDravelView::RunTasks() {
    CTask* root = document_->root_task.get();
    if (root == nullptr)
        return;
    bool done = false;
    {
        WaitCursor wait;
        platform::Platform& system = platform::platform();
        CFileOpEngine engine(system);
        exec::ConsoleLines lines;
        exec::ConsoleLog console(lines);
        QWidget* owner = window();
        auto ask = [owner](const std::string& text) {
            return dialogs().Question(owner, QString::fromLocal8Bit(text.c_str()),
                                      CDialogs::Icon::Stop, false) == CDialogs::Answer::Yes;
        };
        exec::Runner runner(system, engine, ask, stop_, console);
        exec::RunSummary summary = runner.run(*root);
        done = !summary.answered_no && !summary.stopped;
    }
    dialogs().Message(window(), done ? QStringLiteral("Done") : QStringLiteral("Error :("),
                      CDialogs::Icon::Warning);
}

void refresh_task_checks() {
    if (g_pTaskTree == nullptr || g_pTaskView == nullptr)
        return;
    CTask* root = g_pTaskView->GetDocument()->root_task.get();
    if (root != nullptr)
        g_pTaskView->RefreshChecks(root);
}

void run_tasks_unattended() {
    if (g_pTaskTree == nullptr || g_pTaskView == nullptr)
        return;
    QWidget* window = g_pTaskView->window();
    // The window manager may take a moment to map the window; only then does a paint show.
    QElapsedTimer waited;
    waited.start();
    while (window->windowHandle() != nullptr && !window->windowHandle()->isExposed() &&
           waited.elapsed() < 2000)
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
    window->repaint();
    QThread::msleep(1000);
    g_pTaskView->RunTasks();
}
