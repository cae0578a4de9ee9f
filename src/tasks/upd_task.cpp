#include "tasks/upd_task.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/debug.h"
#include "core/inifile.h"
#include "core/log.h"
#include "core/text.h"
#include "tasks/task_file.h"

namespace task_loading {

using Value = std::optional<std::string_view>;

/// What one sweep over a task's section found. Values point into the CInifile, which outlives
/// the load.
struct SectionValues {
    Value type;
    Value task_name;
    Value enabled;
    Value priority;
    Value sub_task_count;
    // The kind's keys and any other, in file order: a few fit in place, more go to `more`.
    std::array<IniLine, 6> others;
    std::size_t other_count = 0;
    std::vector<IniLine> more;
    std::vector<std::pair<std::uint64_t, std::string_view>> entries;  // list entries, their index

    void add_other(const IniLine& line) {
        if (other_count < others.size())
            others[other_count++] = line;
        else
            more.push_back(line);
    }
    /// The value of one of the kind's keys: its last line wins.
    Value kind_value(std::string_view key) const {
        for (auto it = more.rbegin(); it != more.rend(); ++it) {
            if (it->key == key)
                return it->value;
        }
        for (std::size_t i = other_count; i > 0; --i) {
            if (others[i - 1].key == key)
                return others[i - 1].value;
        }
        return std::nullopt;
    }
};

}  // namespace task_loading

using task_loading::SectionValues;
using task_loading::Value;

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
DestroyHook g_destroy_hook;

// The field tables. Each accessor reaches one member of one kind; the table of a kind is only
// ever used with tasks of that kind.

template <typename Kind, std::string Kind::*Member>
std::string& text_of(CTask& task) {
    return static_cast<Kind&>(task).*Member;
}

template <typename Kind, std::vector<std::string> Kind::*Member>
std::vector<std::string>& list_of(CTask& task) {
    return static_cast<Kind&>(task).*Member;
}

template <typename Kind, std::string Kind::*Member>
TaskField text_field(const char* key, int load_rank) {
    return TaskField{key, TaskField::Form::text, &text_of<Kind, Member>, nullptr, load_rank};
}

template <typename Kind, std::vector<std::string> Kind::*Member>
TaskField list_field(const char* key, int load_rank) {
    return TaskField{key, TaskField::Form::list, nullptr, &list_of<Kind, Member>, load_rank};
}

const std::vector<TaskField> kNoFields;

const std::vector<TaskField> kCopyFilesFields = {
    text_field<CTaskCopyFiles, &CTaskCopyFiles::target_folder>("target_folder", 0),
    list_field<CTaskCopyFiles, &CTaskCopyFiles::files>("file_count", 1),
};
// Read as target, then source; written the other way round.
const std::vector<TaskField> kCopyFolderFields = {
    text_field<CTaskCopyFolder, &CTaskCopyFolder::source_folder>("source_folder", 1),
    text_field<CTaskCopyFolder, &CTaskCopyFolder::target_folder>("target_folder", 0),
};
const std::vector<TaskField> kExecuteFields = {
    text_field<CTaskExecute, &CTaskExecute::app_name>("app_name", 0),
    text_field<CTaskExecute, &CTaskExecute::params>("params", 1),
    text_field<CTaskExecute, &CTaskExecute::working_folder>("working_folder", 2),
};
const std::vector<TaskField> kBatchExecuteFields = {
    text_field<CTaskBatchExecute, &CTaskBatchExecute::params>("params", 0),
    text_field<CTaskBatchExecute, &CTaskBatchExecute::working_folder>("working_folder", 1),
    list_field<CTaskBatchExecute, &CTaskBatchExecute::files>("file_count", 2),
};
const std::vector<TaskField> kNotificationFields = {
    text_field<CTaskNotification, &CTaskNotification::text>("text", 0),
};

bool priority_less(const TaskPtr& a, const TaskPtr& b) {
    return a->priority < b->priority;
}

