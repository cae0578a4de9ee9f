#pragma once

// Building task trees in tests: a new task of a kind, added below its parent, handed back as its
// class (the parent owns it).

#include <string>
#include <utility>

#include "tasks/upd_task.h"

namespace testing_support {

template <typename Kind = CTask>
Kind* add_task(CTask& parent, TaskKind kind, const std::string& name = std::string()) {
    auto task = create_task_as<Kind>(kind);
    if (!name.empty())
        task->set_name(name);
    Kind* added = task.get();
    parent.add_sub_task(std::move(task));
    return added;
}

}  // namespace testing_support
