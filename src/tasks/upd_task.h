#pragma once

// The task tree of an update procedure: the task classes, the factory, the sub-task list ordered
// by priority, deep copies, the run driver, and reading and writing tasks in a task file.
// Tasks know nothing of windows: they reach a front end only through the hooks below.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CInifile;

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

/// The kind whose type name equals the text in any letter case; unknown when none does.
TaskKind kind_from_name(const std::string& text);
/// The type name of a kind; "unknown" for unknown and any value outside 2 to 8.
std::string kind_name(TaskKind kind);
std::string kind_name(std::uint32_t kind);

/// A pointer-sized handle of the tree item that shows a task; 0 = none.
using TreeItem = std::uintptr_t;

class CTask {
public:
    virtual ~CTask();
    CTask(const CTask&) = delete;
    CTask& operator=(const CTask&) = delete;

    /// Copies this task's contents into `target`, a task of the same kind: kind, enabled flag,
    /// copies of the sub-tasks (names kept), then the kind's own fields.
    virtual void copy_to(CTask* target) const;
    /// The task's work: true lets the run go on, false stops it.
    virtual bool run() = 0;
    /// Reads the task and its sub-tree from a section. False when the file is broken; the
    /// CInifile then holds the message.
    virtual bool load(CInifile& ini, const std::string& section);
    /// Writes the task and its sub-tree into a section.
    virtual bool save(CInifile& ini, const std::string& section) const;

    /// The run driver: nothing when disabled, else the sub-tasks in ascending priority until one
    /// returns false.
    bool run_sub_tasks();

    const std::string& get_name() const { return name; }
    /// Stores the name and, when the task is shown, tells the front end (label hook).
    void set_name(const std::string& text);
    TaskKind get_kind() const { return kind; }
    bool is_enabled() const { return enabled; }
    /// Sets the flag on this task and on every task below it.
    void set_enabled(bool value);
    CTask* get_parent() const { return parent; }

    std::uint32_t sub_task_count() const { return static_cast<std::uint32_t>(sub_tasks.size()); }
    /// The sub-task at a position below sub_task_count(); a failed check and nullptr otherwise.
    CTask* sub_task(std::uint32_t index) const;
    /// Appends without sorting and makes this task the parent.
    void add_sub_task(CTask* task);
    /// Takes the first entry equal to `task` out of the list; the task is neither destroyed nor
    /// unlinked from its parent.
    void remove_sub_task(CTask* task);
    /// Ascending by priority as unsigned numbers; equal priorities keep their order.
    void sort_sub_tasks();
    /// A deep copy with no parent; its name gains "_copy" when `suffix` is true.
    CTask* make_copy(bool suffix) const;

    // Common fields. The editor reads and writes priority and tree_item directly.
    CTask* parent = nullptr;
    TaskKind kind = TaskKind::unknown;
    std::string name;
    bool enabled = true;
    std::vector<CTask*> sub_tasks;  // owned
    std::uint32_t priority = 0;
    TreeItem tree_item = 0;

protected:
    explicit CTask(TaskKind own_kind);
    /// The common part of load: type, name, flag, priority, the "Loading" line, the sub-tree.
    bool load_common(CInifile& ini, const std::string& section);
    bool save_common(CInifile& ini, const std::string& section) const;
    /// The contract of the kinds with work of their own: disabled means nothing at all, a
    /// failing sub-task means no own work, and the own work never stops the run.
    bool run_with_work();
    virtual void do_work() {}
};

class CTaskRoot : public CTask {
public:
    CTaskRoot() : CTask(TaskKind::root) {}
    bool run() override;
};

class CTaskCopyFiles : public CTask {
public:
    CTaskCopyFiles() : CTask(TaskKind::copy_files) {}
    void copy_to(CTask* target) const override;
    bool run() override;
    bool load(CInifile& ini, const std::string& section) override;
    bool save(CInifile& ini, const std::string& section) const override;

