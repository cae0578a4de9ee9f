// Any tree with any bytes in its texts. A save either refuses it with a message and writes
// nothing, or writes a file that opens to an equal tree.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_files.h"
#include "support/task_tree_compare.h"
#include "tasks/task_file.h"
#include "tasks/upd_task.h"

using fuzz_support::finding;

namespace {

constexpr int kDepth = 4;
constexpr int kWidth = 3;

std::string text(FuzzedDataProvider& input) {
    return input.ConsumeRandomLengthString(40);
}

std::vector<std::string> entries(FuzzedDataProvider& input) {
    std::vector<std::string> list(input.ConsumeIntegralInRange<std::size_t>(0, kWidth));
    for (std::string& entry : list)
        entry = text(input);
    return list;
}

void fill_fields(CTask& task, FuzzedDataProvider& input) {
    if (auto* copy = dynamic_cast<CTaskCopyFiles*>(&task)) {
        copy->target_folder = text(input);
        copy->files = entries(input);
    } else if (auto* folder = dynamic_cast<CTaskCopyFolder*>(&task)) {
        folder->source_folder = text(input);
        folder->target_folder = text(input);
    } else if (auto* execute = dynamic_cast<CTaskExecute*>(&task)) {
        execute->app_name = text(input);
        execute->params = text(input);
        execute->working_folder = text(input);
    } else if (auto* batch = dynamic_cast<CTaskBatchExecute*>(&task)) {
        batch->files = entries(input);
        batch->params = text(input);
        batch->working_folder = text(input);
    } else if (auto* note = dynamic_cast<CTaskNotification*>(&task)) {
        note->text = text(input);
    }
}

TaskPtr make_tree(FuzzedDataProvider& input, int depth) {
    TaskPtr task = create_task(input.ConsumeIntegralInRange<std::uint32_t>(2, 8));
    task->set_name(text(input));
    // Before the sub-tasks are added: the flag is set on the task alone.
    task->set_enabled(input.ConsumeBool());
    task->priority = input.ConsumeIntegral<std::uint32_t>();
    fill_fields(*task, input);
    int count = depth < kDepth ? input.ConsumeIntegralInRange<int>(0, kWidth) : 0;
    for (int i = 0; i < count; ++i)
        task->add_sub_task(make_tree(input, depth + 1));
    // An open sorts each list by priority: the saved tree is compared in that order.
    task->sort_sub_tasks();
    return task;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    TaskPtr tree = make_tree(input, 0);
    const std::string path = fuzz_support::work_file("tree.ini");
    ::unlink(path.c_str());
    std::string error;
    if (!save_task_file(*tree, path, error)) {
        if (error.empty())
            finding("a save failed without a message");
        if (::access(path.c_str(), F_OK) == 0)
            finding("a refused save left a file: " + error);
        return 0;
    }
    TaskPtr again = open_task_file(path, error);
    if (!again)
        finding("a saved tree does not open: " + error);
    std::string diff = testing_support::tree_difference(*tree, *again);
    if (!diff.empty())
        finding("the tree changed through a save and an open: " + diff);
    return 0;
}
