#pragma once

// A task made through the factory and ended through it at the end of its scope.

#include <filesystem>
#include <string>

#include "support/test_support.h"
#include "tasks/upd_task.h"

namespace exec_tests {

template <typename T>
class OwnedTask {
public:
    explicit OwnedTask(TaskKind kind, const std::string& name = "bin")
        : task_(create_task_as<T>(kind)) {
        task_->set_name(name);
    }

    T* operator->() const { return task_.get(); }
    T& operator*() const { return *task_; }
    T* get() const { return task_.get(); }

private:
    std::unique_ptr<T, TaskDeleter> task_;
};

/// Writes a file, making its folders first.
inline void put_file(const std::string& path, const std::string& contents) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testing_support::write_file(path, contents);
}

/// Goes to a folder and back at the end of its scope.
class InFolder {
public:
    explicit InFolder(const std::string& folder) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(previous_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace exec_tests
