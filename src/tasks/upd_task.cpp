#include "tasks/upd_task.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/debug.h"
#include "core/inifile.h"
#include "core/log.h"
#include "platform/path.h"
#include "platform/platform.h"

namespace {

struct KindName {
    const char* name;
    TaskKind kind;
};

// The order in which a type text is compared.
constexpr KindName kKindNames[] = {
    {"copy_files", TaskKind::copy_files},
    {"copy_folder", TaskKind::copy_folder},
    {"delete", TaskKind::delete_},
    {"execute", TaskKind::execute},
    {"batch_execute", TaskKind::batch_execute},
    {"notification", TaskKind::notification},
    {"root", TaskKind::root},
};

LabelHook g_label_hook;
QuestionHook g_question_hook;
DestroyHook g_destroy_hook;

bool priority_less(const CTask* a, const CTask* b) {
    return a->priority < b->priority;
}

/// "S.%04u": the section of the sub-task at a position.
std::string sub_section(const std::string& section, std::uint32_t index) {
    char digits[12];
    char* end = digits + sizeof digits;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + index % 10);
        index /= 10;
    } while (index != 0 || end - p < 4);
    std::string name;
    name.reserve(section.size() + 1 + static_cast<std::size_t>(end - p));
    name += section;
    name += '.';
    name.append(p, end);
    return name;
}

std::string file_key(std::uint32_t index) {
    return "file" + std::to_string(index);
}

/// The position of a "file" key: "file" and a decimal number without leading zeros.
bool file_key_index(const char* key, std::uint64_t& index) {
    if (std::char_traits<char>::compare(key, "file", 4) != 0)
        return false;
    const char* digits = key + 4;
    if (*digits < '0' || *digits > '9')
        return false;
    if (digits[0] == '0' && digits[1] != '\0')
        return false;
    index = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || index > 0xFFFFFFFFull)
            return false;
        index = index * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    return true;
}

/// The "file" list of a section: the keys file0 .. file(count-1) that exist, in that order, so a
/// missing key closes up. The section's own keys are walked rather than every position, so a
/// huge count in a broken file costs nothing.
std::vector<std::string> read_file_list(CInifile& ini, const std::string& section,
                                        std::uint32_t count) {
    // Reused from call to call: a task file has a list in many sections, and a fresh vector for
    // each would leave the heap full of small holes.
    static thread_local std::vector<std::uint64_t> found;
    found.clear();
    ini.for_each_key(section, [&](const char* key, const char*) {
        std::uint64_t index = 0;
        if (file_key_index(key, index) && index < count)
            found.push_back(index);
    });
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::vector<std::string> files;
    files.reserve(found.size());
    for (std::uint64_t index : found)
        files.emplace_back(ini.r_string(section, file_key(static_cast<std::uint32_t>(index))));
    return files;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

/// Refuses, naming the task and the field, a value that a line of the file cannot hold as it
/// is: a line break or NUL would split it, blanks at its edges would be trimmed away.
bool storable(CInifile& ini, const CTask& task, const std::string& section, const char* field,
              const std::string& value, bool plain) {
    bool breaks = value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
    bool edges = plain && !value.empty() && (is_blank(value.front()) || is_blank(value.back()));
    if (!breaks && !edges)
        return true;
    ini.set_error_at(
        section, field,
        "the task \"" + printable_text(task.get_name()) + "\" has a value that " +
            (breaks ? "holds a line break or a NUL byte" : "begins or ends with a blank") +
            " and cannot be stored");
    return false;
}

void save_quoted(CInifile& ini, const CTask& task, const std::string& section, const char* key,
                 const std::string& value) {
    if (storable(ini, task, section, key, value, false))
        write_quoted(ini, section, key, value);
}

void save_file_list(CInifile& ini, const CTask& task, const std::string& section,
                    const std::vector<std::string>& files) {
    ini.w_u32(section, "file_count", static_cast<std::uint32_t>(files.size()));
    for (std::uint32_t i = 0; i < files.size(); ++i) {
        std::string key = file_key(i);
        if (storable(ini, task, section, key.c_str(), files[i], true)) {
            ini.w_string(section, key, files[i]);
        }
    }
}

template <typename Kind>
Kind* same_kind(CTask* target, TaskKind kind) {
    if (!DRAVEL_CHECK(target != nullptr && target->get_kind() == kind))
        return nullptr;
    return static_cast<Kind*>(target);
}

unsigned depth_of(const CTask* task) {
    unsigned depth = 0;
    for (const CTask* p = task->get_parent(); p != nullptr; p = p->get_parent())
        ++depth;
    return depth;
}

/// Levels below the section "main" (whose name has no full stop).
unsigned depth_of(const std::string& section) {
    return static_cast<unsigned>(std::count(section.begin(), section.end(), '.'));
}

}  // namespace

