/*
 * Shows the document's tasks as a tree beside an editor for the selected one, turns edits into
 * undo commands, and starts and reports runs. A task holds the handle of its item, the item points
 * back to the task, and items below a closed branch are made when first needed; check boxes and
 * run badges are looked up in the task and the mark table at paint time. User edits pass
 * RefuseWhileRunning(), change the tasks and go onto the undo stack, whose commands come back
 * through PutTask(), TakeTask() and the SetTask functions. A run lives in session_ from
 * BeginSession() to OnRunFinished(), and while it is set the tree is closed to edits. When the
 * document replaces its tree, the undo commands, marks and pane bindings must go before the old
 * tasks do.
 */
#include "editor/dravelview.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUndoStack>
#include <QWindow>
#include <algorithm>
#include <vector>

#include "document/draveldoc.h"
#include "editor/task_clipboard.h"
#include "panes/prop_pane.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "ui/dialog_template.h"
#include "ui/narrow_text.h"
#include "ui/pictures.h"

namespace {

// The form's size in the template's units, like the places in kForm; BuildForm() turns them into
// pixels through CDialogUnits.
constexpr int kFormWidth = 509;
constexpr int kFormHeight = 236;
// These two are pixels, not template units: PaneRect() sets them against the widget's own height.
constexpr int kPaneTop = 100;
constexpr int kPaneBottomGap = 10;

// Places are x, y, width and height in template units. The last field becomes the key by which the
// rest of this code finds a control: kFollow, the help table, the tab order and the findChild()
// calls use the same names, so a renamed control has to be renamed in all of them.
const ControlSpec kForm[] = {
    {1000, ControlKind::Tree, "", 7, 7, 207, 190, "taskTree"},
    {1002, ControlKind::Button, "Add new...", 7, 200, 50, 14, "addNew"},
    {1004, ControlKind::Button, "Remove", 58, 200, 50, 14, "remove"},
    {1005, ControlKind::Button, "Copy", 107, 200, 50, 14, "copy"},
    {1006, ControlKind::Button, "Move Up", 164, 202, 50, 14, "moveUp"},
    {1007, ControlKind::Button, "MoveDown", 164, 215, 50, 14, "moveDown"},
    {1003, ControlKind::Button, "RUN", 7, 215, 50, 14, "run"},
    {1031, ControlKind::Label, "Static", 221, 7, 174, 11, "typeText"},
    {-1, ControlKind::Label, "Task name", 221, 19, 80, 13, "taskNameLabel"},
    {1028, ControlKind::Edit, "", 367, 20, 135, 13, "nameEdit"},
    {1029, ControlKind::Label, "Proirity:", 220, 31, 90, 13, "priorityText"},
    {1011, ControlKind::Frame, "", 225, 88, 277, 141, "placeholder"},
};

// How each control of the form follows a view larger than the form. The extra width is shared
// between the tree (left) and the pane (right) in the proportion of their template widths; the
// extra height goes to the tree and the pane.
enum Follow : unsigned {
    kStay = 0,
    kRightOfTree = 1,     // moves right with the tree's growth
    kWiderWithTree = 2,   // grows with the tree
    kWiderWithPane = 4,   // grows with the pane
    kBelowTree = 8,       // moves down with the tree's growth
    kTallerWithTree = 16  // grows in height
};

// Ties a control, by its object name, to a combination of the Follow bits.
struct FollowRule {
    const char* name;
    unsigned follow;
};

const FollowRule kFollow[] = {
    {"taskTree", kWiderWithTree | kTallerWithTree},
    {"addNew", kBelowTree},
    {"remove", kBelowTree},
    {"copy", kBelowTree},
    {"run", kBelowTree},
    {"moveUp", kRightOfTree | kBelowTree},
    {"moveDown", kRightOfTree | kBelowTree},
    {"typeText", kRightOfTree | kWiderWithPane},
    {"taskNameLabel", kRightOfTree},
    {"nameEdit", kRightOfTree | kWiderWithPane},
    {"priorityText", kRightOfTree | kWiderWithPane},
    {"placeholder", kRightOfTree | kWiderWithPane | kTallerWithTree},
};
// The widths of the tree and of the placeholder in kForm, used only as a ratio: 484 extra pixels
// would give the tree 207 and the pane 277. They must be changed together with the form.
constexpr int kTreeShare = 207;
constexpr int kPaneShare = 277;

// A control without a rule keeps its place and size from the template.
unsigned FollowOf(const QString& name) {
    for (const FollowRule& rule : kFollow)
        if (name == QLatin1String(rule.name))
            return rule.follow;
    return kStay;
}

struct AddTaskEntry {
    int command;
    TaskKind kind;
    const char* text;
};

// One table serves both directions: AddTaskMenuItems() builds the menu from it and KindOfCommand()
// turns the chosen command back into a kind, so a new kind needs just one row here.
const AddTaskEntry kAddTaskMenu[] = {
    {CDravelView::kCopyFilesTask, TaskKind::copy_files, "Copy files task"},
    {CDravelView::kCopyFolderTask, TaskKind::copy_folder, "Copy folder task"},
    {CDravelView::kExecuteProcess, TaskKind::execute, "Execute process"},
    {CDravelView::kBatchExecute, TaskKind::batch_execute, "Batch execute"},
    {CDravelView::kRootTask, TaskKind::root, "Root"},
    {CDravelView::kNotificationTask, TaskKind::notification, "Notification"},
};

constexpr int kUnattendedPause = 1000;  // ms between the window shown and the run

// The mark's value is the index, so the pictures must stand in the order of the RunMark values,
// and a new mark needs its picture here. The icons are made at the first call, when the
// application object that pixmaps need exists.
QIcon MarkedIcon(RunMark mark) {
    static const QIcon icons[] = {
        MarkedTaskPicture(0, RunMark::none),    MarkedTaskPicture(0, RunMark::running),
        MarkedTaskPicture(0, RunMark::done),    MarkedTaskPicture(0, RunMark::failed),
        MarkedTaskPicture(0, RunMark::stopped), MarkedTaskPicture(0, RunMark::skipped)};
    return icons[static_cast<int>(mark)];
}

// Seconds with one decimal below a minute, then minutes and two-digit seconds with the fraction
// cut off: 12.34 gives "12.3 s" and 125.7 gives "2:05". There is no hour field, so 3725 gives
// "62:05".
QString Duration(double seconds) {
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds, 0, 'f', 1);
    const long whole = static_cast<long>(seconds);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString Steps(std::uint64_t count) {
    return count == 1 ? QStringLiteral("1 step") : QStringLiteral("%1 steps").arg(count);
}

// The badge in one word, for the accessible text of an item; RunMark::none gives an empty string.
QString MarkWord(RunMark mark) {
    switch (mark) {
        case RunMark::running:
            return QStringLiteral("running");
        case RunMark::done:
            return QStringLiteral("done");
        case RunMark::failed:
            return QStringLiteral("failed");
        case RunMark::stopped:
            return QStringLiteral("stopped");
        case RunMark::skipped:
            return QStringLiteral("skipped");
        case RunMark::none:
            break;
    }
    return {};
}

// What the tooltip of a marked task says under its name.
QString MarkText(const TaskMarkChange& mark) {
    switch (mark.mark) {
        case RunMark::running:
            return QStringLiteral("Running");
        case RunMark::done:
            return QStringLiteral("Done in %1").arg(Duration(mark.elapsed));
        case RunMark::failed:
            return QStringLiteral("%1 failed, in %2")
                .arg(Steps(mark.failed_steps), Duration(mark.elapsed));
        case RunMark::stopped:
            if (mark.answered_no)
                return QStringLiteral("Answered No after %1: the run ended here")
                    .arg(Duration(mark.elapsed));
            return QStringLiteral("Stopped after %1").arg(Duration(mark.elapsed));
        case RunMark::skipped:
            return QStringLiteral("Skipped: switched off");
        case RunMark::none:
            break;
    }
    return {};
}

// KiB is the smallest unit, so 512 bytes read "0.5 KiB"; 1,572,864 bytes read "1.5 MiB", and from
// 1 GiB on there are two decimals.
QString SizeText(std::uint64_t bytes) {
    constexpr double kKiB = 1024.0;
    const double value = static_cast<double>(bytes);
    if (value < kKiB * kKiB)
        return QStringLiteral("%1 KiB").arg(value / kKiB, 0, 'f', 1);
    if (value < kKiB * kKiB * kKiB)
        return QStringLiteral("%1 MiB").arg(value / (kKiB * kKiB), 0, 'f', 1);
    return QStringLiteral("%1 GiB").arg(value / (kKiB * kKiB * kKiB), 0, 'f', 2);
}

const QIcon& TaskIcon() {
    static const QIcon icon(StripPicture(0));
    return icon;
}

CTaskItem* ItemOf(TreeItem handle) {
    // The handle is the item's address (HandleOf): it goes back to the pointer it was made from.
    return reinterpret_cast<CTaskItem*>(handle);  // NOLINT(performance-no-int-to-ptr)
}
// The address is stored from a QTreeWidgetItem pointer and read back by ItemOf() as a CTaskItem,
// so both must share one address: QTreeWidgetItem has to stay the first base of CTaskItem. Handle
// 0 means that the task has no item.
TreeItem HandleOf(QTreeWidgetItem* item) {
    return reinterpret_cast<TreeItem>(item);
}

// The item under the pointer is highlighted and underlined, as hot tracking shows it.
class CHotTrackDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Works on a copy of the option. The hover state is taken out before the base class paints, so
    // that the style adds no hover look of its own; a selected item keeps its normal colours.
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
    // A counter rather than a flag, because guarded functions call one another: the inner guard
    // going must not end the outer one's protection. OnItemChanged() ignores notices while the
    // count is above zero.
    explicit UpdateGuard(int& counter) : counter_(counter) { ++counter_; }
    ~UpdateGuard() { --counter_; }
    // A copy would count down a second time for a single count up.
    UpdateGuard(const UpdateGuard&) = delete;
    UpdateGuard& operator=(const UpdateGuard&) = delete;

private:
    int& counter_;
};

