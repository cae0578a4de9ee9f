// Any bytes as a task file. An open either fails with a message or gives a tree; that tree is
// saved, and the saved file opens to an equal tree and saves to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_files.h"
#include "support/task_tree_compare.h"
#include "tasks/task_file.h"
#include "tasks/upd_task.h"

using fuzz_support::finding;

namespace {

TaskPtr open_or_fail(const std::string& path, bool must_open) {
    std::string error;
    TaskPtr root = open_task_file(path, error);
    if (!root && error.empty())
        finding("an open failed without a message");
    if (!root && must_open)
        finding("a saved file does not open again: " + error);
    return root;
}

void save_or_fail(const CTask& root, const std::string& path) {
    std::string error;
    if (!save_task_file(root, path, error))
        finding("a tree that was read cannot be saved: " + error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = fuzz_support::work_file("input.ini");
    const std::string first = fuzz_support::work_file("first.ini");
    const std::string second = fuzz_support::work_file("second.ini");
    fuzz_support::put_file(input, reinterpret_cast<const char*>(data), size);

    TaskPtr root = open_or_fail(input, false);
    if (!root)
        return 0;
    save_or_fail(*root, first);
    TaskPtr again = open_or_fail(first, true);
    std::string diff = testing_support::tree_difference(*root, *again);
    if (!diff.empty())
        finding("the tree changed through a save and an open: " + diff);
    save_or_fail(*again, second);
    if (fuzz_support::get_file(first) != fuzz_support::get_file(second)) {
        finding("a second save of the same tree wrote other bytes");
    }
    return 0;
}
