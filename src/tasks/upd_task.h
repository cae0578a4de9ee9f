#pragma once

// The task tree of an update procedure: the task classes, the factory, the sub-task list ordered
// by priority, deep copies, and reading and writing tasks in a task file.
//
// Tasks are data. Each kind is a class with the fields it stores, described once by a field
// table (key, form) that drives copying, loading and saving. Tasks do no work themselves: the
// runner of the layer above visits the kinds (TaskVisitor) and does theirs. Tasks know nothing of
// windows either: a front end that shows them tells itself what it changes or frees.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CInifile;
class IniStream;
namespace task_loading {
struct SectionValues;
class TreeBuilder;
}  // namespace task_loading

enum class TaskKind : std::uint32_t {
    unknown = 1,
    root = 2,
    copy_files = 3,
    copy_folder = 4,
    delete_ = 5,  // "delete"; the name is a keyword of the language
    execute = 6,
    batch_execute = 7,
    notification = 8,
};

/// Every kind a task can have (all but unknown), in the order of their values. A new kind is
/// added here as well: the tables by kind are sized from this list, and the test of every kind
/// (tests/exec/every_kind_test.cpp) takes each one through create, save, load, copy and a run.
inline constexpr TaskKind kTaskKinds[] = {
    TaskKind::root,    TaskKind::copy_files,    TaskKind::copy_folder,  TaskKind::delete_,
    TaskKind::execute, TaskKind::batch_execute, TaskKind::notification,
};
/// How many kinds a task can have.
inline constexpr std::size_t kTaskKindCount = sizeof kTaskKinds / sizeof kTaskKinds[0];
/// One more than the largest value of a kind: the size of a table indexed by kind.
constexpr std::uint32_t kTaskKindEnd =
    static_cast<std::uint32_t>(kTaskKinds[kTaskKindCount - 1]) + 1;

/// The kind whose type name equals the text in any letter case; unknown when none does.
TaskKind kind_from_name(std::string_view text);
/// The type name of a kind; "unknown" for unknown and any value that is no kind.
std::string kind_name(TaskKind kind);
std::string kind_name(std::uint32_t kind);

/// A pointer-sized handle of the tree item that shows a task; 0 = none.
using TreeItem = std::uintptr_t;

class CTask;
class CTaskRoot;
class CTaskCopyFiles;
class CTaskCopyFolder;
class CTaskDelete;
class CTaskExecute;
class CTaskBatchExecute;
class CTaskNotification;

/// Ends a task and each task below it.
struct TaskDeleter {
    void operator()(CTask* task) const;
};
/// The owner of a task. Every task is owned by its parent's list or by one such pointer.
using TaskPtr = std::unique_ptr<CTask, TaskDeleter>;

/// Code that acts on each kind (the runner, the planner of a dry run). A visit gives true to let
/// the walk go on.
class TaskVisitor {
public:
    virtual ~TaskVisitor() = default;
    virtual bool visit(CTaskRoot& task) = 0;
    virtual bool visit(CTaskCopyFiles& task) = 0;
    virtual bool visit(CTaskCopyFolder& task) = 0;
    virtual bool visit(CTaskDelete& task) = 0;
    virtual bool visit(CTaskExecute& task) = 0;
    virtual bool visit(CTaskBatchExecute& task) = 0;
    virtual bool visit(CTaskNotification& task) = 0;
};

/// One stored field of a kind. A text is stored in double quotes under its key; a list is stored
/// as a count under `key` ("file_count") and one plain entry per position ("file0", "file1", ...).
struct TaskField {
    enum class Form { text, list };
    const char* key;
    Form form;
    std::string& (*text)(CTask& task);                                // for Form::text
    std::vector<std::string>& (*list)(CTask& task);                   // for Form::list
    const std::string& (*read_text)(const CTask& task);               // for Form::text
    const std::vector<std::string>& (*read_list)(const CTask& task);  // for Form::list
    /// Where a missing key is reported among the kind's missing keys: the lowest rank first.
    int load_rank;
    /// A section without the key loads with the default (`default_text`; an empty list) instead
    /// of failing the open: a field added to a kind is optional, so files written before it
    /// still open. A save always writes the key.
    bool optional = false;
    const char* default_text = "";
};
/// `field`, made optional: a section without its key loads with `default_text` (a list: empty).
/// The form of a field added to a kind that files were written of:
/// `optional_field(text_field<CTaskExecute, &CTaskExecute::timeout>("timeout", 3), "0")`.
inline TaskField optional_field(TaskField field, const char* default_text = "") {
    field.optional = true;
    field.default_text = default_text;
    return field;
}
/// The stored fields of a kind, in the order in which they are saved.
const std::vector<TaskField>& task_fields(TaskKind kind);