// Sorts pointers and leaves the task list alone. The sort is stable, so tasks of equal priority
// keep their order in the list, the same rule SortItemChildren() follows for items that exist
// already.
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
    setText(0, FromNarrow(task->get_name()));
    // Every branch but the top one can be dragged; any task takes a dropped one.
    Qt::ItemFlags flags =
        Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsDropEnabled;
    // The root has no parent and so cannot be dragged.
    if (task->get_parent() != nullptr)
        flags |= Qt::ItemIsDragEnabled;
    setFlags(flags);
    // Sub-tasks without items yet: the expand arrow is forced on, or the user could not open the
    // branch that makes them.
    if (!children_made)
        setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    // From here the task can find its item. Whoever deletes the item has to clear this handle, as
    // ForgetItems() does, or it would point to freed memory.
    task->tree_item = HandleOf(this);
}

QVariant CTaskItem::data(int column, int role) const {
    // The check state is not stored in the item but read from the task, so a repaint is enough
    // after a flag has changed. While setData() is telling its listeners, the state just asked for
    // is given instead.
    if (column == 0 && role == Qt::CheckStateRole && task != nullptr) {
        if (asked_check_ >= 0)
            return asked_check_;
        return static_cast<int>(task->is_enabled() ? Qt::Checked : Qt::Unchecked);
    }
    if (column != 0 || (role != Qt::DecorationRole && role != Qt::ToolTipRole &&
                        role != Qt::AccessibleTextRole && role != Qt::AccessibleDescriptionRole))
        return QTreeWidgetItem::data(column, role);
    // An item that is not in a tree yet has no tree widget, and then it simply shows no mark.
    const auto* tree = static_cast<const CTaskTree*>(treeWidget());
    const TaskMarkChange* mark = tree != nullptr ? tree->MarkOf(task) : nullptr;
    switch (role) {
        case Qt::DecorationRole:
            return mark != nullptr ? MarkedIcon(mark->mark) : TaskIcon();
        case Qt::AccessibleTextRole:
            // The badge of the run, in words: a screen reader says how the task did.
            return mark != nullptr ? text(0) + QStringLiteral(", ") + MarkWord(mark->mark)
                                   : text(0);
        case Qt::AccessibleDescriptionRole:
            return QStringLiteral("%1 task, priority %2%3")
                .arg(QString::fromStdString(kind_name(task->get_kind())))
                .arg(task->priority)
                .arg(mark != nullptr ? QStringLiteral("; ") + MarkText(*mark) : QString());
        default:
            break;
    }
    // The tooltip is the role that is left here: the name, and under it how the run went when
    // there is a mark.
    return mark != nullptr ? text(0) + QLatin1Char('\n') + MarkText(*mark) : text(0);
}

void CTaskItem::setData(int column, int role, const QVariant& value) {
    if (column != 0 || role != Qt::CheckStateRole || task == nullptr) {
        QTreeWidgetItem::setData(column, role, value);
        return;
    }
    // Nothing is stored: the listeners see the asked state while they hear of it, and may
    // change the task's flag (or refuse to).
    const int previous = asked_check_;
    // A partly checked value counts as checked; the task's flag has just two states.
    asked_check_ = value.toInt() == Qt::Unchecked ? Qt::Unchecked : Qt::Checked;
    // Runs the itemChanged listeners before it returns. OnItemChanged() reads the asked state
    // through data() and sets the task's flag or refuses; once asked_check_ is back, the box shows
    // whatever the flag then is.
    emitDataChanged();
    asked_check_ = previous;
}

void CTaskItem::Refresh() {
    // Opens the protected emitDataChanged() to the view and the tree. Nothing is passed along,
    // since data() reads the task and its mark afresh.
    emitDataChanged();
}

// Used by sortChildren(). `order` breaks ties and is brought up to date just by
// SortItemChildren(), so sorting by another way would compare old positions.
bool CTaskItem::operator<(const QTreeWidgetItem& other) const {
    const auto& that = static_cast<const CTaskItem&>(other);
    const int by_priority = CDravelView::CompareTaskPriority(task, that.task);
    return by_priority != 0 ? by_priority < 0 : order < that.order;
}

// CTaskTree

