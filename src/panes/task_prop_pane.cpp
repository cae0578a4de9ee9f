/*
 * Implements the common behaviour of the property panes from a Layout: it builds the controls,
 * binds a task, and copies changes back at once. SetTask fills the fields through the accessors,
 * typing or a picker's answer goes through WriteBack, and the list buttons and file drops change
 * the task's vector and then rebuild the shown list. Modified is emitted when stored values
 * change. The binding and the read-only flag are shared by these paths, and each entry point for
 * an edit tests them, again after a dialog or picker, because either may have changed meanwhile.
 * The list widget mirrors the vector line by line, which removal by index depends on.
 */
#include "panes/task_prop_pane.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <algorithm>
#include <limits>

#include "core/debug.h"
#include "core/log.h"
#include "ui/dialogs.h"
#include "ui/narrow_text.h"

namespace {

// What each control of the panes is for: its tooltip, and for a screen reader its description.
struct ControlHelp {
    // The control's object name, as given at the end of its ControlSpec. Panes share names such as
    // "workingFolder", so one entry serves each pane that has the control.
    const char* name;
    // Converted with fromLatin1, so characters outside Latin-1 would come out garbled here.
    const char* text;
};

// Looked up by object name when a pane is built. Renaming a control in a layout without renaming
// its entry here silently drops its tooltip and description. The "..." buttons have no entry,
// since DescribeControls makes their texts from the field they fill.
const ControlHelp kHelp[] = {
    {"destinationFolder", "The folder the files are copied into"},
    {"sourceFolder", "The folder whose whole tree is copied"},
    {"appName", "The program to start; the run waits until it has ended"},
    {"params",
     "The whole command line the program gets: the parameters begin with the program's own "
     "name, then its arguments. \"esbuild --version\" runs it with the argument --version; "
     "\"--version\" alone gives it the name --version and no arguments"},
    {"workingFolder", "The folder the program or command runs in; empty: the run's working folder"},
    {"command",
     "The command the system's shell runs: once, or once per listed file when it holds a "
     "macro ($dir$, $file$, $ext$, $full_file_name$)"},
    {"notificationText",
     "The question the run asks every time it comes to this task, its box checked or not: "
     "Yes goes on, No ends the run"},
    {"fileList", "The listed files, one a line, in the order they are taken"},
    {"addFiles", "Choose files to add at the end of the list"},
    {"removeFiles", "Take the selected lines out of the list"},
    {"removeAllFiles", "Empty the list"},
};

// Gives the pane's accessible name. Kinds without a title of their own fall through the default to
// kind_name, so the result does not depend on this switch being extended for a new kind.
QString PaneTitle(TaskKind kind) {
    switch (kind) {
        case TaskKind::copy_files:
            return QStringLiteral("Copy files task");
        case TaskKind::copy_folder:
            return QStringLiteral("Copy folder task");
        case TaskKind::execute:
            return QStringLiteral("Execute process");
        case TaskKind::batch_execute:
            return QStringLiteral("Batch execute");
        case TaskKind::notification:
            return QStringLiteral("Notification");
        default:
            break;
    }
    return QString::fromStdString(kind_name(kind));
}

// A linear search over the table; nullptr means there is no help for that name, and
// DescribeControls then leaves the control's tooltip and description alone.
const char* HelpOf(const QString& name) {
    for (const ControlHelp& entry : kHelp)
        if (name == QLatin1String(entry.name))
            return entry.text;
    return nullptr;
}

// The panes are parts of the form, not windows of their own.
QAccessibleInterface* PaneAccessible(const QString&, QObject* object) {
    // Qt offers objects of other classes to an installed factory as well; returning nullptr for
    // them lets Qt go on to its other factories and its defaults.
    if (auto* pane = qobject_cast<CPropPane*>(object))
        return new QAccessibleWidget(pane, QAccessible::Pane);
    return nullptr;
}

}  // namespace