/// "S.%04u": the section of the sub-task at a position.
/// `name` = "S.%04u" for the section S and the position `index`, reusing its room.
void set_sub_section(std::string& name, const std::string& section, std::uint32_t index) {
    char digits[12];
    char* end = digits + sizeof digits;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + index % 10);
        index /= 10;
    } while (index != 0 || end - p < 4);
    name.assign(section);
    name += '.';
    name.append(p, end);
}

/// The entries of a list are stored under "file" and their position.
constexpr char kListEntryKey[] = "file";

/// The position of a list entry's key: "file" and a decimal number without leading zeros.
bool list_entry_index(std::string_view key, std::uint64_t& index) {
    constexpr std::size_t prefix = sizeof kListEntryKey - 1;
    if (key.size() <= prefix || key.compare(0, prefix, kListEntryKey) != 0)
        return false;
    std::string_view digits = key.substr(prefix);
    if (digits[0] == '0' && digits.size() > 1)
        return false;
    index = 0;
    for (char c : digits) {
        if (c < '0' || c > '9' || index > 0xFFFFFFFFull)
            return false;
        index = index * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

/// Sorts the lines of a section into `out`; false when there is no such section.
bool sweep_section(const CInifile& ini, const std::string& section, SectionValues& out) {
    // One buffer for every section: the lines are taken apart before the next section is read.
    static thread_local std::vector<IniLine> lines;
    if (!ini.read_section(section, lines))
        return false;
    for (const IniLine& line : lines) {
        // A repeated key keeps its last value, as everywhere in the file.
        const std::string_view key = line.key;
        std::uint64_t index = 0;
        if (key == "type") {
            out.type = line.value;
        } else if (key == "task_name") {
            out.task_name = line.value;
        } else if (key == "enabled") {
            out.enabled = line.value;
        } else if (key == "priority") {
            out.priority = line.value;
        } else if (key == "sub_task_count") {
            out.sub_task_count = line.value;
        } else if (list_entry_index(key, index)) {
            out.entries.emplace_back(index, line.value);
        } else {
            out.add_other(line);
        }
    }
    return true;
}

/// The list: the entries below `count` that exist, in the order of their positions, so a missing
/// position closes up. Only the section's own keys are looked at, so a huge count in a broken
/// file costs nothing.
std::vector<std::string> list_entries(SectionValues& values, std::uint32_t count) {
    auto& entries = values.entries;
    // The last line of a repeated position wins: keep file order among equal positions.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> list;
    list.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].first >= count)
            break;
        bool last_of_position = i + 1 == entries.size() || entries[i + 1].first != entries[i].first;
        if (last_of_position)
            list.emplace_back(entries[i].second);
    }
    return list;
}

bool read_u32(CInifile& ini, const std::string& section, const char* key, const Value& value,
              std::uint32_t& out) {
    if (!value) {
        ini.set_missing_error(section, key);
        return false;
    }
    if (!CInifile::parse_u32(*value, out)) {
        ini.set_number_error(section, key, *value);
        return false;
    }
    return true;
}

bool read_bool(CInifile& ini, const std::string& section, const char* key, const Value& value,
               bool& out) {
    if (!value) {
        ini.set_missing_error(section, key);
        return false;
    }
    if (!CInifile::parse_bool(*value, out)) {
        ini.set_bool_error(section, key, *value);
        return false;
    }
    return true;
}

bool read_text(CInifile& ini, const std::string& section, const char* key, const Value& value,
               std::string& out) {
    if (!value) {
        ini.set_missing_error(section, key);
        return false;
    }
    out = CInifile::strip_quotes(*value);
    return true;
}