CTaskTree::CTaskTree(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    // Names are shown whole: the column is as wide as its longest label and the tree scrolls
    // sideways, instead of cutting a label with "...".
    setTextElideMode(Qt::ElideNone);
    // A stretched last section would take the view's width and override the fit to the contents.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

// The pointer leads into the mark table and is good until the marks next change; null means no
// mark.
const TaskMarkChange* CTaskTree::MarkOf(const CTask* task) const {
    const auto found = marks_.constFind(task);
    return found == marks_.constEnd() ? nullptr : &found.value();
}

// A later mark replaces the task's earlier one. A task in a branch not opened yet has no item to
// repaint; its item finds the mark through MarkOf() when it is made and painted.
void CTaskTree::SetMark(const TaskMarkChange& mark) {
    marks_.insert(mark.task, mark);
    if (mark.task->tree_item != 0)
        ItemOf(mark.task->tree_item)->Refresh();
}

// One notice covers the whole row range from the first to the last child. Without children there
// is no index to name, hence the early return.
void CTaskTree::ShowChildrenChanged(QTreeWidgetItem* parent, int role) {
    const int count = parent->childCount();
    if (count == 0)
        return;
    const QModelIndex first = indexFromItem(parent->child(0));
    const QModelIndex last = indexFromItem(parent->child(count - 1));
    emit model()->dataChanged(first, last, {role});
}

// Tells whether there was anything to clear, so that the view announces cleared marks only then.
// One repaint of the viewport stands in for a notice per item.
bool CTaskTree::ClearMarks() {
    if (marks_.isEmpty())
        return false;
    marks_.clear();
    viewport()->update();
    return true;
}

void CTaskTree::startDrag(Qt::DropActions supported) {
    // The view moves a dropped branch itself. Qt's own drag would then remove the selected rows
    // once the window system reports a move, and the moved branch (selected at its new place)
    // would vanish from the tree while its tasks stay in the document.
    QTreeWidgetItem* item = currentItem();
    // Items without the drag flag, such as the root's, stop here.
    if (item == nullptr || !(item->flags() & Qt::ItemIsDragEnabled))
        return;
    QMimeData* rows = model()->mimeData({indexFromItem(item)});
    if (rows == nullptr)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(rows);
    drag->setPixmap(viewport()->grab(visualItemRect(item)));
    // The result is not used: the move is done in dropEvent(), before exec() returns.
    drag->exec(supported, Qt::MoveAction);
}

void CTaskTree::dropEvent(QDropEvent* event) {
    auto* dragged = static_cast<CTaskItem*>(currentItem());
    auto* target = static_cast<CTaskItem*>(itemAt(event->position().toPoint()));
    // Only a branch of this tree moves, and the view does the moving: Qt moves nothing.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The base class's dropEvent() is not called, so the scrolling and the dragging state it would
    // end are ended here.
    stopAutoScroll();
    setState(NoState);
    viewport()->update();
    // A drop from another widget, or one on empty space, changes nothing.
    if (event->source() != this || dragged == nullptr || target == nullptr ||
        dragged->task == nullptr || target->task == nullptr)
        return;
    CTask* parent = nullptr;
    CTask* after = nullptr;
    switch (dropIndicatorPosition()) {
        case OnItem: {
            // Onto a task: its last sub-task.
            parent = target->task;
            const std::vector<TaskPtr>& subs = parent->sub_tasks();
            // Searches from the end for the last sub-task other than the dragged one. Dropped onto
            // its own parent with the list A, B, dragged, the branch goes after B; with no other
            // sub-task `after` stays null.
            for (auto it = subs.rbegin(); it != subs.rend() && after == nullptr; ++it)
                if (it->get() != dragged->task)
                    after = it->get();
            break;
        }
        case AboveItem: {
            QTreeWidgetItem* owner = target->parent();
            // Nothing can stand beside the top item, as the document has one root.
            if (owner == nullptr)
                return;
            parent = static_cast<CTaskItem*>(owner)->task;
            // The row above the target is the one to follow, passing over the dragged item itself.
            // With rows A, D, B and D dropped above B, the row above is D, so A is taken; a drop
            // above the first row leaves null, the front of the list.
            int at = owner->indexOfChild(target) - 1;
            if (at >= 0 && owner->child(at) == dragged)
                --at;
            after = at >= 0 ? static_cast<CTaskItem*>(owner->child(at))->task : nullptr;
            break;
        }
        case BelowItem: {
            if (target->parent() == nullptr)
                return;
            parent = static_cast<CTaskItem*>(target->parent())->task;
            // A drop just below itself makes `after` the dragged task, which MoveTask() turns
            // down.
            after = target->task;
            break;
        }
        case OnViewport:
            return;
    }
    emit BranchDropped(dragged->task, parent, after);
}

QItemSelectionModel::SelectionFlags CTaskTree::selectionCommand(const QModelIndex& index,
                                                                const QEvent* event) const {
    // A click into empty space or a Ctrl+click on the selected item would leave no selection
    // while the panes still show the current task.
    const QItemSelectionModel::SelectionFlags command = QTreeWidget::selectionCommand(index, event);
    if (!index.isValid() || (command & QItemSelectionModel::Deselect))
        return QItemSelectionModel::NoUpdate;
    return command;
}

// CDravelView

CDravelView::CDravelView(CDravelDoc* document, CDialogs& dialogs, QWidget* parent)
    : QWidget(parent), document_(document), dialogs_(dialogs) {
    setObjectName(QStringLiteral("view"));
    // Made before ConnectSignals(), which links the document's Saved signal to it.
    undo_stack_ = new QUndoStack(this);
    // Undone back to the state last opened or saved, the document is unmodified again.
    connect(undo_stack_, &QUndoStack::cleanChanged, this, [this](bool clean) {
        // The way to "modified" is not taken here: MarkModified() sets that flag when a change is
        // made.
        if (clean)
            document_->SetModifiedFlag(false);
    });
    BuildForm();
    ConnectSignals();
}

CDravelView::~CDravelView() {
    // The commands go while the view can still forget the tasks they hold, and their going
    // tells the document nothing.
    QObject::disconnect(undo_stack_, nullptr, this, nullptr);
    delete undo_stack_;
    undo_stack_ = nullptr;
    if (session_ != nullptr) {
        // Stopped and waited for; its last lines and its outcome go nowhere.
        session_.reset();
        // Pairs with the override cursor set in BeginSession(); OnRunFinished() does not come any
        // more to take it back.
        QApplication::restoreOverrideCursor();
    }
    // The items refer to tasks that the document still owns; they go without touching them.
    tree_->blockSignals(true);
    tree_->clear();
}

void CDravelView::BuildForm() {
    // The units are measured from the widget's font, so the font has to be set first.
    setFont(DialogFont());
    const CDialogUnits units(font());
    for (const ControlSpec& entry : kForm) {
        QWidget* made = nullptr;
        // The tree is made here, because the view needs its own CTaskTree for drags and marks;
        // CreateControl() gets it to place.
        if (entry.kind == ControlKind::Tree)
            made = tree_ = new CTaskTree(this);
        QWidget* control = CreateControl(this, entry, units, made);
        // The geometry at template size is kept. PlaceControls() computes from it each time, so
        // rounding does not add up over many resizes.
        placed_.push_back({control, control->geometry()});
    }
    form_size_ = QSize(units.X(kFormWidth), units.Y(kFormHeight));
    setMinimumSize(form_size_);
    resize(form_size_);

    tree_->setRootIsDecorated(true);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A branch is moved by dragging it (the view moves the tasks, see MoveTask).
    tree_->setDragDropMode(QAbstractItemView::InternalMove);
    tree_->setDefaultDropAction(Qt::MoveAction);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setSortingEnabled(false);
    // Lets the view take the height of one row for all, instead of measuring every row of a large
    // tree.
    tree_->setUniformRowHeights(true);
    tree_->setIconSize(QSize(kStripPictureWidth, kStripPictureHeight));
    // Mouse tracking and the hover attribute make the item under the pointer repaint as the
    // pointer moves, which CHotTrackDelegate relies on.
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

    // These are found by their names in kForm, so they can be looked up only after the loop has
    // made the controls. DescribeForm() then uses name_edit_.
    placeholder_ = findChild<QWidget*>(QStringLiteral("placeholder"));
    name_edit_ = findChild<QLineEdit*>(QStringLiteral("nameEdit"));
    priority_label_ = findChild<QLabel*>(QStringLiteral("priorityText"));
    type_label_ = findChild<QLabel*>(QStringLiteral("typeText"));
    DescribeForm();
}

void CDravelView::DescribeForm() {
    struct Help {
        const char* name;
        const char* accessible_name;  // null: the caption says it
        const char* text;
    };
    // A null accessible name leaves the caption to speak for the control; a null text leaves out
    // the tooltip and the description. "MoveDown" gets a name of its own since its caption has no
    // space.
    static const Help kHelp[] = {
        {"taskTree", "Task tree",
         "The tasks, each below the task it belongs to; a task's box switches it and its whole "
         "branch on or off"},
        {"addNew", nullptr, "Add a task of a chosen kind under the selected task (Insert)"},
        {"remove", nullptr, "Remove the selected task with its whole branch (Delete)"},
        {"copy", nullptr, "Add a copy of the selected task and its branch beside it (Ctrl+D)"},
        {"moveUp", nullptr,
         "Lower the selected task's priority by one: it runs earlier once it passes a sibling "
         "(Ctrl+Up)"},
        {"moveDown", "Move Down",
         "Raise the selected task's priority by one: it runs later once it passes a sibling "
         "(Ctrl+Down)"},
        {"run", nullptr, "Run the whole tree (F5); while it runs, stop it"},
        {"nameEdit", "Task name", "The selected task's name, as the tree shows it"},
        {"typeText", "Task type", nullptr},
        {"priorityText", "Task priority", nullptr},
    };
    for (const Help& entry : kHelp) {
        // The result is used without a test, so each name in the table must be one from kForm.
        QWidget* widget = findChild<QWidget*>(QString::fromLatin1(entry.name));
        if (entry.accessible_name != nullptr)
            widget->setAccessibleName(QString::fromLatin1(entry.accessible_name));
        if (entry.text != nullptr) {
            widget->setToolTip(QString::fromLatin1(entry.text));
            widget->setAccessibleDescription(QString::fromLatin1(entry.text));
        }
    }
    // The buddy ties the label to the edit field, so assistive tools can tell what the field is
    // for.
    findChild<QLabel*>(QStringLiteral("taskNameLabel"))->setBuddy(name_edit_);
}

void CDravelView::AddTreeCommand(const char* name, const QString& text, const QKeySequence& key,
                                 void (CDravelView::*command)()) {
    // Bound to the tree only: Delete and Insert keep their meaning in the text fields.
    auto* action = new QAction(text, tree_);
    // ContextMenu() finds the action again by this name and puts the same object into the menu.
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(key);
    action->setShortcutContext(Qt::WidgetShortcut);
    tree_->addAction(action);
    connect(action, &QAction::triggered, this, command);
}

void CDravelView::SetTabOrder() {
    // The left column (the tree and its buttons, row by row), then the right one (the name and
    // the pane below it).
    QWidget* previous = tree_;
    for (const char* name : {"addNew", "remove", "copy", "moveUp", "run", "moveDown", "nameEdit"}) {
        QWidget* next = findChild<QWidget*>(QString::fromLatin1(name));
        // Each call places one widget after the one before, so the chain has to be built in order.
        // The panes come last and must exist already, which is why OnInitialUpdate() calls this
        // after making them.
        setTabOrder(previous, next);
        previous = next;
    }
    for (CPropPane* pane : panes_) {
        setTabOrder(previous, pane);
        previous = pane;
    }
}

void CDravelView::ConnectSignals() {
    AddTreeCommand("treeAddNew", QStringLiteral("Add new..."), QKeySequence(Qt::Key_Insert),
                   &CDravelView::OnAddNew);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The menu's commands act on the current item, so a right click selects the item under it
        // first. On empty space the selection stays.
        if (QTreeWidgetItem* item = tree_->itemAt(at))
            tree_->setCurrentItem(item);
        ContextMenu()->popup(tree_->viewport()->mapToGlobal(at));
    });
    // Ctrl+F anywhere in the form shows the find field; Esc in it hides it again.
    find_ = new QLineEdit(this);
    find_->setObjectName(QStringLiteral("findField"));
    find_->setPlaceholderText(QStringLiteral("Find a task by name"));
    find_->setAccessibleName(QStringLiteral("Find a task"));
    find_->setToolTip(QStringLiteral("Shows only the tasks whose names hold this text (Esc: all)"));
    find_->setClearButtonEnabled(true);
    for (QToolButton* clear : find_->findChildren<QToolButton*>())
        clear->setAccessibleName(QStringLiteral("Clear the find field"));
    find_->hide();
    connect(find_, &QLineEdit::textChanged, this, &CDravelView::FilterTree);
    auto* find = new QAction(QStringLiteral("Find"), this);
    find->setObjectName(QStringLiteral("viewFind"));
    find->setShortcut(QKeySequence::Find);
    // Works wherever the focus is within the form, unlike the tree commands.
    find->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(find);
    connect(find, &QAction::triggered, this, [this] { ShowFindField(true); });
    auto* close_find = new QAction(find_);
    close_find->setShortcut(QKeySequence(Qt::Key_Escape));
    close_find->setShortcutContext(Qt::WidgetShortcut);
    find_->addAction(close_find);
    connect(close_find, &QAction::triggered, this, [this] { ShowFindField(false); });
    AddTreeCommand("treeRemove", QStringLiteral("Remove"), QKeySequence(Qt::Key_Delete),
                   &CDravelView::OnRemove);
    AddTreeCommand("treeCopy", QStringLiteral("Copy"), QKeySequence(Qt::CTRL | Qt::Key_D),
                   &CDravelView::OnCopy);
    AddTreeCommand("treeMoveUp", QStringLiteral("Move Up"), QKeySequence(Qt::CTRL | Qt::Key_Up),
                   &CDravelView::OnMoveUp);
    AddTreeCommand("treeMoveDown", QStringLiteral("MoveDown"),
                   QKeySequence(Qt::CTRL | Qt::Key_Down), &CDravelView::OnMoveDown);
    auto button = [this](const char* name) {
        return findChild<QPushButton*>(QString::fromLatin1(name));
    };
    connect(button("addNew"), &QPushButton::clicked, this, &CDravelView::OnAddNew);
    connect(button("remove"), &QPushButton::clicked, this, &CDravelView::OnRemove);
    connect(button("copy"), &QPushButton::clicked, this, &CDravelView::OnCopy);
    connect(button("moveUp"), &QPushButton::clicked, this, &CDravelView::OnMoveUp);
    connect(button("moveDown"), &QPushButton::clicked, this, &CDravelView::OnMoveDown);
    connect(button("run"), &QPushButton::clicked, this, &CDravelView::OnRunButton);
    // Clicks, keys and calls to setCurrentItem() by the view itself all arrive here, which makes
    // it the one place where the right-hand side follows the tree.
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { OnCurrentItemChanged(current); });
    connect(tree_, &QTreeWidget::itemChanged, this, &CDravelView::OnItemChanged);
    connect(tree_, &CTaskTree::BranchDropped, this,
            [this](CTask* task, CTask* parent, CTask* after) { MoveTask(task, parent, after); });
    // Opening a branch is what makes its items the first time.
    connect(tree_, &QTreeWidget::itemExpanded, this, &CDravelView::MakeChildItems);
    // textEdited, not textChanged: when FillControls() puts another task's name into the field, it
    // must not come back as a rename.
    connect(name_edit_, &QLineEdit::textEdited, this, &CDravelView::OnNameEdited);
    // The document sends this while the old tree still exists. The reset drops what points into
    // the old tasks, and then the new tree is shown.
    connect(document_, &CDravelDoc::TreeReplaced, this, [this] {
        ResetForNewTree();
        OnInitialUpdate();
    });
    connect(document_, &CDravelDoc::TreeClosing, this, &CDravelView::ResetForNewTree);
    // The state just written becomes the clean one, which undo and redo are measured against from
    // then on.
    connect(document_, &CDravelDoc::Saved, undo_stack_, &QUndoStack::setClean);
    // The title also changes when a save gives the document another path, and the panes then need
    // its new folder.
    connect(document_, &CDravelDoc::TitleChanged, this, [this] {
        for (CPropPane* pane : panes_)
            pane->SetDocumentFolder(DocumentFolder());
    });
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