class CTask {
public:
    virtual ~CTask();
    CTask(const CTask&) = delete;
    CTask& operator=(const CTask&) = delete;

    /// Hands the task to the visitor's function for its kind.
    virtual bool accept(TaskVisitor& visitor) = 0;

    /// Copies this task's contents into `target`, a task of the same kind: kind, enabled flag,
    /// copies of the sub-tasks (names kept), then the kind's own fields.
    void copy_to(CTask* target) const;
    /// Reads the task and its sub-tree from a section. False when the file is broken; the
    /// CInifile then holds the message.
    bool load(CInifile& ini, const std::string& section);
    /// The task of a section and its sub-tree, made and read as create_task_from_section and
    /// load() would, with one sweep of each section. Nothing, with the error recorded in `ini`,
    /// when the file is broken.
    static TaskPtr load_tree(CInifile& ini, const std::string& section);
    /// The tree of the section "main" of a task file, as open_for_reading and load_tree give
    /// it (the same tasks, "Loading" lines and errors). A file laid out as a save writes it is
    /// read in one pass, each task made from its section's lines as the file is checked; any
    /// other goes the long way. Nothing, with the message in `error`, when the file is broken.
    static TaskPtr read_file(const std::string& path, std::string& error);
    /// Writes the task and its sub-tree into a section. A value that a line cannot hold is
    /// refused: the CInifile then holds the message and its save fails.
    bool save(CInifile& ini, const std::string& section) const;
    /// Writes the task and its sub-tree as the sections "main", "main.0000", ... of a streamed
    /// file, each section whole and in the order in which save() leaves them in a file. False
    /// at the first value that a line cannot hold as it is (save() tells which).
    bool stream(IniStream& out) const;

    const std::string& get_name() const { return name_; }
    /// Stores the name (a front end that shows the task updates its label itself).
    void set_name(const std::string& text);
    TaskKind get_kind() const { return kind_; }
    bool is_enabled() const { return enabled_; }
    /// Sets the flag on this task and on every task below it.
    void set_enabled(bool value);
    CTask* get_parent() const { return parent_; }

    std::uint32_t sub_task_count() const { return static_cast<std::uint32_t>(sub_tasks().size()); }
    /// The sub-task at a position below sub_task_count(); a failed check and nullptr otherwise.
    CTask* sub_task(std::uint32_t index) const;
    const std::vector<TaskPtr>& sub_tasks() const;
    /// Appends without sorting, takes ownership and makes this task the parent. Gives the task.
    CTask* add_sub_task(TaskPtr task);
    /// Puts a task at a position of the list (the end when `index` is beyond it), takes
    /// ownership and makes this task the parent. Gives the task.
    CTask* insert_sub_task(std::size_t index, TaskPtr task);
    /// Takes the first entry equal to `task` out of the list and hands it back (empty when it is
    /// not in the list); its parent link is left as it was.
    TaskPtr remove_sub_task(CTask* task);
    /// The position of `task` in the list; sub_task_count() when it is not there.
    std::size_t index_of_sub_task(const CTask* task) const;
    /// Puts the list in the order of `order`, which must name each sub-task once; false (and
    /// nothing changed) when it does not.
    bool arrange_sub_tasks(const std::vector<CTask*>& order);
    /// Ascending by priority as unsigned numbers; equal priorities keep their order.
    void sort_sub_tasks();
    /// A deep copy with no parent; its name gains "_copy" when `suffix` is true.
    TaskPtr make_copy(bool suffix) const;

