#include "tasks/task_file.h"

#include <new>
#include <utility>

#include "core/inifile.h"
#include "platform/platform.h"

namespace {

/// The deepest task below `task` and its depth (the task itself is at `depth`).
std::pair<const CTask*, int> deepest(const CTask& task, int depth) {
    std::pair<const CTask*, int> best{&task, depth};
    for (const TaskPtr& sub : task.sub_tasks()) {
        auto found = deepest(*sub, depth + 1);
        if (found.second > best.second)
            best = found;
        // Deeper than the limit is refused anyway; going further only costs stack.
        if (best.second > kMaxTaskDepth)
            break;
    }
    return best;
}

}  // namespace

TaskPtr open_task_file(const std::string& path, std::string& error) {
    // A file that does not fit into the memory the process may take is a failed open, like
    // any other file that cannot be read, never the end of the program.
    try {
        return CTask::read_file(path, error);
    } catch (const std::bad_alloc&) {
        error = "Cannot open " + path + ": there is not enough memory to read it";
        return nullptr;
    }
}

bool save_task_file(const CTask& root, const std::string& path, std::string& error) {
    auto found = deepest(root, 0);
    if (found.second > kMaxTaskDepth) {
        error = "Cannot save " + path + ": the task \"" + printable_text(found.first->get_name()) +
                "\" is nested deeper than " + std::to_string(kMaxTaskDepth) +
                " levels and could not be opened again";
        return false;
    }
    // Straight into the file: no index, nothing kept. A device or a pipe has nothing to
    // replace and would be left half written, so it gets the text only once every value is
    // known to fit.
    if (!platform::platform().writes_through(path)) {
        std::string failure;
        if (CInifile::save_stream(
                path, [&root](IniStream& out) { return root.stream(out); }, failure)) {
            return true;
        }
        if (!failure.empty()) {
            error = failure;
            return false;
        }
        // A value that a line cannot hold: the whole-file writer names the first one.
    }
    CInifile ini = CInifile::create_for_saving(path);
    root.save(ini, "main");
    if (!ini.save()) {
        error = ini.error();
        return false;
    }
    return true;
}