// A command that is not in the table, as when no entry was chosen, gives `unknown`, and OnAddNew()
// then adds nothing.
TaskKind CDravelView::KindOfCommand(int command) {
    for (const AddTaskEntry& entry : kAddTaskMenu)
        if (entry.command == command)
            return entry.kind;
    return TaskKind::unknown;
}

QString CDravelView::DocumentFolder() const {
    const QString& path = document_->GetPathName();
    // Empty while the document is untitled, as it has no folder then.
    return path.isEmpty() ? QString() : QDir::toNativeSeparators(QFileInfo(path).absolutePath());
}

// The tree

void CDravelView::OnInitialUpdate() {
    // Runs at the first show and again for each replaced tree. The items are made before the panes
    // exist, which works because OnUpdate() blocks the tree's signals; the selection at the end
    // needs the panes and so comes last.
    FillControls();
    OnUpdate();
    emit FitFrameToForm(form_size_);
    // The panes are made once and serve each later document.
    if (!initialized_) {
        panes_ = CreatePropPanes(this, dialogs_);
        for (CPropPane* pane : panes_) {
            pane->hide();
            connect(pane, &CPropPane::Modified, this, [this, pane] { OnPaneModified(pane); });
        }
        name_edit_->setEnabled(false);
        SetTabOrder();
    }
    // At the form's own size each pane shows its controls where its template has them.
    const QRect base_place = placed_[PlaceholderIndex()].base;
    // The pane's height at template size: the form's height less the 100 pixels above and the 10
    // below, and not less than zero.
    const QSize pane_base(base_place.width(),
                          std::max(0, form_size_.height() - kPaneBottomGap - kPaneTop));
    for (CPropPane* pane : panes_) {
        pane->SetDocumentFolder(DocumentFolder());
        pane->SetBaseSize(pane_base);
    }
    // Until this is set, label updates, check refreshes and unattended runs asked for from outside
    // do nothing.
    initialized_ = true;
    // A new or opened tree starts with its top item selected, so that "Add new..." acts at once.
    SelectTopItem();
}

void CDravelView::SelectTopItem() {
    if (QTreeWidgetItem* top = tree_->topLevelItem(0))
        tree_->setCurrentItem(top);
}

namespace {

/// Tasks whose items are not made yet have none.
void ForgetItems(CTask* task) {
    // Recurses through the whole branch. Must run when items are deleted, or ItemOfTask() would
    // hand out their old addresses.
    task->tree_item = 0;
    for (const TaskPtr& sub : task->sub_tasks())
        ForgetItems(sub.get());
}

}  // namespace

void CDravelView::OnUpdate() {
    CTask* root = document_->root_task.get();
    if (root == nullptr)
        return;
    // The items are about to be deleted by clear(), so the handles go first; a task without a
    // handle gets a new item on demand.
    ForgetItems(root);
    UpdateGuard guard(updating_);
    tree_->setUpdatesEnabled(false);
    tree_->blockSignals(true);
    tree_->clear();
    // Just the root's item is made here; the others follow as their branches are opened or needed.
    AddTaskItem(root, nullptr);
    // Leaves no current item, so that the later selection of the top one is a real change and
    // reaches OnCurrentItemChanged().
    tree_->setCurrentItem(nullptr);
    tree_->blockSignals(false);
    tree_->setUpdatesEnabled(true);
}

void CDravelView::MakeChildItems(QTreeWidgetItem* item) {
    auto* shown = static_cast<CTaskItem*>(item);
    // May be called again freely: a branch whose items exist is left as it is.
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
    // The forced arrow is no longer needed, and with this policy it goes once the last child does.
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    item->addChildren(children);
}

// Makes missing items from the top down. For a task B under A in closed branches it first climbs
// to the root's item, then makes the root's children with A among them, then A's children with B.
// Null when the chain does not reach an item.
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

// Without a parent the item becomes a top-level one, as for the root.
QTreeWidgetItem* CDravelView::AddTaskItem(CTask* task, QTreeWidgetItem* parent) {
    UpdateGuard guard(updating_);
    auto* item = new CTaskItem(task);
    if (parent != nullptr)
        parent->addChild(item);
    else
        tree_->addTopLevelItem(item);
    return item;
}

// Lower numbers come first. The two are compared rather than subtracted, because a difference of
// unsigned values would wrap.
int CDravelView::CompareTaskPriority(const CTask* first, const CTask* second) {
    if (first->priority == second->priority)
        return 0;
    return first->priority < second->priority ? -1 : 1;
}

void CDravelView::SortItemChildren(QTreeWidgetItem* item) {
    if (document_->root_task == nullptr || item == nullptr)
        return;
    UpdateGuard guard(updating_);
    // Equal priorities stand as they do in the task list, which is the order a run takes them
    // in: the tree never shows an order the run does not follow.
    if (CTask* owner = static_cast<CTaskItem*>(item)->task) {
        // Positions are counted over the whole task list, including sub-tasks without items, so
        // that ties follow the list exactly.
        std::size_t position = 0;
        for (const TaskPtr& sub : owner->sub_tasks()) {
            if (sub->tree_item != 0)
                ItemOf(sub->tree_item)->order = position;
            ++position;
        }
    }
    item->sortChildren(0, Qt::AscendingOrder);
}

void CDravelView::ShowItemCheck(QTreeWidgetItem* item) {
    // The refresh is the view's own, so it must not be taken for a click on the box.
    UpdateGuard guard(updating_);
    static_cast<CTaskItem*>(item)->Refresh();
}

void CDravelView::SetCheckRecursive(QTreeWidgetItem* item, bool checked) {
    auto* shown = static_cast<CTaskItem*>(item);
    if (shown->task != nullptr)
        shown->task->set_enabled(checked);  // the task and its whole branch, items made or not
    ShowBranchChecks(item);
}

void CDravelView::ShowBranchChecks(QTreeWidgetItem* item) {
    // The boxes show the flags: the view is told once for the item and once for each made
    // branch below it, never item by item (a branch of 100,000 items is one notice).
    UpdateGuard guard(updating_);
    static_cast<CTaskItem*>(item)->Refresh();
    // An explicit stack takes the place of recursion. Just children that have made items of their
    // own are pushed, so closed branches cost nothing.
    std::vector<QTreeWidgetItem*> branches{item};
    while (!branches.empty()) {
        QTreeWidgetItem* branch = branches.back();
        branches.pop_back();
        tree_->ShowChildrenChanged(branch, Qt::CheckStateRole);
        for (int i = 0; i < branch->childCount(); ++i) {
            if (branch->child(i)->childCount() > 0)
                branches.push_back(branch->child(i));
        }
    }
}

// A task without an item needs nothing: its box is read from the flag once the item is made.
void CDravelView::RefreshChecks(CTask* task) {
    if (task->tree_item != 0)
        ShowBranchChecks(ItemOf(task->tree_item));
}

void CDravelView::refresh_task_checks() {
    if (!initialized_)
        return;
    if (QTreeWidgetItem* top = tree_->topLevelItem(0))
        ShowBranchChecks(top);
}

bool CDravelView::SelectTask(const CTask* task) {
    // The items of a closed branch are made on the way (the tree only ever changes tasks'
    // handles, never the tasks themselves).
    QTreeWidgetItem* item = ItemOfTask(const_cast<CTask*>(task));
    // False when the task has no way to an item in this tree.
    if (item == nullptr || item->treeWidget() != tree_)
        return false;
    // The branches above have to be open before scrollToItem() can bring the item into view.
    for (QTreeWidgetItem* up = item->parent(); up != nullptr; up = up->parent())
        up->setExpanded(true);
    tree_->setCurrentItem(item);
    tree_->scrollToItem(item);
    return true;
}

void CDravelView::OnItemChanged(QTreeWidgetItem* item, int column) {
    // Changes made under an UpdateGuard are the view's own.
    if (updating_ > 0 || column != 0)
        return;
    auto* shown = static_cast<CTaskItem*>(item);
    if (shown->task == nullptr)
        return;
    // A click and the space bar both arrive here: the box then applies to its whole branch.
    const bool checked = item->checkState(0) == Qt::Checked;
    // Other changes of an item, such as a new run mark, arrive here as well; the box then equals
    // the flag and nothing is to be done.
    if (checked == shown->task->is_enabled())
        return;
    if (RefuseWhileRunning()) {
        // The flag has not changed, so the refresh draws the box as it was.
        ShowItemCheck(item);
        return;
    }
    // Taken before the change, because the tasks below may have had differing flags and Undo must
    // give each its own back.
    BranchFlags before = FlagsOf(*shown->task);
    SetCheckRecursive(item, checked);
    MarkModified();
    // The flags are set already. push() also calls the command's redo once, so redoing a change
    // that is already in place has to be harmless.
    undo_stack_->push(edit_commands::Enable(*this, shown->task, std::move(before), checked));
    tree_->setCurrentItem(item);
}