// Kinds and factory.

TaskKind kind_from_name(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    for (const KindName& entry : kKindNames) {
        if (lower == entry.name)
            return entry.kind;
    }
    return TaskKind::unknown;
}

std::string kind_name(std::uint32_t kind) {
    for (const KindName& entry : kKindNames) {
        if (static_cast<std::uint32_t>(entry.kind) == kind)
            return entry.name;
    }
    return "unknown";
}

std::string kind_name(TaskKind kind) {
    return kind_name(static_cast<std::uint32_t>(kind));
}

CTask* create_task(TaskKind kind) {
    return create_task(static_cast<std::uint32_t>(kind));
}

CTask* create_task(std::uint32_t kind) {
    switch (static_cast<TaskKind>(kind)) {
        case TaskKind::unknown:
            Debug.fail("unknown task type", __FILE__, __LINE__);
            return nullptr;
        case TaskKind::root:
            return new CTaskRoot;
        case TaskKind::copy_files:
            return new CTaskCopyFiles;
        case TaskKind::copy_folder:
            return new CTaskCopyFolder;
        case TaskKind::delete_:
            return new CTaskDelete;
        case TaskKind::execute:
            return new CTaskExecute;
        case TaskKind::batch_execute:
            return new CTaskBatchExecute;
        case TaskKind::notification:
            return new CTaskNotification;
    }
    return nullptr;
}

CTask* create_task_from_section(CInifile& ini, const std::string& section) {
    if (!ini.section_exist(section)) {
        ini.set_error_at(section, std::string(), "the section is missing");
        return nullptr;
    }
    std::string type = ini.r_string(section, "type");
    if (ini.failed())
        return nullptr;
    TaskKind kind = kind_from_name(type);
    // A broken file is no internal fault: it is reported as the open's error, not as a check.
    if (kind == TaskKind::unknown) {
        ini.set_error_at(section, "type", "\"" + printable_text(type) + "\" names no task kind");
        return nullptr;
    }
    return create_task(kind);
}

void destroy_task(CTask*& task) {
    if (task == nullptr)
        return;
    if (g_destroy_hook)
        g_destroy_hook(task);
    delete task;
    task = nullptr;
}

// Hooks.

void set_label_hook(LabelHook hook) {
    g_label_hook = std::move(hook);
}
void set_question_hook(QuestionHook hook) {
    g_question_hook = std::move(hook);
}
void set_destroy_hook(DestroyHook hook) {
    g_destroy_hook = std::move(hook);
}

void update_task_label(TreeItem item, CTask* task) {
    if (g_label_hook)
        g_label_hook(item, task);
}

bool ask_question(const std::string& text) {
    return g_question_hook ? g_question_hook(text) : false;
}

// CTask.

CTask::CTask(TaskKind own_kind) : kind(own_kind) {}

CTask::~CTask() {
    for (CTask*& task : sub_tasks)
        destroy_task(task);
    sub_tasks.clear();
}

void CTask::set_name(const std::string& text) {
    name = text;
    if (tree_item != 0)
        update_task_label(tree_item, this);
}

void CTask::set_enabled(bool value) {
    enabled = value;
    for (CTask* task : sub_tasks)
        task->set_enabled(value);
}

CTask* CTask::sub_task(std::uint32_t index) const {
    if (!DRAVEL_CHECK(index < sub_task_count()))
        return nullptr;
    return sub_tasks[index];
}

void CTask::add_sub_task(CTask* task) {
    if (!DRAVEL_CHECK(task != nullptr))
        return;
    sub_tasks.push_back(task);
    task->parent = this;
}

void CTask::remove_sub_task(CTask* task) {
    auto it = std::find(sub_tasks.begin(), sub_tasks.end(), task);
    if (it != sub_tasks.end())
        sub_tasks.erase(it);
}

