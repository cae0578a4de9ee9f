#pragma once

// Task files for the tests of dravel-run as a real program: a root whose sub-tasks run in the
// order given, each written as the kind's keys.

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tasks/upd_task.h"

namespace cli_tests {

struct TaskText {
    std::string kind;  // "copy_files", "copy_folder", "execute", "batch_execute", ...
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;  // written as they stand
};

/// A quoted text value, as the task file holds texts.
inline std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

/// The keys of a file list: file_count, file0, file1, ...
inline std::vector<std::pair<std::string, std::string>> file_list(
    const std::vector<std::string>& files) {
    std::vector<std::pair<std::string, std::string>> keys{
        {"file_count", std::to_string(files.size())}};
    for (std::size_t i = 0; i < files.size(); ++i)
        keys.push_back({"file" + std::to_string(i), files[i]});
    return keys;
}

inline TaskText copy_files(const std::string& name, const std::string& target,
                           const std::vector<std::string>& files) {
    TaskText task{"copy_files", name, {{"target_folder", quoted(target)}}};
    for (auto& key : file_list(files))
        task.keys.push_back(key);
    return task;
}

inline TaskText copy_folder(const std::string& name, const std::string& source,
                            const std::string& target) {
    return {"copy_folder",
            name,
            {{"source_folder", quoted(source)}, {"target_folder", quoted(target)}}};
}

inline TaskText execute(const std::string& name, const std::string& program,
                        const std::string& params, const std::string& folder = {}) {
    return {"execute",
            name,
            {{"app_name", quoted(program)},
             {"params", quoted(params)},
             {"working_folder", quoted(folder)}}};
}

inline TaskText batch(const std::string& name, const std::string& command,
                      const std::vector<std::string>& files = {}, const std::string& folder = {}) {
    TaskText task{
        "batch_execute", name, {{"params", quoted(command)}, {"working_folder", quoted(folder)}}};
    for (auto& key : file_list(files))
        task.keys.push_back(key);
    return task;
}

/// The text of a task file: a root named "run" with `tasks` below it, in that order.
inline std::string task_file(const std::vector<TaskText>& tasks) {
    std::string text = "[main]\ntype = root\ntask_name = \"run\"\nenabled = true\npriority = 0\n";
    text += "sub_task_count = " + std::to_string(tasks.size()) + "\n";
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const std::string section = sub_section_name("main", static_cast<std::uint32_t>(i));
        text += "\n[" + section + "]\ntype = " + tasks[i].kind +
                "\ntask_name = " + quoted(tasks[i].name) +
                "\nenabled = true\npriority = " + std::to_string(i) + "\n";
        for (const auto& key : tasks[i].keys)
            text += key.first + " = " + key.second + "\n";
    }
    return text;
}

}  // namespace cli_tests