void CDravelView::update_task_label(TreeItem item, CTask* task) {
    // Handle 0 is a task whose item is not made yet; it takes the name from the task when it is
    // made.
    if (!initialized_ || item == 0)
        return;
    UpdateGuard guard(updating_);
    ItemOf(item)->setText(0, FromNarrow(task->get_name()));
}

// Goes through the whole branch, since marks, logged tasks and panes may refer to a task at any
// depth.
void CDravelView::ForgetTasks(const CTask& task) {
    OnTaskDestroyed(&task);
    for (const TaskPtr& sub : task.sub_tasks())
        ForgetTasks(*sub);
}

void CDravelView::OnTaskDestroyed(const CTask* task) {
    // A later task may be given the same address, and an old log line or mark would then seem to
    // belong to it.
    logged_tasks_.erase(task);
    tree_->ForgetMark(task);
    if (selected_task_ == task)
        selected_task_ = nullptr;
    for (CPropPane* pane : panes_)
        if (pane->BoundTask() == task)
            pane->ClearTask();
}

void CDravelView::ResetForNewTree() {
    // The commands refer to the tasks of the tree that goes; they go first.
    undo_stack_->clear();
    pane_before_.clear();
    ClearMarks();
    logged_tasks_.clear();
    for (CPropPane* pane : panes_)
        pane->ClearTask();
    HideCurrentPane();
    selected_task_ = nullptr;
    name_text_.clear();
    type_text_.clear();
    priority_text_.clear();
    FillControls();
    name_edit_->setEnabled(false);
    // Clearing would report a changed current item for tasks that are on their way out, hence the
    // blocked signals.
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

// Finds the record that holds the placeholder's geometry at template size; the widget itself may
// have grown since.
std::size_t CDravelView::PlaceholderIndex() const {
    for (std::size_t i = 0; i < placed_.size(); ++i)
        if (placed_[i].widget == placeholder_)
            return i;
    return 0;
}

// The left edge and the width follow the placeholder, the top and the bottom are fixed in pixels:
// in a view 400 high the pane starts at 100 and is 290 high.
QRect CDravelView::PaneRect() const {
    const QRect place = placeholder_->geometry();
    const int bottom = height() - kPaneBottomGap;
    return QRect(place.left(), kPaneTop, place.width(), std::max(0, bottom - kPaneTop));
}

// Null for a kind that has no pane; ShowTask() then returns false and the caller hides the pane in
// view.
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
    name_text_ = FromNarrow(task->get_name());
    type_text_ =
        QStringLiteral("Task type = %1").arg(QString::fromStdString(kind_name(task->get_kind())));
    priority_text_ =
        QStringLiteral("Task proirity: %1").arg(static_cast<std::int32_t>(task->priority));
    FillControls();
    CPropPane* pane = PaneOfKind(task->get_kind());
    if (pane == nullptr)
        return false;
    pane->SetTask(task);
    // The values as the pane begins to edit them: OnPaneModified() compares against these to build
    // an undo step.
    pane_before_[pane] = {task, TaskValues::Of(*task)};
    // The same kind as before: the pane is in place and has just been given the new task.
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
    // The typed text is kept, but while a run goes on the task is not renamed.
    if (selected_task_ == nullptr || session_ != nullptr)
        return;
    const std::string name = ToNarrow(text);
    const std::string before = selected_task_->get_name();
    // Compared after conversion to the task's own encoding: a text that comes out the same makes
    // no undo step.
    if (name == before)
        return;
    selected_task_->set_name(name);
    update_task_label(selected_task_->tree_item, selected_task_);
    MarkModified();
    undo_stack_->push(edit_commands::Rename(*this, selected_task_, before, name));
}

void CDravelView::MarkModified() {
    // What the latest run showed is about the tree as it was.
    ClearMarks();
    document_->SetModifiedFlag(true);
}

void CDravelView::ClearMarks() {
    if (tree_->ClearMarks())
        emit MarksCleared();
}

// Gives true, and tells the user in the status line, when an edit has to be dropped; callers
// return at once. Buttons are disabled during a run, but shortcuts, drags and check boxes still
// come this way.
bool CDravelView::RefuseWhileRunning() {
    if (session_ == nullptr)
        return false;
    emit StatusMessage(
        QStringLiteral("The tasks are running: the tree changes when they are done"));
    return true;
}

void CDravelView::PlaceControls() {
    const int dx = std::max(0, width() - form_size_.width());
    const int dy = std::max(0, height() - form_size_.height());
    // The division rounds down and the pane gets the rest, so the two shares add up to dx: of 100
    // extra pixels the tree gets 42 and the pane 58.
    const int tree_dx = dx * kTreeShare / (kTreeShare + kPaneShare);
    const int pane_dx = dx - tree_dx;
    for (const Placed& entry : placed_) {
        const unsigned follow = FollowOf(entry.widget->objectName());
        // Starts from the template's place, not from where the control is now.
        QRect place = entry.base;
        if (follow & kRightOfTree)
            place.translate(tree_dx, 0);
        if (follow & kBelowTree)
            place.translate(0, dy);
        if (follow & kWiderWithTree)
            place.setWidth(place.width() + tree_dx);
        if (follow & kWiderWithPane)
            place.setWidth(place.width() + pane_dx);
        if (follow & kTallerWithTree)
            place.setHeight(place.height() + dy);
        entry.widget->setGeometry(place);
    }
    // Last, because it takes its room from the tree's geometry just set. The loop gives the tree
    // its full height back first, so repeated calls do not shrink it further.
    PlaceFindField();
}

void CDravelView::PlaceFindField() {
    // The field is made in ConnectSignals(), after BuildForm() has already sized the view.
    if (find_ == nullptr || !find_->isVisible())
        return;
    // Over the tree, which gives it the room.
    const QRect tree = tree_->geometry();
    const int height = find_->sizeHint().height();
    find_->setGeometry(tree.x(), tree.y(), tree.width(), height);
    tree_->setGeometry(tree.adjusted(0, height + 2, 0, 0));
}

void CDravelView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The placeholder has to move first, since PaneRect() reads its geometry.
    PlaceControls();
    if (current_pane_ != nullptr)
        current_pane_->setGeometry(PaneRect());
}

// Editing commands

void CDravelView::OnAddNew() {
    if (RefuseWhileRunning())
        return;
    // The menu opens under its button, whether the button was clicked or the key pressed.
    const QWidget* button = findChild<QPushButton*>(QStringLiteral("addNew"));
    const QPoint at = button->mapToGlobal(QPoint(0, button->height()));
    const int command = dialogs_.AddTaskMenu(this, at, AddTaskMenuItems());
    const TaskKind kind = KindOfCommand(command);
    if (kind != TaskKind::unknown)
        AddNewTask(kind);
}

void CDravelView::AddNewTask(TaskKind kind) {
    // Asked again here, because the context menu calls this function directly.
    if (RefuseWhileRunning())
        return;
    CTaskItem* item = SelectedItem();
    if (item == nullptr || item->task == nullptr) {
        emit StatusMessage(QStringLiteral("Select the task that is to get the new task"));
        return;
    }
    TaskPtr made = create_task(kind);
    if (made == nullptr)
        return;
    made->set_name("new_" + kind_name(kind));
    const QString text = QStringLiteral("Add %1").arg(FromNarrow(made->get_name()));
    // The index is the present count, so the task goes to the end of the list. push() runs the
    // command's redo at once, and the insertion happens there, not in this function.
    undo_stack_->push(edit_commands::Add(*this, item->task, item->task->sub_task_count(),
                                         std::move(made), text, true));
}

void CDravelView::OnRemove() {
    if (RefuseWhileRunning())
        return;
    CTaskItem* item = SelectedItem();
    if (item == nullptr || item->task == nullptr) {
        emit StatusMessage(QStringLiteral("Select the task to remove"));
        return;
    }
    // The top item's task is the document's root: it stays.
    if (item->parent() == nullptr) {
        emit StatusMessage(QStringLiteral("The top task cannot be removed"));
        return;
    }
    const QString text = QStringLiteral("Remove task %1 ?").arg(FromNarrow(item->task->get_name()));
    // Enter must not remove a branch: No is the default.
    if (dialogs_.Question(window(), text, CDialogs::Icon::Warning, false, CDialogs::Answer::No) !=
        CDialogs::Answer::Yes)
        return;
    // The question is the user's answer about that item only.
    if (SelectedItem() != item || item->task->get_parent() == nullptr)
        return;
    // Kept by the command, so that Undo can put the branch back.
    undo_stack_->push(edit_commands::Remove(
        *this, item->task, QStringLiteral("Remove %1").arg(FromNarrow(item->task->get_name()))));
}

// Fills `item` and `task` for commands that need a task with a parent. On false the user has been
// told why, with `refusal` for the top task, and the caller just returns.
bool CDravelView::SelectedChild(CTaskItem*& item, CTask*& task, const char* refusal) {
    item = SelectedItem();
    if (item == nullptr || item->task == nullptr) {
        emit StatusMessage(QStringLiteral("Select a task first"));
        return false;
    }
    task = item->task;
    if (item->parent() == nullptr || task->get_parent() == nullptr) {
        emit StatusMessage(QString::fromLatin1(refusal));
        return false;
    }
    return true;
}

void CDravelView::OnCopy() {
    if (RefuseWhileRunning())
        return;
    CTaskItem* item = nullptr;
    CTask* task = nullptr;
    if (!SelectedChild(item, task, "The top task cannot be copied"))
        return;
    TaskPtr made = task->make_copy(true);
    if (made == nullptr)
        return;
    // The selection stays on the item that was copied.
    CTask* parent = task->get_parent();
    undo_stack_->push(
        edit_commands::Add(*this, parent, parent->sub_task_count(), std::move(made),
                           QStringLiteral("Copy %1").arg(FromNarrow(task->get_name())), false));
}