    std::string target_folder;
    std::vector<std::string> files;

protected:
    void do_work() override;
};

class CTaskCopyFolder : public CTask {
public:
    CTaskCopyFolder() : CTask(TaskKind::copy_folder) {}
    void copy_to(CTask* target) const override;
    bool run() override;
    bool load(CInifile& ini, const std::string& section) override;
    bool save(CInifile& ini, const std::string& section) const override;

    std::string source_folder;
    std::string target_folder;

protected:
    void do_work() override;
};

/// Has no work of its own yet; keeps its data through a save and an open like every kind.
class CTaskDelete : public CTask {
public:
    CTaskDelete() : CTask(TaskKind::delete_) {}
    bool run() override;
};

class CTaskExecute : public CTask {
public:
    CTaskExecute() : CTask(TaskKind::execute) {}
    void copy_to(CTask* target) const override;
    bool run() override;
    bool load(CInifile& ini, const std::string& section) override;
    bool save(CInifile& ini, const std::string& section) const override;

    std::string app_name;
    std::string params;
    std::string working_folder;

protected:
    void do_work() override;
};

class CTaskBatchExecute : public CTask {
public:
    CTaskBatchExecute() : CTask(TaskKind::batch_execute) {}
    void copy_to(CTask* target) const override;
    bool run() override;
    bool load(CInifile& ini, const std::string& section) override;
    bool save(CInifile& ini, const std::string& section) const override;

    std::vector<std::string> files;
    std::string params;
    std::string working_folder;

protected:
    void do_work() override;
};

class CTaskNotification : public CTask {
public:
    CTaskNotification() : CTask(TaskKind::notification) {}
    void copy_to(CTask* target) const override;
    /// Asks `text` through the question hook: true for Yes. Neither the flag nor the sub-tasks
    /// are looked at.
    bool run() override;
    bool load(CInifile& ini, const std::string& section) override;
    bool save(CInifile& ini, const std::string& section) const override;

    std::string text;
};

// Factory: no task is made or ended otherwise.

/// A new task of a kind; a failed check "unknown task type" for unknown, nullptr for a value
/// outside 1 to 8.
CTask* create_task(TaskKind kind);
CTask* create_task(std::uint32_t kind);
/// The task that the section's "type" names; nullptr, with the error recorded in `ini`, when it
/// names no kind or is missing.
CTask* create_task_from_section(CInifile& ini, const std::string& section);
/// Ends a task and its sub-tree (the destroy hook hears of each first) and clears the pointer.
void destroy_task(CTask*& task);

// Hooks that a front end installs. With none installed they do nothing, and a question is
// answered No, so an unattended run never goes on unasked.

using LabelHook = std::function<void(TreeItem item, CTask* task)>;
using QuestionHook = std::function<bool(const std::string& text)>;
using DestroyHook = std::function<void(CTask* task)>;

void set_label_hook(LabelHook hook);
void set_question_hook(QuestionHook hook);
void set_destroy_hook(DestroyHook hook);

/// Tells the front end that a shown task's name changed.
void update_task_label(TreeItem item, CTask* task);
/// Asks the operator a yes/no question.
bool ask_question(const std::string& text);

// Shared text and path routines.

template <typename... Parts>
std::string concat_strings(const Parts&... parts) {
    std::string result;
    (result += ... += parts);
    return result;
}

/// Appends the native separator unless the path already ends with "\" or "/".
void append_backslash(std::string& path);
/// Creates the folder named by the text before every separator at a position above 0; failures
/// are ignored. The text after the last separator is not created.
void create_path_folders(const std::string& path);
/// Writes a value in double quotes: an empty value is stored as "".
void write_quoted(CInifile& ini, const std::string& section, const std::string& key,
                  const std::string& value);

/// The deepest nesting below "main" that a task file may have.
constexpr int kMaxTaskDepth = 256;
