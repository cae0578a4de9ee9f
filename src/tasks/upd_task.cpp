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

    void clear() {
        type.reset();
        task_name.reset();
        enabled.reset();
        priority.reset();
        sub_task_count.reset();
        other_count = 0;
        more.clear();
        entries.clear();
    }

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

// The field tables. Each accessor reaches one member of one kind; the table of a kind is only
// ever used with tasks of that kind.

template <typename Kind, std::string Kind::*Member>
std::string& text_of(CTask& task) {
    return static_cast<Kind&>(task).*Member;
}

template <typename Kind, std::string Kind::*Member>
const std::string& read_text_of(const CTask& task) {
    return static_cast<const Kind&>(task).*Member;
}

template <typename Kind, std::vector<std::string> Kind::*Member>
std::vector<std::string>& list_of(CTask& task) {
    return static_cast<Kind&>(task).*Member;
}

template <typename Kind, std::vector<std::string> Kind::*Member>
const std::vector<std::string>& read_list_of(const CTask& task) {
    return static_cast<const Kind&>(task).*Member;
}

template <typename Kind, std::string Kind::*Member>
TaskField text_field(const char* key, int load_rank) {
    return TaskField{key,      TaskField::Form::text,       &text_of<Kind, Member>,
                     nullptr,  &read_text_of<Kind, Member>, nullptr,
                     load_rank};
}