CTaskPropPane::CTaskPropPane(Layout layout, CDialogs& dialogs, QWidget* parent)
    : CPropPane(parent),
      kind_(layout.kind),
      template_(std::move(layout.tmpl)),
      fields_(std::move(layout.fields)),
      file_list_spec_(layout.file_list),
      dialogs_(dialogs) {
    // An explicitly hidden child stays hidden when its parent is shown; without this, panes made
    // before the form is shown would all appear with it.
    hide();
    // The frame and the font have to be set before BuildControls, which takes the border offset
    // from frameWidth() and the size of a dialog unit from font().
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setFont(DialogFont());
    BuildControls();
    SetTabOrderByPlace();
    DescribeControls(layout.browse);

    // textEdited reports the user's typing but not setText, so code that fills a field and wants
    // it stored, as ApplyChoice does, has to call WriteBack itself.
    for (const TextField& field : fields_)
        connect(Edit(field.edit_id), &QLineEdit::textEdited, this, [this] { WriteBack(); });
    // The lambda keeps its own copy of the button entry, because layout is a parameter and is gone
    // once the constructor ends.
    for (const BrowseButton& button : layout.browse)
        connect(Push(button.button_id), &QPushButton::clicked, this,
                [this, button] { Browse(button); });
    // Panes without a file list leave file_list null, which is what RefreshFileList, ClearTask and
    // eventFilter test.
    if (file_list_spec_) {
        const FileList& entry = *file_list_spec_;
        file_list = qobject_cast<QListWidget*>(Control(entry.list_id));
        connect(Push(entry.add_id), &QPushButton::clicked, this, [this] { AddFiles(); });
        connect(Push(entry.remove_id), &QPushButton::clicked, this, [this] { RemoveFiles(); });
        connect(Push(entry.remove_all_id), &QPushButton::clicked, this, [this] { RemoveAll(); });
        // Files dropped from a file manager are added as "Add file(s)" adds them.
        file_list->setAcceptDrops(true);
        // Drag and drop events of a scroll area arrive at its viewport, so the event filter is
        // installed there and not on the list itself.
        file_list->viewport()->setAcceptDrops(true);
        file_list->setDragDropMode(QAbstractItemView::DropOnly);
        file_list->viewport()->installEventFilter(this);
    }
}

void CTaskPropPane::BuildControls() {
    const CDialogUnits units(font());
    // Controls sit inside the thin border, where a dialog's client area begins.
    const QPoint inside(frameWidth(), frameWidth());
    for (const ControlSpec& entry : template_.controls) {
        QWidget* control = CreateControl(this, entry, units);
        control->move(control->pos() + inside);
        // No limit of our own: a field filled from a task must never cut its text, or the
        // next keystroke would store the shortened text back.
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            edit->setMaxLength(std::numeric_limits<int>::max());
        // Static labels have id 0 and share it, so they are kept out of the lookup by id; they are
        // still recorded in placed_ for layout and accessibility.
        if (entry.id > 0)
            controls_.insert(entry.id, control);
        // Recorded after the move, so the base geometry already contains the border offset and
        // PlaceControls can use it as it is.
        placed_.push_back({control, entry.kind, control->geometry()});
    }
}

void CTaskPropPane::DescribeControls(const std::vector<BrowseButton>& browse) {
    // The factory belongs to the whole process, not to a pane; the static initializer installs it
    // when the first pane is described and skips it for later ones.
    static const bool installed = [] {
        QAccessible::installFactory(&PaneAccessible);
        return true;
    }();
    (void)installed;
    setAccessibleName(PaneTitle(kind_));
    // A label named "xLabel" belongs to the control "x": it names it for a screen reader.
    for (const Placed& entry : placed_) {
        auto* label = qobject_cast<QLabel*>(entry.widget);
        const QString name = entry.widget->objectName();
        if (label != nullptr && name.endsWith(QStringLiteral("Label"))) {
            // Cuts the five letters of "Label": "sourceFolderLabel" finds "sourceFolder". The
            // search covers this pane's children, so equal names in another pane do not interfere.
            // The macro legends end in "Legend" and get no buddy.
            QWidget* control = findChild<QWidget*>(name.left(name.size() - 5));
            if (control == nullptr)
                continue;
            label->setBuddy(control);
            QString text = label->text();
            // "Files:" becomes the accessible name "Files".
            if (text.endsWith(QLatin1Char(':')))
                text.chop(1);
            control->setAccessibleName(text);
        }
        if (const char* help = HelpOf(name)) {
            entry.widget->setToolTip(QString::fromLatin1(help));
            entry.widget->setAccessibleDescription(QString::fromLatin1(help));
        }
    }
    // Each "..." says which field it fills.
    for (const BrowseButton& button : browse) {
        const QString field = QString::fromLatin1(button.field);
        QWidget* widget = Control(button.button_id);
        widget->setAccessibleName(QStringLiteral("Choose the %1").arg(field));
        const QString help = button.kind == BrowseKind::File
                                 ? QStringLiteral("Choose the %1 file").arg(field)
                                 : QStringLiteral("Choose the %1 in a folder picker").arg(field);
        widget->setToolTip(help);
        widget->setAccessibleDescription(help);
    }
}