void CDravelView::ChangePriority(bool up) {
    if (RefuseWhileRunning())
        return;
    CTaskItem* item = nullptr;
    CTask* task = nullptr;
    if (!SelectedChild(item, task, "The top task has no siblings to move among"))
        return;
    const std::uint32_t before = task->priority;
    CTask* parent = task->get_parent();
    // The order is kept beside the number, because priorities alone cannot tell how equal ones
    // stood.
    std::vector<CTask*> order_before = OrderOf(*parent);
    // At 0 Move Up changes nothing; the unchanged priority ends the function below without an undo
    // step.
    if (up && task->priority > 0)
        --task->priority;
    else if (!up)
        ++task->priority;  // unsigned: the highest number wraps to 0
    // The task list first, then the items: SortItemChildren() reads the new list order to place
    // equal priorities.
    parent->sort_sub_tasks();
    SortItemChildren(parent->tree_item != 0 ? ItemOf(parent->tree_item) : item->parent());
    // Brings the priority label up to date.
    ShowTask(task);
    if (task->priority == before)
        return;
    MarkModified();
    undo_stack_->push(edit_commands::Priority(*this, task, before, std::move(order_before),
                                              task->priority, OrderOf(*parent)));
}

void CDravelView::OnMoveUp() {
    ChangePriority(true);
}

void CDravelView::OnMoveDown() {
    ChangePriority(false);
}

// What the undo commands do

void CDravelView::Undo() {
    if (!RefuseWhileRunning())
        undo_stack_->undo();
}

void CDravelView::Redo() {
    if (!RefuseWhileRunning())
        undo_stack_->redo();
}

// The pane has already written to the task when this is called, so the state before comes from
// pane_before_.
void CDravelView::OnPaneModified(CPropPane* pane) {
    CTask* task = pane->BoundTask();
    if (task == nullptr)
        return;
    MarkModified();
    PaneBefore& before = pane_before_[pane];
    TaskValues after = TaskValues::Of(*task);
    // Skipped when the remembered values belong to another task or when nothing differs.
    if (before.task == task && before.values != after)
        undo_stack_->push(edit_commands::Values(*this, task, before.values, after));
    // The new values become the start of the next step, so successive edits undo one at a time.
    before = {task, std::move(after)};
}

void CDravelView::ShowChanged(CTask* task) {
    // Commands come through here for undo as well. The undo stack reports cleanChanged after the
    // command has run, so going back to the saved state still ends unmodified.
    MarkModified();
    if (QTreeWidgetItem* item = ItemOfTask(task)) {
        for (QTreeWidgetItem* up = item->parent(); up != nullptr; up = up->parent())
            up->setExpanded(true);
        // Selecting the item that is current already sends no signal, so the form would keep the
        // old values.
        if (tree_->currentItem() != item)
            tree_->setCurrentItem(item);  // shows the task
        else
            ShowTask(task);
        tree_->scrollToItem(item);
    }
}

// Takes over the task, puts it into the list at `index` and its item at `item_index`; the two
// differ when the list is not in priority order. Gives back the task as it now stands in the tree.
CTask* CDravelView::PutTask(CTask* parent, std::size_t index, TaskPtr task, int item_index,
                            bool select) {
    QTreeWidgetItem* parent_item = ItemOfTask(parent);
    // The siblings' items first, so that the new one stands where it is put among them.
    if (parent_item != nullptr)
        MakeChildItems(parent_item);
    CTask* put = parent->insert_sub_task(index, std::move(task));
    if (parent_item != nullptr) {
        UpdateGuard guard(updating_);
        auto* item = new CTaskItem(put);
        // -1 is what TakeTask() and ItemIndexOf() give when there was no item; the new one then
        // goes to the end.
        if (item_index < 0 || item_index > parent_item->childCount())
            parent_item->addChild(item);
        else
            parent_item->insertChild(item_index, item);
    }
    if (select)
        ShowChanged(put);
    else
        MarkModified();
    return put;
}

// The counterpart of PutTask(): unties the branch from panes, selection and items, then hands it
// over to the caller with both places it had. The task must have a parent, so this is not for the
// root.
TaskPtr CDravelView::TakeTask(CTask* task, std::size_t* index, int* item_index) {
    CTask* owner = task->get_parent();
    *index = owner->index_of_sub_task(task);
    *item_index = -1;
    // Climbs from a task to the root; a null task is in no branch.
    auto in_branch = [task](const CTask* t) {
        for (; t != nullptr; t = t->get_parent())
            if (t == task)
                return true;
        return false;
    };
    // Nothing may edit a task that is out of the tree.
    for (CPropPane* pane : panes_) {
        if (in_branch(pane->BoundTask())) {
            pane->ClearTask();
            pane_before_.remove(pane);
        }
    }
    QTreeWidgetItem* neighbour = nullptr;
    if (task->tree_item != 0) {
        QTreeWidgetItem* item = ItemOf(task->tree_item);
        QTreeWidgetItem* parent = item->parent();
        const int at = parent->indexOfChild(item);
        *item_index = at;
        // The selection goes to the next sibling, else to the previous one, else to the parent:
        // taking B out of A, B, C selects C, taking C selects B.
        if (in_branch(selected_task_)) {
            neighbour = parent->child(at + 1);
            if (neighbour == nullptr)
                neighbour = at > 0 ? parent->child(at - 1) : parent;
            selected_task_ = nullptr;
            HideCurrentPane();
        }
        // Deleting the item makes the tree choose another current one. The signals are held back
        // so that the form is not updated while the task is still in the list and its item is
        // gone.
        UpdateGuard guard(updating_);
        tree_->blockSignals(true);
        delete item;
        // The tree may have moved to the neighbour by itself; without a current item the selection
        // below is sure to send its signal.
        if (neighbour != nullptr)
            tree_->setCurrentItem(nullptr);
        tree_->blockSignals(false);
    }
    // The items below went with the deleted one, so the whole branch loses its handles and gets
    // new items if it is put back.
    ForgetItems(task);
    TaskPtr taken = owner->remove_sub_task(task);
    MarkModified();
    // After the removal, so that the form is filled from a tree that no longer holds the branch.
    if (neighbour != nullptr)
        tree_->setCurrentItem(neighbour);
    return taken;
}

void CDravelView::SetTaskValues(CTask* task, const TaskValues& values) {
    values.ApplyTo(*task);
    ShowChanged(task);
}

void CDravelView::SetTaskName(CTask* task, const std::string& name) {
    task->set_name(name);
    update_task_label(task->tree_item, task);
    ShowChanged(task);
}

void CDravelView::SetTaskFlags(CTask* task, const BranchFlags& flags) {
    // set_enabled() reaches a task's whole branch, so a parent has to come before its sub-tasks in
    // `flags`, or it would overwrite what was put back for them.
    for (const auto& [each, enabled] : flags)
        each->set_enabled(enabled);
    if (QTreeWidgetItem* item = ItemOfTask(task))
        ShowBranchChecks(item);
    ShowChanged(task);
}

// The order is given, not worked out by sorting, so that Undo brings equal priorities back to
// exactly the places they had.
void CDravelView::SetTaskPriority(CTask* task, std::uint32_t priority,
                                  const std::vector<CTask*>& order) {
    task->priority = priority;
    CTask* parent = task->get_parent();
    parent->arrange_sub_tasks(order);
    if (parent->tree_item != 0)
        SortItemChildren(ItemOf(parent->tree_item));
    ShowChanged(task);
}

// -1 for the top item or a task without one, which PutTask() reads as "at the end".
int CDravelView::ItemIndexOf(CTask* task) {
    QTreeWidgetItem* item = ItemOfTask(task);
    if (item == nullptr || item->parent() == nullptr)
        return -1;
    return item->parent()->indexOfChild(item);
}

void CDravelView::CopyTasks() {
    // Allowed during a run, since the tree is only read.
    CTask* task = selected_task_;
    if (task == nullptr) {
        emit StatusMessage(QStringLiteral("Select the task to copy"));
        return;
    }
    QString error;
    QMimeData* mime = TasksToMime(*task, &error);
    if (mime == nullptr) {
        dialogs_.Message(
            window(),
            QStringLiteral("%1 cannot be copied: %2").arg(FromNarrow(task->get_name()), error),
            CDialogs::Icon::Warning);
        return;
    }
    // The clipboard takes ownership of the data.
    QApplication::clipboard()->setMimeData(mime);
    emit StatusMessage(QStringLiteral("%1 is on the clipboard").arg(FromNarrow(task->get_name())));
}

void CDravelView::CutTasks() {
    if (RefuseWhileRunning())
        return;
    CTaskItem* item = nullptr;
    CTask* task = nullptr;
    if (!SelectedChild(item, task, "The top task cannot be cut"))
        return;
    CopyTasks();
    // The branch leaves the tree only when the clipboard holds data in the task format.
    if (QApplication::clipboard()->mimeData()->hasFormat(QString::fromLatin1(kTaskMimeType)))
        undo_stack_->push(edit_commands::Remove(
            *this, task, QStringLiteral("Cut %1").arg(FromNarrow(task->get_name()))));
}

void CDravelView::PasteTasks() {
    if (RefuseWhileRunning())
        return;
    CTask* parent = selected_task_;
    if (parent == nullptr) {
        emit StatusMessage(QStringLiteral("Select the task that is to get the pasted tasks"));
        return;
    }
    QString error;
    TaskPtr pasted = TasksFromMime(QApplication::clipboard()->mimeData(), &error);
    if (pasted == nullptr) {
        emit StatusMessage(QStringLiteral("Nothing to paste: %1").arg(error));
        return;
    }
    const QString text = QStringLiteral("Paste %1").arg(FromNarrow(pasted->get_name()));
    // Goes in as the last sub-task of the selected task and is selected, like a new one.
    undo_stack_->push(
        edit_commands::Add(*this, parent, parent->sub_task_count(), std::move(pasted), text, true));
}