template <typename Kind, std::vector<std::string> Kind::*Member>
TaskField list_field(const char* key, int load_rank) {
    return TaskField{key,     TaskField::Form::list,       nullptr,  &list_of<Kind, Member>,
                     nullptr, &read_list_of<Kind, Member>, load_rank};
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

/// Sorts one line of a section into `out`. A repeated key keeps its last value, as everywhere
/// in the file.
void sort_line(const IniLine& line, SectionValues& out) {
    const std::string_view key = line.key;
    // The common keys told apart by their size first: one comparison for most lines.
    Value* common = nullptr;
    switch (key.size()) {
        case 4:
            common = key == "type" ? &out.type : nullptr;
            break;
        case 7:
            common = key == "enabled" ? &out.enabled : nullptr;
            break;
        case 8:
            common = key == "priority" ? &out.priority : nullptr;
            break;
        case 9:
            common = key == "task_name" ? &out.task_name : nullptr;
            break;
        case 14:
            common = key == "sub_task_count" ? &out.sub_task_count : nullptr;
            break;
        default:
            break;
    }
    std::uint64_t index = 0;
    if (common != nullptr) {
        *common = line.value;  // a repeated key keeps its last value
    } else if (list_entry_index(key, index)) {
        out.entries.emplace_back(index, line.value);
    } else {
        out.add_other(line);
    }
}

/// Sorts the lines of a section into `out`; false when there is no such section.
bool sweep_section(const CInifile& ini, const std::string& section, SectionValues& out) {
    // One buffer for every section: the lines are taken apart before the next section is read.
    static thread_local std::vector<IniLine> lines;
    if (!ini.read_section(section, lines))
        return false;
    for (const IniLine& line : lines)
        sort_line(line, out);
    return true;
}

/// The "Loading" lines of a load, formatted into one buffer and handed to the log in pieces
/// (the rest when the load ends): a line at a time costs more than making the task.
class LoadingLines {
public:
    /// `name` was read from a line of a file: it holds no line end and no NUL.
    void add(const std::string& name) {
        const std::size_t size = name.size() + 13;
        if (text_.size() - used_ < size) {
            flush();
            if (text_.size() < size)
                text_.resize(std::max(size, kPiece));
        }
        auto put = [](char* at, std::string_view text) {
            return std::copy(text.begin(), text.end(), at);
        };
        put(put(put(&text_[used_], "Loading "), name), " ...\n");
        used_ += size;
    }

    void flush() {
        if (used_ == 0)
            return;
        const std::size_t room = text_.size();
        text_.resize(used_);
        MsgLines(text_);
        used_ = 0;
        text_.resize(room);
    }

private:
    static constexpr std::size_t kPiece = std::size_t{64} * 1024;
    std::string text_;  // its whole size is room; the lines are the first `used_` bytes
    std::size_t used_ = 0;
};

LoadingLines& loading_lines() {
    static thread_local LoadingLines lines;
    return lines;
}

/// Hands the "Loading" lines of a load to the log when the load ends, however it ends.
struct LoadingLinesFlush {
    LoadingLinesFlush() = default;
    LoadingLinesFlush(const LoadingLinesFlush&) = delete;
    LoadingLinesFlush& operator=(const LoadingLinesFlush&) = delete;
    ~LoadingLinesFlush() { loading_lines().flush(); }
};

/// The list: the entries below `count` that exist, in the order of their positions, so a missing
/// position closes up. Only the section's own keys are looked at, so a huge count in a broken
/// file costs nothing.
std::vector<std::string> list_entries(SectionValues& values, std::uint32_t count) {
    auto& entries = values.entries;
    // As saved: the positions 0, 1, 2, ... in order.
    bool in_order = true;
    for (std::size_t i = 0; i < entries.size() && in_order; ++i)
        in_order = entries[i].first == i;
    if (in_order) {
        std::vector<std::string> list;
        const std::size_t kept = std::min<std::size_t>(entries.size(), count);
        list.reserve(kept);
        for (std::size_t i = 0; i < kept; ++i)
            list.emplace_back(entries[i].second);
        return list;
    }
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

/// Gives a task the default of an optional field that its section lacks.
void set_default(CTask& task, const TaskField& field) {
    if (field.form == TaskField::Form::text)
        field.text(task) = field.default_text;
    else
        field.list(task).clear();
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

// Section names.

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

std::string sub_section_name(const std::string& section, std::uint32_t index) {
    std::string name;
    set_sub_section(name, section, index);
    return name;
}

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

constexpr bool kinds_ascend() {
    for (std::size_t i = 1; i < kTaskKindCount; ++i) {
        if (kTaskKinds[i - 1] >= kTaskKinds[i])
            return false;
    }
    return true;
}
static_assert(kinds_ascend(), "kTaskKinds lists the kinds in the order of their values");

/// A kind's fields in the order their missing keys are reported.
const std::vector<const TaskField*>& fields_in_load_order(TaskKind kind) {
    static const auto orders = [] {
        std::array<std::vector<const TaskField*>, kTaskKindEnd> all;
        for (std::uint32_t k = 0; k < all.size(); ++k) {
            for (const TaskField& field : task_fields(static_cast<TaskKind>(k)))
                all[k].push_back(&field);
            std::stable_sort(
                all[k].begin(), all[k].end(),
                [](const TaskField* a, const TaskField* b) { return a->load_rank < b->load_rank; });
        }
        return all;
    }();
    const auto index = static_cast<std::uint32_t>(kind);
    static const std::vector<const TaskField*> none;
    return DRAVEL_CHECK(index < orders.size()) ? orders[index] : none;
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
    delete task;
}

void destroy_task(TaskPtr& task) {
    task.reset();
}

// CTask.

CTask::~CTask() {
    // In list order, each through its owner's deleter.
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
    for (const TaskField& field : task_fields(kind_)) {
        if (field.form == TaskField::Form::text) {
            field.text(*target) = field.read_text(*this);
        } else {
            field.list(*target) = field.read_list(*this);
        }
    }
}

namespace task_loading {

/// The tree of a task file, made while the file is checked (its text is read once), for a file
/// laid out as a save writes it: "main" first, then each task's sub-tasks' sections, named as the
/// loader names them, in the order of their positions, each followed by its own sub-tree, and
/// nothing else. In such a file the load would ask for the sections in file order, so each task
/// is made from its section's lines as they come and hung below its parent. Anything else (a
/// section elsewhere, repeated, missing or broken, a tree too deep) makes the file irregular:
/// the load then goes the long way, which says what is wrong, and this tree is dropped.
class TreeBuilder : public IniLineSink {
public:
    void begin(std::size_t bytes) override {
        // A section of a task holds four keys at least: more sub-tasks than this cannot load.
        most_sub_tasks_ = bytes / 40 + 1;
    }

    void section(std::uint32_t place, std::string_view name) override {
        finish();
        if (irregular_)
            return;  // nothing more is made: the load goes the long way
        open_ = true;
        if (place == 0) {
            if (name != "main")
                irregular_ = true;
            else
                enter(0, name);
            return;
        }
        const std::size_t dot = name.rfind('.');
        std::uint32_t index = 0;
        if (dot == std::string_view::npos || !sub_section_index(name.substr(dot + 1), index)) {
            irregular_ = true;
            return;
        }
        const std::string_view parent = name.substr(0, dot);
        std::size_t level = depth_;
        while (level > 0 && path_[level - 1].name != parent)
            --level;
        if (level == 0 || index != path_[level - 1].seen || !close_below(level) ||
            level > static_cast<std::size_t>(kMaxTaskDepth)) {
            irregular_ = true;
            return;
        }
        ++path_[level - 1].seen;
        enter(level, name);
    }

    void key(std::string_view key, std::string_view value) override {
        if (open_ && !irregular_)
            sort_line(IniLine{key, value}, values_);
    }

    void end() override { finish(); }

    /// The tree, when the whole file was regular; null otherwise.
    TaskPtr tree() {
        if (open_ || irregular_ || depth_ == 0 || !close_below(0))
            return nullptr;
        return std::move(root_);
    }

private:
    struct Level {
        std::string name;  // its room is kept for the next section at this depth
        CTask* task = nullptr;
        std::uint32_t count = 0;  // "sub_task_count"
        std::uint32_t seen = 0;   // sub-sections met so far
    };

    void enter(std::size_t level, std::string_view name) {
        if (level == path_.size())
            path_.emplace_back();
        Level& entry = path_[level];
        entry.name.assign(name.data(), name.size());
        entry.task = nullptr;
        entry.count = 0;
        entry.seen = 0;
        depth_ = level + 1;
    }

    /// Leaves the levels from `level` down: each must have met all its sub-sections.
    bool close_below(std::size_t level) {
        for (std::size_t i = level; i < depth_; ++i) {
            if (path_[i].seen != path_[i].count)
                return false;
        }
        depth_ = level;
        return true;
    }

    /// Makes the task of the latest section and hangs it below its parent.
    void finish() {
        if (!open_)
            return;
        open_ = false;
        if (irregular_) {
            values_.clear();
            return;
        }
        Level& entry = path_[depth_ - 1];
        TaskPtr task = build(values_, entry.count);
        values_.clear();
        if (task == nullptr) {
            irregular_ = true;
            return;
        }
        if (entry.count > 0) {
            task->own_sub_tasks().reserve(std::min<std::size_t>(entry.count, most_sub_tasks_));
        }
        entry.task = task.get();
        if (depth_ == 1)
            root_ = std::move(task);
        else
            path_[depth_ - 2].task->add_sub_task(std::move(task));
    }

    /// A task from the lines of its section when they hold everything a load asks for, in the
    /// forms it accepts; null otherwise.
    static TaskPtr build(SectionValues& values, std::uint32_t& sub_task_count) {
        if (!values.type || !values.task_name || !values.enabled || !values.priority)
            return nullptr;
        TaskKind kind = kind_from_name(*values.type);
        bool enabled = true;
        std::uint32_t priority = 0;
        // "true", as a save writes it, without trying every word.
        const bool saved_true = *values.enabled == "true";
        if (kind == TaskKind::unknown ||
            (!saved_true && !CInifile::parse_bool(*values.enabled, enabled)) ||
            !CInifile::parse_u32(*values.priority, priority)) {
            return nullptr;
        }
        sub_task_count = 0;
        if (values.sub_task_count && !CInifile::parse_u32(*values.sub_task_count, sub_task_count))
            return nullptr;
        TaskPtr task = create_task(kind);
        set_stripped(task->name_, *values.task_name);
        task->enabled_ = enabled;
        task->priority = priority;
        for (const TaskField& field : task_fields(kind)) {
            Value value = values.kind_value(field.key);
            if (!value) {
                if (!field.optional)
                    return nullptr;
                set_default(*task, field);
                continue;
            }
            if (field.form == TaskField::Form::text) {
                set_stripped(field.text(*task), *value);
            } else {
                std::uint32_t count = 0;
                if (!CInifile::parse_u32(*value, count))
                    return nullptr;
                field.list(*task) = list_entries(values, count);
            }
        }
        return task;
    }

    /// `out` = the text with one pair of enclosing double quotes removed.
    static void set_stripped(std::string& out, std::string_view text) {
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
            text = text.substr(1, text.size() - 2);
        out.assign(text.data(), text.size());
    }

    /// The position that set_sub_section writes as `digits`: at least four digits, no more
    /// leading zeros than make four.
    static bool sub_section_index(std::string_view digits, std::uint32_t& index) {
        if (digits.size() < 4 || (digits.size() > 4 && digits[0] == '0'))
            return false;
        return CInifile::parse_u32(digits, index);
    }

    SectionValues values_;
    bool open_ = false;
    bool irregular_ = false;
    TaskPtr root_;
    // The sections on the way down to the latest one: the first `depth_` entries.
    std::vector<Level> path_;
    std::size_t depth_ = 0;
    std::size_t most_sub_tasks_ = 1;
};

}  // namespace task_loading

using task_loading::TreeBuilder;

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
    LoadingLinesFlush flush;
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
    loading_lines().add(name_);
    if (values.sub_task_count) {
        std::uint32_t count = 0;
        if (!read_u32(ini, section, "sub_task_count", values.sub_task_count, count) ||
            !load_sub_tasks(ini, section, count, depth)) {
            return false;
        }
    }
    for (const TaskField* field_in_order : fields_in_load_order(kind_)) {
        const TaskField& field = *field_in_order;
        Value value = values.kind_value(field.key);
        if (!value && field.optional) {
            set_default(*this, field);
            continue;
        }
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
    LoadingLinesFlush flush;
    TaskPtr task = create_task(kind);
    if (!task->load_values(ini, section, values, 0) || ini.failed())
        return nullptr;
    return task;
}

namespace {

/// The "Loading" lines of a tree made in one pass, in the order a load gives them (each task,
/// then its sub-tasks in the order of their positions), and each list of sub-tasks sorted as a
/// load sorts it.
void announce_and_sort(CTask& task) {
    loading_lines().add(task.get_name());
    for (const TaskPtr& sub : task.sub_tasks())
        announce_and_sort(*sub);
    task.sort_sub_tasks();
}

}  // namespace

TaskPtr CTask::read_file(const std::string& path, std::string& error) {
    {
        TreeBuilder built;
        if (!CInifile::read_lines(path, built, error))
            return nullptr;
        if (TaskPtr tree = built.tree()) {
            LoadingLinesFlush flush;
            announce_and_sort(*tree);
            return tree;
        }
    }
    // Not laid out as a save writes it: the long way, which also names what is wrong.
    CInifile ini = CInifile::open_for_reading(path);
    if (ini.failed()) {
        error = ini.error();
        return nullptr;
    }
    TaskPtr root = load_tree(ini, "main");
    if (root == nullptr) {
        error = ini.failed() ? ini.error() : path + ": the file holds no task tree";
        return nullptr;
    }
    return root;
}

bool CTask::load_sub_tasks(CInifile& ini, const std::string& section, std::uint32_t count,
                           unsigned depth) {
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

namespace {

/// The type names by kind, as kind_name gives them.
std::string_view type_text(TaskKind kind) {
    switch (kind) {
        case TaskKind::root:
            return "root";
        case TaskKind::copy_files:
            return "copy_files";
        case TaskKind::copy_folder:
            return "copy_folder";
        case TaskKind::delete_:
            return "delete";
        case TaskKind::execute:
            return "execute";
        case TaskKind::batch_execute:
            return "batch_execute";
        case TaskKind::notification:
            return "notification";
        case TaskKind::unknown:
            break;
    }
    return "unknown";
}

/// True when a line holds the text as it is: no CR, LF or NUL (holds_line_break), and with
/// `edges` no blank at either end (has_blank_edge). A short text is looked at byte by byte,
/// cheaper than three scans.
bool fits_line(const std::string& text, bool edges) {
    if (edges && has_blank_edge(text))
        return false;
    if (text.size() > 64)
        return !holds_line_break(text);
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= '\r' && (c == '\n' || c == '\r' || c == '\0'))
            return false;
    }
    return true;
}

/// The decimal digits of a number, in `room`.
std::string_view decimal(std::uint32_t value, char (&room)[12]) {
    char* end = room + sizeof room;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return std::string_view(p, static_cast<std::size_t>(end - p));
}

}  // namespace

bool CTask::stream(IniStream& out) const {
    return stream_section(out, "main");
}

bool CTask::stream_section(IniStream& out, const std::string& section) const {
    // The lines of save_section, in the order they stand in its file: each section holds all
    // of its task's keys, and the sub-tasks' sections follow it.
    char digits[12];
    out.section(section);
    out.line("type", type_text(kind_));
    if (!fits_line(name_, false))
        return false;
    out.quoted_line("task_name", name_);
    out.line("enabled", enabled_ ? "true" : "false");
    out.line("priority", decimal(priority, digits));
    const std::vector<TaskPtr>& list = sub_tasks();
    if (!list.empty())
        out.line("sub_task_count", decimal(sub_task_count(), digits));
    for (const TaskField& field : task_fields(kind_)) {
        if (field.form == TaskField::Form::text) {
            const std::string& value = field.read_text(*this);
            if (!fits_line(value, false))
                return false;
            out.quoted_line(field.key, value);
            continue;
        }
        const std::vector<std::string>& entries = field.read_list(*this);
        out.line(field.key, decimal(static_cast<std::uint32_t>(entries.size()), digits));
        // "file" and the position, written into one key in place.
        char key[sizeof kListEntryKey - 1 + sizeof digits];
        std::copy(kListEntryKey, kListEntryKey + sizeof kListEntryKey - 1, key);
        for (std::uint32_t i = 0; i < entries.size(); ++i) {
            if (!fits_line(entries[i], true))
                return false;
            const std::string_view number = decimal(i, digits);
            std::copy(number.begin(), number.end(), key + sizeof kListEntryKey - 1);
            out.line(std::string_view(key, sizeof kListEntryKey - 1 + number.size()), entries[i]);
        }
    }
    std::string child_section;
    for (std::uint32_t i = 0; i < list.size(); ++i) {
        set_sub_section(child_section, section, i);
        if (!list[i]->stream_section(out, child_section))
            return false;
    }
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
    for (const TaskField& field : task_fields(kind_)) {
        if (field.form == TaskField::Form::text) {
            save_text(ini, *this, section, field.key, field.read_text(*this));
        } else {
            save_list(ini, *this, section, field.key, field.read_list(*this));
        }
    }
    return true;
}
