#pragma once

// What the five panes share: controls built from a template, binding and filling, write-back of
// all of a pane's text fields on every edit, the "..." buttons and the file list.

#include <QPointer>
#include <optional>
#include <string>
#include <vector>

#include "app/dialog_template.h"
#include "panes/prop_pane.h"

class QLineEdit;
class QListWidget;

class CTaskPropPane : public CPropPane {
    Q_OBJECT
public:
    TaskKind Kind() const override { return kind_; }
    void SetTask(CTask* task) override;
    void ClearTask() override;
    CTask* BoundTask() const override { return bound_task; }

    int TemplateId() const { return template_.id; }
    /// The template's own size in pixels (the view decides the size the pane is shown at).
    QSize TemplateSize() const;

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

    CTaskPropPane(Layout layout, QWidget* parent);
    /// True when the task is of the pane's own task class.
    virtual bool IsOwnClass(const CTask* task) const = 0;

private:
    void BuildControls();
    QLineEdit* Edit(int id) const;
    void WriteBack();
    void Browse(const BrowseButton& button);
    void ApplyChoice(int edit_id, bool ok, const QString& path);
    void RefreshFileList();
    void AddFiles();
    void RemoveFiles();
    void RemoveAll();

    TaskKind kind_;
    Template template_;
    std::vector<TextField> fields_;
    std::optional<FileList> file_list_spec_;
    QListWidget* file_list = nullptr;
    CTask* bound_task = nullptr;
};