void CTask::sort_sub_tasks() {
    if (std::is_sorted(sub_tasks.begin(), sub_tasks.end(), priority_less))
        return;
    // The priorities are taken out once, with each task's position: the sort then compares
    // numbers in one array instead of following two pointers per comparison, and the position
    // keeps equal priorities in their order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> keys(sub_tasks.size());
    for (std::uint32_t i = 0; i < keys.size(); ++i)
        keys[i] = {sub_tasks[i]->priority, i};
    std::sort(keys.begin(), keys.end());
    std::vector<CTask*> sorted(sub_tasks.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        sorted[i] = sub_tasks[keys[i].second];
    sub_tasks.swap(sorted);
}

CTask* CTask::make_copy(bool suffix) const {
    CTask* copy = create_task(kind);
    if (copy == nullptr)
        return nullptr;
    copy->set_name(suffix ? name + "_copy" : name);
    copy->priority = priority;
    copy_to(copy);
    return copy;
}

void CTask::copy_to(CTask* target) const {
    if (!DRAVEL_CHECK(target != nullptr))
        return;
    target->kind = kind;
    target->enabled = enabled;
    for (const CTask* task : sub_tasks) {
        CTask* copy = task->make_copy(false);
        if (copy != nullptr)
            target->add_sub_task(copy);
    }
}

bool CTask::run_sub_tasks() {
    if (!enabled)
        return true;
    sort_sub_tasks();
    for (CTask* task : sub_tasks) {
        if (!task->run())
            return false;
    }
    return true;
}

bool CTask::run_with_work() {
    if (!enabled)
        return true;
    if (!run_sub_tasks())
        return false;
    do_work();
    return true;
}

bool CTask::load(CInifile& ini, const std::string& section) {
    return load_common(ini, section);
}

bool CTask::save(CInifile& ini, const std::string& section) const {
    return save_common(ini, section);
}

bool CTask::load_common(CInifile& ini, const std::string& section) {
    if (depth_of(this) > static_cast<unsigned>(kMaxTaskDepth)) {
        ini.set_error_at(
            section, std::string(),
            "the tasks are nested deeper than " + std::to_string(kMaxTaskDepth) + " levels");
        return false;
    }
    TaskKind read_kind = kind_from_name(ini.r_string(section, "type"));
    if (!ini.failed() && read_kind != kind) {
        ini.set_error_at(section, "type",
                         "\"" + kind_name(read_kind) + "\" is not the kind \"" + kind_name(kind) +
                             "\" of the task");
    }
    name = ini.r_string_wb(section, "task_name");
    enabled = ini.r_bool(section, "enabled");
    priority = ini.r_u32(section, "priority");
    if (ini.failed())
        return false;
    Msg("Loading %s ...", name.c_str());
    if (!ini.line_exist(section, "sub_task_count"))
        return true;
    std::uint32_t count = ini.r_u32(section, "sub_task_count");
    if (ini.failed())
        return false;
    // No more sub-tasks can load than the file has sections: a broken count costs nothing.
    sub_tasks.reserve(sub_tasks.size() + std::min<std::size_t>(count, ini.section_count()));
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string child_section = sub_section(section, i);
        if (!ini.section_exist(child_section)) {
            ini.set_error_at(child_section, std::string(),
                             "the section is missing (\"sub_task_count\" of [" + section + "] is " +
                                 std::to_string(count) + ")");
            return false;
        }
        CTask* task = create_task_from_section(ini, child_section);
        if (task == nullptr)
            return false;
        add_sub_task(task);
        if (!task->load(ini, child_section) || ini.failed())
            return false;
    }
    // A stable sort of the whole list gives the order that sorting after each sub-task would.
    if (count > 0)
        sort_sub_tasks();
    return true;
}

bool CTask::save_common(CInifile& ini, const std::string& section) const {
    if (depth_of(section) > static_cast<unsigned>(kMaxTaskDepth)) {
        ini.set_error_at(section, std::string(),
                         "the task \"" + printable_text(name) + "\" is nested deeper than " +
                             std::to_string(kMaxTaskDepth) +
                             " levels and could not be opened again");
        return true;
    }
    ini.w_string(section, "type", kind_name(kind));
    save_quoted(ini, *this, section, "task_name", name);
    ini.w_bool(section, "enabled", enabled);
    ini.w_u32(section, "priority", priority);
    if (!sub_tasks.empty()) {
        ini.w_u32(section, "sub_task_count", sub_task_count());
        for (std::uint32_t i = 0; i < sub_tasks.size(); ++i) {
            sub_tasks[i]->save(ini, sub_section(section, i));
        }
    }
    return true;
}

// The kinds.

bool CTaskRoot::run() {
    return run_sub_tasks();
}

bool CTaskDelete::run() {
    return true;
}

bool CTaskNotification::run() {
    return ask_question(text);
}

bool CTaskCopyFiles::run() {
    return run_with_work();
}
bool CTaskCopyFolder::run() {
    return run_with_work();
}
bool CTaskExecute::run() {
    return run_with_work();
}
bool CTaskBatchExecute::run() {
    return run_with_work();
}