// `after` is the sub-task of `parent` to follow, or null for the front. False means that nothing
// moved; otherwise the move happens in the command's redo, run by push().
bool CDravelView::MoveTask(CTask* task, CTask* parent, CTask* after) {
    if (RefuseWhileRunning() || task == nullptr || parent == nullptr ||
        task->get_parent() == nullptr || after == task)
        return false;
    // Climbs from the new parent to the root. Meeting the task on the way means the target lies in
    // the moved branch, or is the task itself, and the move would cut the branch off from the
    // tree.
    for (const CTask* up = parent; up != nullptr; up = up->get_parent()) {
        if (up == task) {
            emit StatusMessage(QStringLiteral("A task cannot go into its own branch"));
            return false;
        }
    }
    // The priority of the place: that of the task it follows, or before the first one, that
    // of the first; the run then takes it where it was dropped.
    std::uint32_t priority = task->priority;
    // With sub-tasks of priorities 1 and 3, a drop after the first gives 1, after the second 3 and
    // at the front 1. Under a parent without other sub-tasks the task keeps its own number.
    if (after != nullptr) {
        priority = after->priority;
    } else {
        for (const TaskPtr& sub : parent->sub_tasks()) {
            if (sub.get() != task) {
                priority = sub->priority;
                break;
            }
        }
    }
    undo_stack_->push(edit_commands::Move(*this, task, parent, after, priority));
    return true;
}

QMenu* CDravelView::ContextMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("treeMenu"));
    // A new menu is built for each request and deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QMenu* add = menu->addMenu(QStringLiteral("Add new"));
    add->setObjectName(QStringLiteral("treeMenuAdd"));
    for (const CDialogs::MenuItem& item : AddTaskMenuItems()) {
        const TaskKind kind = KindOfCommand(item.command);
        connect(add->addAction(item.text), &QAction::triggered, this,
                [this, kind] { AddNewTask(kind); });
    }
    // These actions belong to the tree, so they outlive the menu, and the menu shows the same
    // shortcuts that work in the tree.
    auto tree_action = [this](const char* name) {
        return tree_->findChild<QAction*>(QString::fromLatin1(name));
    };
    menu->addAction(tree_action("treeRemove"));
    menu->addAction(tree_action("treeCopy"));
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Cu&t")), &QAction::triggered, this,
            &CDravelView::CutTasks);
    connect(menu->addAction(QStringLiteral("Copy to Clip&board")), &QAction::triggered, this,
            &CDravelView::CopyTasks);
    connect(menu->addAction(QStringLiteral("&Paste")), &QAction::triggered, this,
            &CDravelView::PasteTasks);
    menu->addSeparator();
    QAction* enabled = menu->addAction(QStringLiteral("&Enabled"));
    enabled->setObjectName(QStringLiteral("treeMenuEnabled"));
    enabled->setCheckable(true);
    CTaskItem* item = SelectedItem();
    enabled->setChecked(item != nullptr && item->task != nullptr && item->task->is_enabled());
    enabled->setEnabled(item != nullptr && item->task != nullptr);
    // As a click on the box: the whole branch, one undo step.
    connect(enabled, &QAction::triggered, this, [this](bool on) {
        // The item is looked up when the entry is chosen. Setting its state runs
        // CTaskItem::setData() and with it OnItemChanged(), which does the refusal, the branch and
        // the undo step.
        if (CTaskItem* current = SelectedItem())
            current->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    });
    menu->addSeparator();
    menu->addAction(tree_action("treeMoveUp"));
    menu->addAction(tree_action("treeMoveDown"));
    menu->addSeparator();
    QAction* run = menu->addAction(QStringLiteral("&Run this branch"));
    run->setObjectName(QStringLiteral("treeMenuRunBranch"));
    run->setToolTip(QStringLiteral(
        "Run this task and the tasks below it alone, its own work included, as RUN runs the tree"));
    connect(run, &QAction::triggered, this, &CDravelView::RunBranch);
    const bool busy = session_ != nullptr;
    for (QAction* action : menu->actions())
        if (action != enabled && !action->isSeparator())
            action->setEnabled(!busy);
    return menu;
}

void CDravelView::ShowFindField(bool shown) {
    find_->setVisible(shown);
    if (shown) {
        find_->setFocus();
        find_->selectAll();
    } else {
        find_->clear();
        // clear() sends textChanged only if there was text, so the filter is lifted explicitly
        // too.
        FilterTree(QString());
        tree_->setFocus();
    }
    // Gives the field its strip above the tree, or the strip back to the tree.
    PlaceControls();
}

namespace {

// Tasks whose names hold `text`, depth first.
void Matching(CTask* task, const QString& text, std::vector<CTask*>& found) {
    if (FromNarrow(task->get_name()).contains(text, Qt::CaseInsensitive))
        found.push_back(task);
    for (const TaskPtr& sub : task->sub_tasks())
        Matching(sub.get(), text, found);
}

void ShowAll(QTreeWidgetItem* item) {
    item->setHidden(false);
    for (int i = 0; i < item->childCount(); ++i)
        ShowAll(item->child(i));
}

void HideAll(QTreeWidgetItem* item) {
    item->setHidden(true);
    for (int i = 0; i < item->childCount(); ++i)
        HideAll(item->child(i));
}

}  // namespace

void CDravelView::FilterTree(const QString& text) {
    QTreeWidgetItem* top = tree_->topLevelItem(0);
    CTask* root = document_->root_task.get();
    if (top == nullptr || root == nullptr)
        return;
    // Items made for the found tasks are the view's own changes.
    UpdateGuard guard(updating_);
    if (text.isEmpty()) {
        ShowAll(top);
        return;
    }
    std::vector<CTask*> found;
    // Searches the tasks, not the items, so names in branches that were never opened are found
    // too.
    Matching(root, text, found);
    HideAll(top);
    for (CTask* task : found) {
        QTreeWidgetItem* item = ItemOfTask(task);
        // Unhides the found item and the chain above it, since a hidden parent hides what is
        // below. The parents are opened, the found item itself is not.
        for (QTreeWidgetItem* up = item; up != nullptr; up = up->parent()) {
            up->setHidden(false);
            if (up != item)
                up->setExpanded(true);
        }
    }
    emit StatusMessage(
        found.empty()
            ? QStringLiteral("No task's name holds \"%1\"").arg(text)
            : QStringLiteral("%1 of the tasks' names hold \"%2\"").arg(found.size()).arg(text));
}

// Running

void CDravelView::OnRunButton() {
    // The same button starts and stops; session_ decides which.
    if (session_ != nullptr)
        StopRun();
    else
        RunTasks();
}

// Called with true in BeginSession() and with false in OnRunFinished(). The run button stays
// enabled, as it is the way to stop.
void CDravelView::SetRunning(bool running) {
    for (const char* name : {"addNew", "remove", "copy", "moveUp", "moveDown"})
        findChild<QPushButton*>(QString::fromLatin1(name))->setEnabled(!running);
    findChild<QPushButton*>(QStringLiteral("run"))
        ->setText(running ? QStringLiteral("Stop") : QStringLiteral("RUN"));
    name_edit_->setReadOnly(running);
    for (CPropPane* pane : panes_)
        pane->SetReadOnly(running);
}

QString CDravelView::DocumentName() const {
    const QString& path = document_->GetPathName();
    return path.isEmpty() ? QStringLiteral("Untitled") : path;
}

// The common start of runs, previews and undos: creates the session and connects it, and leaves
// the Start call to the caller. False when one is under way already.
bool CDravelView::BeginSession(const QString& title) {
    if (session_ != nullptr)
        return false;
    ClearMarks();
    logged_tasks_.clear();
    // Log lines carry this number, so SelectLoggedTask() can turn down those of an earlier run.
    ++run_number_;
    tell_outcome_ = true;
    QWidget* owner = window();
    // Asked on this thread while the worker waits for the answer.
    auto ask = [owner, &dialogs = dialogs_](const QString& text) {
        // Any answer but Yes counts as No.
        return dialogs.Question(owner, text, CDialogs::Icon::Stop, false) == CDialogs::Answer::Yes;
    };
    session_ = std::make_unique<RunSession>(platform::platform(), ask, run_number_);
    session_->SetKeepCopies(keep_copies_);
    if (ask_in_use_) {
        session_->SetAskInUse([owner, &dialogs = dialogs_](const QString& text) {
            switch (dialogs.InUse(owner, text)) {
                case CDialogs::InUseAnswer::Retry:
                    return exec::InUseAnswer::retry;
                case CDialogs::InUseAnswer::Continue:
                    return exec::InUseAnswer::backup;
                case CDialogs::InUseAnswer::Stop:
                    break;
            }
            return exec::InUseAnswer::stop;
        });
    }
    connect(session_.get(), &RunSession::LinesAdded, this, &CDravelView::RunLines);
    connect(session_.get(), &RunSession::MarksChanged, this, &CDravelView::OnRunMarks);
    connect(session_.get(), &RunSession::ProgressChanged, this, &CDravelView::OnRunProgress);
    connect(session_.get(), &RunSession::Finished, this, &CDravelView::OnRunFinished);
    SetRunning(true);
    // The window stays usable: the pointer says that work goes on, not that it must wait.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    emit RunStarted(run_number_, title);
    return true;
}

void CDravelView::RunTasks() {
    StartRunOf(nullptr);
}

void CDravelView::RunBranch() {
    CTaskItem* item = SelectedItem();
    CTask* branch = item != nullptr ? item->task : nullptr;
    // With the root or nothing selected this is the run of the whole tree.
    StartRunOf(branch != nullptr && branch->get_parent() != nullptr ? branch : nullptr);
}

