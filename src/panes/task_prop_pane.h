#pragma once

// What the five panes share: controls built from a template, binding and filling, write-back of
// all of a pane's text fields on every edit, the "..." buttons and the file list.

#include <QHash>
#include <QRect>
#include <optional>
#include <string>
#include <vector>

#include "panes/prop_pane.h"
#include "platform/path.h"
#include "ui/dialog_template.h"

class QLineEdit;
class QListWidget;
class QPushButton;

class CTaskPropPane : public CPropPane {
    Q_OBJECT
public:
    TaskKind Kind() const override { return kind_; }
    void SetTask(CTask* task) override;
    void ClearTask() override;
    CTask* BoundTask() const override { return bound_task; }
    void SetReadOnly(bool read_only) override;
    void SetDocumentFolder(const QString& folder) override { document_folder_ = folder; }
    void SetBaseSize(const QSize& size) override;

    /// Whether the paths shown are lower-cased when the pane is bound to a task. A file system
    /// that ignores letter case (Windows) finds the same file under the lower-cased path; on
    /// POSIX it would be another one, so there, by default, paths keep their case.
    void SetLowerCasePaths(bool lower) { lower_case_paths_ = lower; }

    int TemplateId() const { return template_.id; }
    /// The template's own size in pixels. Shown larger than its base size (the template's
    /// size unless SetBaseSize said otherwise), the pane's fields and lists grow and the
    /// buttons beside them keep to the right edge.
    QSize TemplateSize() const;
    /// The control of the template with this id; null when there is none.
    QWidget* Control(int id) const { return controls_.value(id); }

protected:
    /// One edit field and the task's text it edits.
    struct TextField {
        int edit_id;
        std::string& (*field)(CTask& task);
        /// A path that is lower-cased when shown, where the platform's rule asks for it.
        bool lower_on_bind;
    };
    enum class BrowseKind { Folder, File };
    /// A "..." button and the edit field beside it that takes what was chosen.
    struct BrowseButton {
        int button_id;
        int edit_id;
        BrowseKind kind;
        /// The field's name, as its label shows it: the picker's title names it.
        const char* field;
    };
    struct FileList {
        int list_id;
        int add_id;
        int remove_id;
        int remove_all_id;
        std::vector<std::string>& (*files)(CTask& task);
    };
    /// A template: its number, its own size and its controls, all in dialog units.
    struct Template {
        int id;
        int width, height;
        std::vector<ControlSpec> controls;
    };
    struct Layout {
        TaskKind kind;
        Template tmpl;
        std::vector<TextField> fields;  // in the order they are written back
        std::vector<BrowseButton> browse;
        std::optional<FileList> file_list;
    };

    CTaskPropPane(Layout layout, CDialogs& dialogs, QWidget* parent);
    /// True when the task is of the pane's own task class.
    virtual bool IsOwnClass(const CTask* task) const = 0;
    void resizeEvent(QResizeEvent* event) override;
    /// Files dropped on the file list from a file manager.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// A control with its place in the template, for the layout at a larger size.
    struct Placed {
        QWidget* widget;
        ControlKind kind;
        QRect base;
    };

    void BuildControls();
    /// Tab follows the controls as they stand, row by row, not the template's order.
    void SetTabOrderByPlace();
    /// Names, descriptions and tooltips for a screen reader and the pointer: each field is named
    /// by its label (its buddy), each "..." by the field it fills.
    void DescribeControls(const std::vector<BrowseButton>& browse);
    void PlaceControls();
    QLineEdit* Edit(int id) const;
    QPushButton* Push(int id) const;
    void WriteBack();
    void Browse(const BrowseButton& button);
    /// Where the picker of a field opens: the field's folder, else the task file's folder, else
    /// the home folder. `is_value` tells whether it is the field's own folder.
    QString StartFolder(int edit_id, bool* is_value) const;
    void ApplyChoice(int edit_id, bool ok, const QString& path);
    void RefreshFileList();
    void AddFiles();
    /// Appends paths to the bound task's files, as "Add file(s)" does.
    void AppendFiles(const QStringList& paths);
    void RemoveFiles();
    void RemoveAll();

    TaskKind kind_;
    Template template_;
    std::vector<TextField> fields_;
    std::optional<FileList> file_list_spec_;
    QListWidget* file_list = nullptr;
    CTask* bound_task = nullptr;
    QHash<int, QWidget*> controls_;
    std::vector<Placed> placed_;
    QString document_folder_;
    QSize base_size_;  // empty: the template's own
    CDialogs& dialogs_;
    bool read_only_ = false;
    bool lower_case_paths_ = !platform::kLetterCaseCounts;
};