void CTaskCopyFiles::copy_to(CTask* target) const {
    CTask::copy_to(target);
    if (auto* copy = same_kind<CTaskCopyFiles>(target, kind)) {
        copy->target_folder = target_folder;
        copy->files = files;
    }
}

bool CTaskCopyFiles::load(CInifile& ini, const std::string& section) {
    if (!load_common(ini, section))
        return false;
    target_folder = ini.r_string_wb(section, "target_folder");
    std::uint32_t count = ini.r_u32(section, "file_count");
    if (ini.failed())
        return false;
    files = read_file_list(ini, section, count);
    return true;
}

bool CTaskCopyFiles::save(CInifile& ini, const std::string& section) const {
    save_common(ini, section);
    save_quoted(ini, *this, section, "target_folder", target_folder);
    save_file_list(ini, *this, section, files);
    return true;
}

void CTaskCopyFolder::copy_to(CTask* target) const {
    CTask::copy_to(target);
    if (auto* copy = same_kind<CTaskCopyFolder>(target, kind)) {
        copy->source_folder = source_folder;
        copy->target_folder = target_folder;
    }
}

bool CTaskCopyFolder::load(CInifile& ini, const std::string& section) {
    if (!load_common(ini, section))
        return false;
    target_folder = ini.r_string_wb(section, "target_folder");
    source_folder = ini.r_string_wb(section, "source_folder");
    return !ini.failed();
}

bool CTaskCopyFolder::save(CInifile& ini, const std::string& section) const {
    save_common(ini, section);
    save_quoted(ini, *this, section, "source_folder", source_folder);
    save_quoted(ini, *this, section, "target_folder", target_folder);
    return true;
}

void CTaskExecute::copy_to(CTask* target) const {
    CTask::copy_to(target);
    if (auto* copy = same_kind<CTaskExecute>(target, kind)) {
        copy->app_name = app_name;
        copy->params = params;
        copy->working_folder = working_folder;
    }
}

bool CTaskExecute::load(CInifile& ini, const std::string& section) {
    if (!load_common(ini, section))
        return false;
    app_name = ini.r_string_wb(section, "app_name");
    params = ini.r_string_wb(section, "params");
    working_folder = ini.r_string_wb(section, "working_folder");
    return !ini.failed();
}

bool CTaskExecute::save(CInifile& ini, const std::string& section) const {
    save_common(ini, section);
    save_quoted(ini, *this, section, "app_name", app_name);
    save_quoted(ini, *this, section, "params", params);
    save_quoted(ini, *this, section, "working_folder", working_folder);
    return true;
}

void CTaskBatchExecute::copy_to(CTask* target) const {
    CTask::copy_to(target);
    if (auto* copy = same_kind<CTaskBatchExecute>(target, kind)) {
        copy->files = files;
        copy->params = params;
        copy->working_folder = working_folder;
    }
}

bool CTaskBatchExecute::load(CInifile& ini, const std::string& section) {
    if (!load_common(ini, section))
        return false;
    params = ini.r_string_wb(section, "params");
    working_folder = ini.r_string_wb(section, "working_folder");
    std::uint32_t count = ini.r_u32(section, "file_count");
    if (ini.failed())
        return false;
    files = read_file_list(ini, section, count);
    return true;
}

bool CTaskBatchExecute::save(CInifile& ini, const std::string& section) const {
    save_common(ini, section);
    save_quoted(ini, *this, section, "params", params);
    save_quoted(ini, *this, section, "working_folder", working_folder);
    save_file_list(ini, *this, section, files);
    return true;
}

void CTaskNotification::copy_to(CTask* target) const {
    CTask::copy_to(target);
    if (auto* copy = same_kind<CTaskNotification>(target, kind))
        copy->text = text;
}

bool CTaskNotification::load(CInifile& ini, const std::string& section) {
    if (!load_common(ini, section))
        return false;
    text = ini.r_string_wb(section, "text");
    return !ini.failed();
}

bool CTaskNotification::save(CInifile& ini, const std::string& section) const {
    save_common(ini, section);
    save_quoted(ini, *this, section, "text", text);
    return true;
}

// Shared text and path routines.

void append_backslash(std::string& path) {
    if (path.empty() || !platform::is_separator(path.back()))
        path += platform::kSeparator;
}

void create_path_folders(const std::string& path) {
    for (std::size_t p = 1; p < path.size(); ++p) {
        if (platform::is_separator(path[p]))
            platform::platform().create_folder(path.substr(0, p));
    }
}

void write_quoted(CInifile& ini, const std::string& section, const std::string& key,
                  const std::string& value) {
    ini.w_string(section, key, "\"" + value + "\"");
}