/// Refuses, naming the task and the field, a value that a line of the file cannot hold as it
/// is: a line break or NUL would split it, blanks at its edges would be trimmed away (a quoted
/// value keeps its blanks).
bool storable(CInifile& ini, const CTask& task, const std::string& section, const std::string& key,
              const std::string& value, bool quoted) {
    bool breaks = holds_line_break(value);
    bool edges = !quoted && has_blank_edge(value);
    if (!breaks && !edges)
        return true;
    ini.set_error_at(
        section, key,
        "the task \"" + printable_text(task.get_name()) + "\" has a value that " +
            (breaks ? "holds a line break or a NUL byte" : "begins or ends with a blank") +
            " and cannot be stored");
    return false;
}

void save_text(CInifile& ini, const CTask& task, const std::string& section, const char* key,
               const std::string& value) {
    if (storable(ini, task, section, key, value, true))
        ini.w_quoted(section, key, value);
}

void save_list(CInifile& ini, const CTask& task, const std::string& section, const char* count_key,
               const std::vector<std::string>& list) {
    ini.w_u32(section, count_key, static_cast<std::uint32_t>(list.size()));
    std::string key = kListEntryKey;
    for (std::uint32_t i = 0; i < list.size(); ++i) {
        key.resize(sizeof kListEntryKey - 1);
        key += std::to_string(i);
        if (storable(ini, task, section, key, list[i], false))
            ini.w_string(section, key, list[i]);
    }
}

}  // namespace

// Kinds and factory.