    // The editor reads and writes these directly.
    TreeItem tree_item = 0;
    std::uint32_t priority = 0;

protected:
    explicit CTask(TaskKind own_kind) : kind_(own_kind) {}

private:
    friend class task_loading::TreeBuilder;
    bool load_values(CInifile& ini, const std::string& section, task_loading::SectionValues& values,
                     unsigned depth);
    bool load_sub_tasks(CInifile& ini, const std::string& section, std::uint32_t count,
                        unsigned depth);
    bool save_section(CInifile& ini, const std::string& section, unsigned depth) const;
    bool stream_section(IniStream& out, const std::string& section) const;

    /// The list, made with the first sub-task: most tasks of a tree have none, and a tree of a
    /// million tasks is smaller without an empty list in each.
    std::vector<TaskPtr>& own_sub_tasks();

    CTask* parent_ = nullptr;
    std::string name_;
    std::unique_ptr<std::vector<TaskPtr>> sub_tasks_;
    TaskKind kind_;
    bool enabled_ = true;
};

class CTaskRoot : public CTask {
public:
    CTaskRoot() : CTask(TaskKind::root) {}
    bool accept(TaskVisitor& visitor) override { return visitor.visit(*this); }
};

class CTaskCopyFiles : public CTask {
public:
    CTaskCopyFiles() : CTask(TaskKind::copy_files) {}
    bool accept(TaskVisitor& visitor) override { return visitor.visit(*this); }

    std::string target_folder;
    std::vector<std::string> files;
};

class CTaskCopyFolder : public CTask {
public:
    CTaskCopyFolder() : CTask(TaskKind::copy_folder) {}
    bool accept(TaskVisitor& visitor) override { return visitor.visit(*this); }

    std::string source_folder;
    std::string target_folder;
};

/// Has no work of its own yet; keeps its data through a save and an open like every kind.
class CTaskDelete : public CTask {
public:
    CTaskDelete() : CTask(TaskKind::delete_) {}
    bool accept(TaskVisitor& visitor) override { return visitor.visit(*this); }
};

class CTaskExecute : public CTask {
public:
    CTaskExecute() : CTask(TaskKind::execute) {}
    bool accept(TaskVisitor& visitor) override { return visitor.visit(*this); }

    std::string app_name;
    std::string params;
    std::string working_folder;
};

class CTaskBatchExecute : public CTask {
public:
    CTaskBatchExecute() : CTask(TaskKind::batch_execute) {}
    bool accept(TaskVisitor& visitor) override { return visitor.visit(*this); }

    std::vector<std::string> files;
    std::string params;
    std::string working_folder;
};

class CTaskNotification : public CTask {
public:
    CTaskNotification() : CTask(TaskKind::notification) {}
    bool accept(TaskVisitor& visitor) override { return visitor.visit(*this); }

    std::string text;
};

// Factory: no task is made or ended otherwise.

/// A new task of a kind; a failed check "unknown task type" for unknown, nothing for a value
/// that is no kind.
TaskPtr create_task(TaskKind kind);
TaskPtr create_task(std::uint32_t kind);
/// A new task of a kind, as its class (the kind must be the class's own).
template <typename Kind>
std::unique_ptr<Kind, TaskDeleter> create_task_as(TaskKind kind) {
    return std::unique_ptr<Kind, TaskDeleter>(static_cast<Kind*>(create_task(kind).release()));
}
/// The task that the section's "type" names; nothing, with the error recorded in `ini`, when it
/// names no kind or is missing.
TaskPtr create_task_from_section(CInifile& ini, const std::string& section);
/// Ends a task and its sub-tree and clears the pointer.
void destroy_task(TaskPtr& task);

/// "S.0000", "S.0001", ...: the section that the sub-task at `index` of the task saved under the
/// section S is saved under (the position in four digits at least).
std::string sub_section_name(const std::string& section, std::uint32_t index);
/// The same name, written into `name` (its room is reused: the loader's and the saver's way).
void set_sub_section(std::string& name, const std::string& section, std::uint32_t index);

/// The deepest nesting below "main" that a task file may have.
constexpr int kMaxTaskDepth = 256;