// Sorts by height, groups the controls into rows, then sorts each row by x. In the batch pane the
// working folder edit and its "..." both have y 42 and form one row; the list at 72 and "Add
// file(s)" at 74 differ by 2, less than 6, and form the next; "Remove file(s)" at 90 starts
// another. The declaration order, where the list comes before the working folder, thus does not
// matter.
void CTaskPropPane::SetTabOrderByPlace() {
    // Rows top to bottom, each left to right: a control within half a line of a row's first one
    // stands in that row (a "..." beside its field, a button beside the top of a list).
    constexpr int kRowSlack = 6;  // dialog units
    std::vector<const ControlSpec*> focusable;
    for (const ControlSpec& entry : template_.controls)
        if (entry.kind == ControlKind::Edit || entry.kind == ControlKind::ListBox ||
            entry.kind == ControlKind::Button)
            focusable.push_back(&entry);
    std::stable_sort(focusable.begin(), focusable.end(),
                     [](const ControlSpec* a, const ControlSpec* b) { return a->y < b->y; });
    std::vector<std::pair<int, const ControlSpec*>> rows;
    int row = -1;
    int row_top = 0;
    for (const ControlSpec* entry : focusable) {
        // Measured from the row's first control and not from the previous one, so a staircase of
        // small steps cannot grow into one long row.
        if (row < 0 || entry->y - row_top >= kRowSlack) {
            ++row;
            row_top = entry->y;
        }
        rows.push_back({row, entry});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second->x < b.second->x;
    });
    for (std::size_t i = 1; i < rows.size(); ++i)
        setTabOrder(Control(rows[i - 1].second->id), Control(rows[i].second->id));
}

// The template's size in pixels for the current font, plus the border on both sides, since the
// controls were shifted inwards by one border width.
QSize CTaskPropPane::TemplateSize() const {
    const CDialogUnits units(font());
    return QSize(units.X(template_.width), units.Y(template_.height)) +
           QSize(2 * frameWidth(), 2 * frameWidth());
}

void CTaskPropPane::resizeEvent(QResizeEvent* event) {
    CPropPane::resizeEvent(event);
    PlaceControls();
}

void CTaskPropPane::SetBaseSize(const QSize& size) {
    base_size_ = size;
    PlaceControls();
}

// Starts from the recorded base geometry each time, so repeated resizing adds up no drift. With a
// base width of 500 and a pane 620 wide, edits and lists grow by 120 and buttons move right by
// 120. Height goes to lists alone, and labels stay put. A pane smaller than its base keeps the
// base layout, as negative extras count as 0.
void CTaskPropPane::PlaceControls() {
    // What the pane has beyond its base size goes to its fields and lists; the buttons, which
    // all stand right of a field or a list, move with their right edge.
    const QSize extra = size() - (base_size_.isEmpty() ? TemplateSize() : base_size_);
    const int dx = std::max(0, extra.width());
    const int dy = std::max(0, extra.height());
    for (const Placed& entry : placed_) {
        QRect place = entry.base;
        switch (entry.kind) {
            case ControlKind::Edit:
                place.setWidth(place.width() + dx);
                break;
            case ControlKind::ListBox:
                place.setSize(place.size() + QSize(dx, dy));
                break;
            case ControlKind::Button:
                place.translate(dx, 0);
                break;
            default:
                break;
        }
        entry.widget->setGeometry(place);
    }
}

