#pragma once

// The property panes: one per editable task kind, made once as hidden children of the editor's
// form, bound to the selected task and writing every change back into it at once.

#include <QFrame>
#include <vector>

#include "tasks/upd_task.h"

class CDialogs;

class CPropPane : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;
    /// The kind of task this pane edits.
    virtual TaskKind Kind() const = 0;
    /// Binds the pane to a task of its kind and fills its fields; filling stores nothing.
    virtual void SetTask(CTask* task) = 0;
    /// Drops the binding (the task is about to be destroyed); later edits reach no task.
    virtual void ClearTask() = 0;
    virtual CTask* BoundTask() const = 0;
    /// While a run goes the pane shows its task but changes nothing: its fields are read-only
    /// and its buttons disabled.
    virtual void SetReadOnly(bool read_only) = 0;
    /// The folder of the open task file: where a folder picker opens when its field names no
    /// folder (empty: the home folder).
    virtual void SetDocumentFolder(const QString& folder) = 0;
    /// The size the pane is shown at in a window of the form's own size: there its controls
    /// stand where its template puts them; shown larger, its fields and lists take the room.
    virtual void SetBaseSize(const QSize& size) = 0;

signals:
    /// A value stored into the bound task changed.
    void Modified();
};

/// Makes the five panes, in the order copy files, copy folder, execute, batch execute,
/// notification, as hidden children of `form`; their pickers and boxes are `dialogs`' (which
/// outlive them).
std::vector<CPropPane*> CreatePropPanes(QWidget* form, CDialogs& dialogs);