void CDravelView::StartRunOf(CTask* branch) {
    CTask* root = document_->root_task.get();
    // Tested before the record is opened, so that no record is begun for a run that cannot start.
    if (root == nullptr || session_ != nullptr)
        return;
    // Every run records what it changes, so that it can be undone; without its record it does
    // not begin.
    platform::Platform& system = platform::platform();
    const std::string file = ToNarrow(document_->GetPathName());
    auto record = std::make_unique<exec::RunRecord>();
    std::string error;
    // Opened before BeginSession(): when it fails, the marks, the buttons and the pointer have not
    // been touched yet.
    if (!OpenRunRecord(*record, system,
                       file.empty() ? "Untitled" : platform::split_path(file).file_name,
                       exec::run_header(system, file), error)) {
        dialogs_.Message(window(), FromNarrow("The tasks do not run: " + error),
                         CDialogs::Icon::Warning);
        return;
    }
    const QString title = branch == nullptr
                              ? QStringLiteral("Run of %1").arg(DocumentName())
                              : QStringLiteral("Run of the branch %1 of %2")
                                    .arg(FromNarrow(branch->get_name()), DocumentName());
    if (!BeginSession(title))
        return;
    const RunLog log = OpenRunLog(document_->GetPathName());
    if (branch == nullptr)
        session_->StartRun(*root, log, std::move(record));
    else
        session_->StartBranchRun(*root, *branch, log, std::move(record));
}

void CDravelView::PreviewRun() {
    CTask* root = document_->root_task.get();
    if (root == nullptr || session_ != nullptr)
        return;
    if (!BeginSession(QStringLiteral("Preview of %1: what a run would do, nothing is changed")
                          .arg(DocumentName())))
        return;
    // Takes neither a log nor a record, unlike a run.
    session_->StartPreview(*root);
}

void CDravelView::UndoLastRun() {
    if (session_ != nullptr)
        return;
    platform::Platform& system = platform::platform();
    const std::string file = ToNarrow(document_->GetPathName());
    exec::ManifestFile manifest;
    std::string error;
    if (!LastRunOf(system, file, manifest, error)) {
        dialogs_.Message(window(), FromNarrow("Nothing to undo: " + error),
                         CDialogs::Icon::Information);
        return;
    }
    const QString when = ShownTimeOfIso(FromNarrow(manifest.header().text("time")));
    const exec::UndoState state =
        exec::undo_state(system, exec::default_runs_folder(), manifest.path);
    // An undo that went through to its end is not offered again.
    if (state.complete) {
        dialogs_.Message(
            window(),
            QStringLiteral("The run of %1 begun %2 is undone already.").arg(DocumentName(), when),
            CDialogs::Icon::Information);
        return;
    }
    const QString question =
        QStringLiteral(
            "Undo the run of %1 begun %2? The files it wrote get their old contents "
            "back, and the files and folders it made are removed.")
            .arg(DocumentName(), when);
    if (dialogs_.Question(window(), question, CDialogs::Icon::Warning, false,
                          CDialogs::Answer::No) != CDialogs::Answer::Yes)
        return;
    // The undo has a record of its own, so that it can be undone in turn.
    auto record = std::make_unique<exec::RunRecord>();
    const std::string stem = file.empty() ? "Untitled" : platform::split_path(file).file_name;
    // As with a run, the record is opened first, and without it the session does not begin.
    if (!OpenRunRecord(*record, system, "undo-" + stem, exec::undo_header(manifest), error)) {
        dialogs_.Message(window(), FromNarrow("The undo does not begin: " + error),
                         CDialogs::Icon::Warning);
        return;
    }
    if (!BeginSession(QStringLiteral("Undo of the run of %1 begun %2").arg(DocumentName(), when)))
        return;
    session_->StartUndo(std::move(manifest), state.done, OpenRunLog(document_->GetPathName()),
                        std::move(record));
}

void CDravelView::StopRun(bool tell_outcome) {
    if (session_ == nullptr)
        return;
    // Can only turn the closing message off: once a caller has asked for silence, a second Stop
    // does not bring it back. BeginSession() sets it again for the next run.
    tell_outcome_ = tell_outcome_ && tell_outcome;
    session_->Stop();
}

void CDravelView::OnRunMarks(const QVector<TaskMarkChange>& marks) {
    for (const TaskMarkChange& mark : marks) {
        // Remembers which tasks this run touched, for the links from log lines and for the sorting
        // at the end.
        logged_tasks_.insert(mark.task);
        tree_->SetMark(mark);
    }
}

void CDravelView::OnRunProgress(const RunProgress& progress) {
    const long seconds = static_cast<long>(progress.elapsed);
    QString text = progress.stopping ? QStringLiteral("Stopping... ") : QString();
    if (!progress.task.isEmpty())
        text += QStringLiteral("[%1] ").arg(progress.task);
    // For 3 files, 2,097,152 bytes and 75 seconds this reads "3 files, 2.0 MiB, 1:15".
    text += QStringLiteral("%1 %2, %3, %4:%5")
                .arg(progress.files)
                .arg(progress.files == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                .arg(SizeText(progress.bytes))
                .arg(seconds / 60)
                .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (!progress.file.isEmpty())
        text += QStringLiteral(", copying %1").arg(QFileInfo(progress.file).fileName());
    emit RunProgressed(text);
}

void CDravelView::OnRunFinished() {
    // It sent Finished: it goes once the event loop is back, not under its own signal.
    RunSession* session = session_.release();
    const exec::RunSummary summary = session->Summary();
    // Each sub-task list the run took is put in the order it ran (priority order), so that a
    // save writes the tasks where the run's report placed them (the tree control keeps the
    // order it shows). Only tasks still in the tree, of course.
    for (CTask* task : session->RanTasks())
        if (logged_tasks_.count(task) != 0)
            task->sort_sub_tasks();
    // The object lives until control returns to the event loop, so its kind can still be read
    // below; that is done before a message box opens.
    session->deleteLater();
    SetRunning(false);
    QApplication::restoreOverrideCursor();

    const RunSession::Kind kind = session->GetKind();
    const QString outcome = Outcome(kind, summary);
    const LineMark mark = summary.failed_step_count > 0 ? LineMark::error : LineMark::note;
    // The outcome becomes the last line of the log, tied to no task.
    emit RunLines({LogLine{outcome, mark, nullptr, run_number_}});
    emit RunEnded(outcome);
    if (!tell_outcome_)
        return;
    if (kind == RunSession::Kind::run) {
        // A run that went to its end says "Done" even with failed steps; the warning icon and the
        // detail then tell of them. A preview shows no message box.
        const bool done = !summary.answered_no && !summary.stopped;
        const bool clean = done && summary.failed_step_count == 0;
        dialogs_.MessageWithDetail(window(),
                                   done ? QStringLiteral("Done") : QStringLiteral("Error :("),
                                   OutcomeDetail(outcome, summary),
                                   clean ? CDialogs::Icon::Information : CDialogs::Icon::Warning);
    } else if (kind == RunSession::Kind::undo) {
        dialogs_.Message(
            window(), outcome + QStringLiteral(": the log pane shows each step."),
            summary.failed_step_count > 0 ? CDialogs::Icon::Warning : CDialogs::Icon::Information);
    }
}

QString CDravelView::OutcomeDetail(const QString& outcome, const exec::RunSummary& summary) {
    QString detail = outcome + QLatin1Char('.');
    // The first few failures by name; the log pane has every one.
    constexpr std::size_t kListed = 5;
    // With 8 failures, 5 are listed and "... and 3 more" follows. The rest is counted from
    // failed_step_count, so it is right even when the list holds fewer entries than failed.
    const std::size_t listed = std::min(summary.failed_steps.size(), kListed);
    for (std::size_t i = 0; i < listed; ++i) {
        const exec::FailedStep& step = summary.failed_steps[i];
        detail += QStringLiteral("\n[%1] %2: %3")
                      .arg(FromNarrow(step.task), FromNarrow(step.what), FromNarrow(step.error));
    }
    if (summary.failed_step_count > listed)
        detail += QStringLiteral("\n... and %1 more").arg(summary.failed_step_count - listed);
    if (summary.failed_step_count > 0)
        detail += QStringLiteral("\nThe log pane shows each step.");
    return detail;
}

QString CDravelView::Outcome(RunSession::Kind kind, const exec::RunSummary& summary) {
    QString outcome;
    switch (kind) {
        case RunSession::Kind::preview:
            outcome = summary.stopped ? QStringLiteral("Preview stopped, nothing was changed")
                                      : QStringLiteral("Preview done, nothing was changed");
            if (summary.failed_step_count > 0)
                outcome += QStringLiteral("; %1 would fail").arg(Steps(summary.failed_step_count));
            // A preview leaves here with its own wording, as its steps "would fail" rather than
            // "failed".
            return outcome;
        case RunSession::Kind::undo:
            outcome = summary.stopped ? QStringLiteral("Undo stopped") : QStringLiteral("Undone");
            break;
        case RunSession::Kind::run:
            // A stop is named before an answer of No when both are set.
            if (summary.stopped)
                outcome = QStringLiteral("Stopped");
            else if (summary.answered_no)
                outcome = QStringLiteral("Error :( (a question was answered No)");
            else
                outcome = QStringLiteral("Done");
            break;
    }
    // Added to any run or undo, for example "Done, 2 steps failed".
    if (summary.failed_step_count > 0)
        outcome += QStringLiteral(", %1 failed").arg(Steps(summary.failed_step_count));
    return outcome;
}

bool CDravelView::SelectLoggedTask(const CTask* task, int run) {
    // The pointer comes from a log line and may be out of date. It is only compared here, and is
    // followed once it is known to be a task of the latest run that still exists.
    if (run != run_number_ || logged_tasks_.count(task) == 0)
        return false;
    return SelectTask(task);
}

void CDravelView::run_tasks_unattended() {
    if (!initialized_)
        return;
    QWidget* frame = window();
    // The window manager may take a moment to map the window; only then does a paint show.
    QElapsedTimer waited;
    waited.start();
    // Waits at most about two seconds, in turns of up to 50 ms, and leaves user input out so that
    // nothing is clicked in between.
    while (frame->windowHandle() != nullptr && !frame->windowHandle()->isExposed() &&
           waited.elapsed() < 2000)
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
    // Paints at once instead of queueing a paint, so the window has its contents before the pause
    // begins.
    frame->repaint();
    // The pause leaves the window usable; the run starts from the event loop.
    QTimer::singleShot(kUnattendedPause, this, &CDravelView::RunTasks);
}