// Gives nullptr when the id belongs to another kind of control, and most callers use the result
// unchecked, so the ids in the fields table must name edits.
QLineEdit* CTaskPropPane::Edit(int id) const {
    return qobject_cast<QLineEdit*>(Control(id));
}

QPushButton* CTaskPropPane::Push(int id) const {
    return qobject_cast<QPushButton*>(Control(id));
}

// Fields become read-only rather than disabled, so their text can still be selected and copied.
// The list widget is not touched here; read_only_ makes the drop and list methods refuse changes.
void CTaskPropPane::SetReadOnly(bool read_only) {
    read_only_ = read_only;
    for (const Placed& entry : placed_) {
        if (auto* edit = qobject_cast<QLineEdit*>(entry.widget))
            edit->setReadOnly(read_only);
        else if (qobject_cast<QPushButton*>(entry.widget))
            entry.widget->setEnabled(!read_only);
    }
}

void CTaskPropPane::SetTask(CTask* task) {
    if (!task) {
        ClearTask();
        return;
    }
    // A task of another class is refused before the binding changes, so the former task and its
    // texts stay in place.
    if (!DRAVEL_CHECK(IsOwnClass(task)))
        return;
    bound_task = task;
    for (const TextField& field : fields_) {
        // Works on a copy, so lower-casing alters what is shown and leaves the task as it is until
        // the next WriteBack.
        std::string text = field.field(*task);
        if (field.lower_on_bind && lower_case_paths_)
            text = LowerNarrow(text);
        // setText raises no textEdited, so filling stores nothing.
        Edit(field.edit_id)->setText(FromNarrow(text));
    }
    RefreshFileList();
}

// Unbinds first, then empties the fields. clear() raises no textEdited, so the blank texts are not
// written into any task.
void CTaskPropPane::ClearTask() {
    bound_task = nullptr;
    for (const TextField& field : fields_)
        Edit(field.edit_id)->clear();
    if (file_list)
        file_list->clear();
}

// Compares and stores every field, not just the edited one. If app_name holds "C:\Tools\A.exe" but
// is shown lower-cased, typing in the parameters stores "c:\tools\a.exe" as well. Modified is
// emitted once at most, and not at all when the texts already match.
void CTaskPropPane::WriteBack() {
    if (!bound_task || read_only_)
        return;
    bool changed = false;
    for (const TextField& field : fields_) {
        std::string text = ToNarrow(Edit(field.edit_id)->text());
        std::string& stored = field.field(*bound_task);
        if (stored != text) {
            stored = std::move(text);
            changed = true;
        }
    }
    if (changed)
        emit Modified();
}

// Picks the first folder that exists: the field's own, the document folder, then the home folder.
// is_value must not be null; it is true in the first case alone, which lets the picker treat that
// folder as already chosen and the others as mere starting places.
QString CTaskPropPane::StartFolder(int edit_id, bool* is_value) const {
    const QString text = Edit(edit_id)->text();
    if (!text.isEmpty()) {
        const QFileInfo shown(QDir::fromNativeSeparators(text));
        if (shown.isDir()) {
            *is_value = true;
            return QDir::toNativeSeparators(shown.absoluteFilePath());
        }
    }
    *is_value = false;
    if (!document_folder_.isEmpty() && QFileInfo(document_folder_).isDir())
        return document_folder_;
    return QDir::toNativeSeparators(QDir::homePath());
}

void CTaskPropPane::Browse(const BrowseButton& button) {
    if (!bound_task || read_only_)
        return;
    const int edit_id = button.edit_id;
    if (button.kind == BrowseKind::File) {
        const QStringList chosen = dialogs_.OpenFiles(window(), false);
        ApplyChoice(edit_id, !chosen.isEmpty(), chosen.isEmpty() ? QString() : chosen.first());
        return;
    }
    CDialogs::FolderRequest request;
    request.parent = window();
    request.field = QString::fromLatin1(button.field);
    request.start = StartFolder(edit_id, &request.start_is_value);
    // The edit widget serves as the key, so each field has one picker at a time, and asking again
    // while it is open raises that one.
    request.key = Control(edit_id);
    // The picker does not block: by the time it closes, the pane may be bound to another task
    // (which then takes the answer), to none (which takes nothing), or be gone altogether.
    QPointer<CTaskPropPane> self(this);
    dialogs_.BrowseFolder(request, [self, edit_id](bool ok, const QString& folder) {
        if (self)
            self->ApplyChoice(edit_id, ok, folder);
    });
}