TaskKind kind_from_name(std::string_view text) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const KindName& entry : kKindNames) {
        std::string_view name = entry.name;
        if (name.size() == text.size() &&
            std::equal(name.begin(), name.end(), text.begin(),
                       [&](char a, char b) { return a == lower(b); })) {
            return entry.kind;
        }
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

namespace {

/// A kind's fields in the order their missing keys are reported.
const std::vector<const TaskField*>& fields_in_load_order(TaskKind kind) {
    static const auto orders = [] {
        std::array<std::vector<const TaskField*>, 9> all;
        for (std::uint32_t k = 0; k < all.size(); ++k) {
            for (const TaskField& field : task_fields(static_cast<TaskKind>(k)))
                all[k].push_back(&field);
            std::stable_sort(
                all[k].begin(), all[k].end(),
                [](const TaskField* a, const TaskField* b) { return a->load_rank < b->load_rank; });
        }
        return all;
    }();
    return orders[static_cast<std::uint32_t>(kind)];
}

}  // namespace

const std::vector<TaskField>& task_fields(TaskKind kind) {
    switch (kind) {
        case TaskKind::copy_files:
            return kCopyFilesFields;
        case TaskKind::copy_folder:
            return kCopyFolderFields;
        case TaskKind::execute:
            return kExecuteFields;
        case TaskKind::batch_execute:
            return kBatchExecuteFields;
        case TaskKind::notification:
            return kNotificationFields;
        case TaskKind::unknown:
        case TaskKind::root:
        case TaskKind::delete_:
            break;
    }
    return kNoFields;
}

TaskPtr create_task(TaskKind kind) {
    return create_task(static_cast<std::uint32_t>(kind));
}

TaskPtr create_task(std::uint32_t kind) {
    switch (static_cast<TaskKind>(kind)) {
        case TaskKind::unknown:
            Debug.fail("unknown task type", __FILE__, __LINE__);
            return nullptr;
        case TaskKind::root:
            return TaskPtr(new CTaskRoot);
        case TaskKind::copy_files:
            return TaskPtr(new CTaskCopyFiles);
        case TaskKind::copy_folder:
            return TaskPtr(new CTaskCopyFolder);
        case TaskKind::delete_:
            return TaskPtr(new CTaskDelete);
        case TaskKind::execute:
            return TaskPtr(new CTaskExecute);
        case TaskKind::batch_execute:
            return TaskPtr(new CTaskBatchExecute);
        case TaskKind::notification:
            return TaskPtr(new CTaskNotification);
    }
    return nullptr;
}

TaskPtr create_task_from_section(CInifile& ini, const std::string& section) {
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

void TaskDeleter::operator()(CTask* task) const {
    if (g_destroy_hook)
        g_destroy_hook(task);
    delete task;
}

void destroy_task(TaskPtr& task) {
    task.reset();
}

// Hooks.

void set_label_hook(LabelHook hook) {
    g_label_hook = std::move(hook);
}
void set_destroy_hook(DestroyHook hook) {
    g_destroy_hook = std::move(hook);
}

void update_task_label(TreeItem item, CTask* task) {
    if (g_label_hook)
        g_label_hook(item, task);
}

// CTask.

CTask::~CTask() {
    // In list order, each through its owner's deleter, so the destroy hook hears of every one.
    if (sub_tasks_) {
        for (TaskPtr& task : *sub_tasks_)
            task.reset();
    }
}

const std::vector<TaskPtr>& CTask::sub_tasks() const {
    static const std::vector<TaskPtr> none;
    return sub_tasks_ ? *sub_tasks_ : none;
}

std::vector<TaskPtr>& CTask::own_sub_tasks() {
    if (!sub_tasks_)
        sub_tasks_ = std::make_unique<std::vector<TaskPtr>>();
    return *sub_tasks_;
}

void CTask::set_name(const std::string& text) {
    name_ = text;
    if (tree_item != 0)
        update_task_label(tree_item, this);
}

void CTask::set_enabled(bool value) {
    enabled_ = value;
    for (const TaskPtr& task : sub_tasks())
        task->set_enabled(value);
}

CTask* CTask::sub_task(std::uint32_t index) const {
    if (!DRAVEL_CHECK(index < sub_task_count()))
        return nullptr;
    return (*sub_tasks_)[index].get();
}

CTask* CTask::add_sub_task(TaskPtr task) {
    if (!DRAVEL_CHECK(task != nullptr))
        return nullptr;
    task->parent_ = this;
    std::vector<TaskPtr>& list = own_sub_tasks();
    list.push_back(std::move(task));
    return list.back().get();
}

CTask* CTask::insert_sub_task(std::size_t index, TaskPtr task) {
    if (!DRAVEL_CHECK(task != nullptr))
        return nullptr;
    task->parent_ = this;
    std::vector<TaskPtr>& list = own_sub_tasks();
    const auto at = list.begin() + static_cast<std::ptrdiff_t>(std::min(index, list.size()));
    return list.insert(at, std::move(task))->get();
}

std::size_t CTask::index_of_sub_task(const CTask* task) const {
    const std::vector<TaskPtr>& list = sub_tasks();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == task)
            return i;
    return list.size();
}

bool CTask::arrange_sub_tasks(const std::vector<CTask*>& order) {
    if (!sub_tasks_ || order.size() != sub_tasks_->size())
        return order.empty() && !sub_tasks_;
    std::vector<TaskPtr>& list = *sub_tasks_;
    std::unordered_map<const CTask*, std::size_t> position;
    position.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        position.emplace(list[i].get(), i);
    std::vector<bool> taken(list.size(), false);
    for (CTask* task : order) {
        const auto found = position.find(task);
        if (found == position.end() || taken[found->second])
            return false;
        taken[found->second] = true;
    }
    std::vector<TaskPtr> arranged;
    arranged.reserve(list.size());
    for (CTask* task : order)
        arranged.push_back(std::move(list[position[task]]));
    list = std::move(arranged);
    return true;
}

TaskPtr CTask::remove_sub_task(CTask* task) {
    if (!sub_tasks_)
        return nullptr;
    std::vector<TaskPtr>& list = *sub_tasks_;
    auto it = std::find_if(list.begin(), list.end(),
                           [task](const TaskPtr& sub) { return sub.get() == task; });
    if (it == list.end())
        return nullptr;
    TaskPtr removed = std::move(*it);
    list.erase(it);
    return removed;
}

void CTask::sort_sub_tasks() {
    if (!sub_tasks_ || std::is_sorted(sub_tasks_->begin(), sub_tasks_->end(), priority_less))
        return;
    std::vector<TaskPtr>& list = *sub_tasks_;
    // The priorities are taken out once, with each task's position: the sort then compares
    // numbers in one array instead of following two pointers per comparison, and the position
    // keeps equal priorities in their order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> keys(list.size());
    for (std::uint32_t i = 0; i < keys.size(); ++i)
        keys[i] = {list[i]->priority, i};
    std::sort(keys.begin(), keys.end());
    std::vector<TaskPtr> sorted(list.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        sorted[i] = std::move(list[keys[i].second]);
    list.swap(sorted);
}

TaskPtr CTask::make_copy(bool suffix) const {
    TaskPtr copy = create_task(kind_);
    if (copy == nullptr)
        return nullptr;
    copy->set_name(suffix ? name_ + "_copy" : name_);
    copy->priority = priority;
    copy_to(copy.get());
    return copy;
}

void CTask::copy_to(CTask* target) const {
    if (!DRAVEL_CHECK(target != nullptr && target->kind_ == kind_))
        return;
    target->enabled_ = enabled_;
    for (const TaskPtr& task : sub_tasks()) {
        TaskPtr copy = task->make_copy(false);
        if (copy != nullptr)
            target->add_sub_task(std::move(copy));
    }
    CTask& source = const_cast<CTask&>(*this);  // the accessors are shared by reading and writing
    for (const TaskField& field : task_fields(kind_)) {
        if (field.form == TaskField::Form::text) {
            field.text(*target) = field.text(source);
        } else {
            field.list(*target) = field.list(source);
        }
    }
}

bool CTask::save(CInifile& ini, const std::string& section) const {
    return save_section(ini, section, 0);
}

// One sweep over a section's keys gives every value; they are then taken in a fixed order, so
// that the first broken key reported is the same whatever the file's order: the common keys, the
// "Loading" line, the whole sub-tree, then the kind's own keys.
bool CTask::load(CInifile& ini, const std::string& section) {
    SectionValues values;
    if (!sweep_section(ini, section, values)) {
        ini.set_error_at(section, std::string(), "the section is missing");
        return false;
    }
    if (!values.type) {
        ini.set_missing_error(section, "type");
        return false;
    }
    TaskKind read_kind = kind_from_name(*values.type);
    if (read_kind != kind_) {
        ini.set_error_at(section, "type",
                         "\"" + kind_name(read_kind) + "\" is not the kind \"" + kind_name(kind_) +
                             "\" of the task");
        return false;
    }
    return load_values(ini, section, values, 0);
}

bool CTask::load_values(CInifile& ini, const std::string& section, SectionValues& values,
                        unsigned depth) {
    if (depth > static_cast<unsigned>(kMaxTaskDepth)) {
        ini.set_error_at(
            section, std::string(),
            "the tasks are nested deeper than " + std::to_string(kMaxTaskDepth) + " levels");
        return false;
    }
    if (!read_text(ini, section, "task_name", values.task_name, name_) ||
        !read_bool(ini, section, "enabled", values.enabled, enabled_) ||
        !read_u32(ini, section, "priority", values.priority, priority)) {
        return false;
    }
    MsgLine("Loading " + name_ + " ...");
    if (values.sub_task_count && !load_sub_tasks(ini, section, values, depth))
        return false;
    for (const TaskField* field_in_order : fields_in_load_order(kind_)) {
        const TaskField& field = *field_in_order;
        Value value = values.kind_value(field.key);
        if (field.form == TaskField::Form::text) {
            if (!read_text(ini, section, field.key, value, field.text(*this)))
                return false;
        } else {
            std::uint32_t count = 0;
            if (!read_u32(ini, section, field.key, value, count))
                return false;
            field.list(*this) = list_entries(values, count);
        }
    }
    return !ini.failed();
}

namespace {

/// The kind that a swept section's "type" names; unknown, with the error recorded, when it is
/// missing or names none.
TaskKind kind_of_section(CInifile& ini, const std::string& section, const SectionValues& values) {
    if (!values.type) {
        ini.set_missing_error(section, "type");
        return TaskKind::unknown;
    }
    TaskKind kind = kind_from_name(*values.type);
    // A broken file is no internal fault: it is reported as the open's error, not as a check.
    if (kind == TaskKind::unknown) {
        ini.set_error_at(
            section, "type",
            "\"" + printable_text(std::string(*values.type)) + "\" names no task kind");
    }
    return kind;
}

}  // namespace

TaskPtr CTask::load_tree(CInifile& ini, const std::string& section) {
    SectionValues values;
    if (!sweep_section(ini, section, values)) {
        ini.set_error_at(section, std::string(), "the section is missing");
        return nullptr;
    }
    TaskKind kind = kind_of_section(ini, section, values);
    if (kind == TaskKind::unknown)
        return nullptr;
    TaskPtr task = create_task(kind);
    if (!task->load_values(ini, section, values, 0) || ini.failed())
        return nullptr;
    return task;
}

bool CTask::load_sub_tasks(CInifile& ini, const std::string& section, SectionValues& values,
                           unsigned depth) {
    std::uint32_t count = 0;
    if (!read_u32(ini, section, "sub_task_count", values.sub_task_count, count))
        return false;
    // No more sub-tasks can load than the file has sections: a broken count costs nothing.
    if (count > 0) {
        std::vector<TaskPtr>& list = own_sub_tasks();
        list.reserve(list.size() + std::min<std::size_t>(count, ini.section_count()));
    }
    // One name for every sub-section: the position's digits are written into it in place.
    std::string child_section;
    for (std::uint32_t i = 0; i < count; ++i) {
        set_sub_section(child_section, section, i);
        SectionValues child_values;
        if (!sweep_section(ini, child_section, child_values)) {
            ini.set_error_at(child_section, std::string(),
                             "the section is missing (\"sub_task_count\" of [" + section + "] is " +
                                 std::to_string(count) + ")");
            return false;
        }
        TaskKind kind = kind_of_section(ini, child_section, child_values);
        if (kind == TaskKind::unknown)
            return false;
        CTask* child = add_sub_task(create_task(kind));
        if (!child->load_values(ini, child_section, child_values, depth + 1) || ini.failed())
            return false;
    }
    // A stable sort of the whole list gives the order that sorting after each sub-task would.
    if (count > 0)
        sort_sub_tasks();
    return true;
}

bool CTask::save_section(CInifile& ini, const std::string& section, unsigned depth) const {
    if (depth > static_cast<unsigned>(kMaxTaskDepth)) {
        ini.set_error_at(section, std::string(),
                         "the task \"" + printable_text(name_) + "\" is nested deeper than " +
                             std::to_string(kMaxTaskDepth) +
                             " levels and could not be opened again");
        return true;
    }
    ini.w_string(section, "type", kind_name(kind_));
    save_text(ini, *this, section, "task_name", name_);
    ini.w_bool(section, "enabled", enabled_);
    ini.w_u32(section, "priority", priority);
    const std::vector<TaskPtr>& list = sub_tasks();
    if (!list.empty()) {
        ini.w_u32(section, "sub_task_count", sub_task_count());
        std::string child_section;
        for (std::uint32_t i = 0; i < list.size(); ++i) {
            set_sub_section(child_section, section, i);
            list[i]->save_section(ini, child_section, depth + 1);
        }
    }
    CTask& self = const_cast<CTask&>(*this);
    for (const TaskField& field : task_fields(kind_)) {
        if (field.form == TaskField::Form::text) {
            save_text(ini, *this, section, field.key, field.text(self));
        } else {
            save_list(ini, *this, section, field.key, field.list(self));
        }
    }
    return true;
}