// Tests the binding again because a picker answers later, possibly after a run has made the pane
// read-only or the task was cleared.
void CTaskPropPane::ApplyChoice(int edit_id, bool ok, const QString& path) {
    if (!bound_task || read_only_)
        return;
    if (ok)
        Edit(edit_id)->setText(path);
    // Confirmed or not, the shown texts are stored, as after any edit.
    WriteBack();
}

// Rebuilds the list from the task, so that line i shows files[i]; the selection is lost on the
// way.
void CTaskPropPane::RefreshFileList() {
    if (!file_list)
        return;
    file_list->clear();
    if (!bound_task)
        return;
    for (const std::string& file : file_list_spec_->files(*bound_task))
        file_list->addItem(FromNarrow(file));
}

namespace {

// The local files of a drop, in native form; empty when it holds anything else.
QStringList DroppedFiles(const QMimeData* data) {
    // All or nothing: two files dropped together with a folder give an empty list, so the whole
    // drop is refused instead of being taken in part.
    QStringList paths;
    if (data == nullptr || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        const QString path = url.toLocalFile();
        if (!QFileInfo(path).isFile())
            return {};
        paths << QDir::toNativeSeparators(path);
    }
    return paths;
}

}  // namespace

bool CTaskPropPane::eventFilter(QObject* watched, QEvent* event) {
    if (file_list == nullptr || watched != file_list->viewport())
        return CPropPane::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // Drag enter and drag move events derive from QDropEvent, so one cast serves both.
            auto* drag = static_cast<QDropEvent*>(event);
            const bool takes =
                bound_task && !read_only_ && !DroppedFiles(drag->mimeData()).isEmpty();
            if (takes)
                drag->acceptProposedAction();
            else
                drag->ignore();
            // Returning true keeps the event from the list's own handling, which would otherwise
            // decide for itself whether to accept the drag.
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QStringList paths = DroppedFiles(drop->mimeData());
            if (paths.isEmpty() || !bound_task || read_only_) {
                drop->ignore();
                return true;
            }
            drop->acceptProposedAction();
            AppendFiles(paths);
            return true;
        }
        default:
            break;
    }
    return CPropPane::eventFilter(watched, event);
}

// Needs a bound task; both callers check that, and that there is at least one path, before they
// call. Paths go to the end in the given order, and duplicates are kept.
void CTaskPropPane::AppendFiles(const QStringList& paths) {
    std::vector<std::string>& files = file_list_spec_->files(*bound_task);
    for (const QString& path : paths)
        files.push_back(ToNarrow(path));
    RefreshFileList();
    emit Modified();
}

void CTaskPropPane::AddFiles() {
    if (!bound_task || read_only_)
        return;
    const QStringList chosen = dialogs_.OpenFiles(window(), true);
    // The dialog runs its own loop: the binding may have changed or gone meanwhile.
    if (!bound_task || read_only_ || chosen.isEmpty())
        return;
    AppendFiles(chosen);
}

void CTaskPropPane::RemoveFiles() {
    if (!bound_task || read_only_)
        return;
    std::vector<std::string>& files = file_list_spec_->files(*bound_task);
    std::vector<std::string> kept;
    bool removed = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const int line = static_cast<int>(i);
        if (line < file_list->count() && file_list->item(line)->isSelected()) {
            Msg("Removed file %s index=%d from task %s", files[i].c_str(), line,
                bound_task->get_name().c_str());
            removed = true;
        } else {
            kept.push_back(files[i]);
        }
    }
    files = std::move(kept);
    RefreshFileList();
    if (removed)
        emit Modified();
}

// Empties the shown list even when no task is bound. Modified is emitted if the task had files, so
// pressing the button on an empty list does not mark a change.
void CTaskPropPane::RemoveAll() {
    if (read_only_)
        return;
    file_list->clear();
    if (!bound_task)
        return;
    std::vector<std::string>& files = file_list_spec_->files(*bound_task);
    if (files.empty())
        return;
    files.clear();
    emit Modified();
}
