// Every kind of task through everything a task goes through: made by the factory, saved, opened
// again (in one pass and the long way), copied, and run as a dry run. The cases come from
// kTaskKinds and each kind's field table, so a new kind or field is covered once it is listed
// there.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "core/inifile.h"
#include "exec/plan_platform.h"
#include "support/run_harness.h"
#include "support/test_support.h"
#include "support/tree_listing.h"
#include "tasks/task_file.h"
#include "tasks/upd_task.h"

// The kind's name in the names of the cases.
void PrintTo(TaskKind kind, std::ostream* out) {
    *out << kind_name(kind);
}

namespace {

using testing_support::LogCapture;
using testing_support::RunHarness;
using testing_support::TempDir;

/// Gives every field of the task a value of its own, below `folder` where it is a path.
void fill_fields(CTask& task, const std::string& folder) {
    for (const TaskField& field : task_fields(task.get_kind())) {
        const std::string value = folder + "/" + field.key;
        if (field.form == TaskField::Form::text)
            field.text(task) = value;
        else
            field.list(task) = {value + "-0", value + "-1"};
    }
}

/// The task's fields as "key=value" texts, in the order of its table.
std::vector<std::string> fields_of(const CTask& task) {
    std::vector<std::string> out;
    for (const TaskField& field : task_fields(task.get_kind())) {
        if (field.form == TaskField::Form::text) {
            out.push_back(std::string(field.key) + "=" + field.read_text(task));
        } else {
            for (const std::string& entry : field.read_list(task))
                out.push_back(std::string(field.key) + "[]=" + entry);
        }
    }
    return out;
}

/// A root with one task of the kind below it (or the root alone, for the root's kind).
TaskPtr tree_of(TaskKind kind, const std::string& folder) {
    TaskPtr root = create_task(TaskKind::root);
    root->set_name("main task");
    if (kind == TaskKind::root)
        return root;
    TaskPtr task = create_task(kind);
    task->set_name("the " + kind_name(kind));
    task->priority = 7;
    fill_fields(*task, folder);
    root->add_sub_task(std::move(task));
    return root;
}

const CTask& task_of(const CTask& root) {
    return root.sub_task_count() > 0 ? *root.sub_task(0) : root;
}

/// The text of a file without the line of one key.
std::string without_key(const std::string& text, const std::string& key) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        if (line.rfind(key + " = ", 0) != 0)
            out += line;
        at = end;
    }
    return out;
}

class EveryKind : public ::testing::TestWithParam<TaskKind> {
protected:
    TempDir dir_;
};

TEST_P(EveryKind, IsMadeNamedSavedOpenedCopiedAndPlanned) {
    const TaskKind kind = GetParam();
    const std::string name = kind_name(kind);
    ASSERT_NE(name, "unknown");
    EXPECT_EQ(kind_from_name(name), kind);
    TaskPtr made = create_task(kind);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->get_kind(), kind);

    LogCapture log;
    TaskPtr root = tree_of(kind, dir_ / "data");
    const std::vector<std::string> fields = fields_of(task_of(*root));

    // Saved and opened again: in one pass (as saved) and the long way (sections looked up).
    const std::string path = dir_ / "tasks.ini";
    std::string error;
    ASSERT_TRUE(save_task_file(*root, path, error)) << error;
    const std::string text = testing_support::read_file(path);
    EXPECT_NE(text.find("type = " + name + "\n"), std::string::npos) << text;
    TaskPtr opened = open_task_file(path, error);
    ASSERT_NE(opened, nullptr) << error;
    EXPECT_EQ(fields_of(task_of(*opened)), fields);
    EXPECT_EQ(task_of(*opened).get_name(), task_of(*root).get_name());
    CInifile ini = CInifile::open_for_reading(path);
    TaskPtr long_way = CTask::load_tree(ini, "main");
    ASSERT_NE(long_way, nullptr) << ini.error();
    EXPECT_EQ(fields_of(task_of(*long_way)), fields);

    // Copied.
    TaskPtr copy = task_of(*root).make_copy(true);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->get_kind(), kind);
    EXPECT_EQ(fields_of(*copy), fields);
    EXPECT_EQ(copy->get_name(), task_of(*root).get_name() + "_copy");

    // Planned: the run goes past the task to the root's end and the run's, and nothing on the
    // disk changes (a delete task, which has no work yet, tells nothing of itself).
    const std::vector<std::string> before = testing_support::tree_listing(dir_.path(), true);
    exec::PlanPlatform system(platform::native_platform());
    RunHarness planned(system);
    planned.ask = [](const std::string&) { return true; };
    planned.run_tree(*root);
    const auto finished = planned.events_of(exec::EventType::task_finished);
    ASSERT_FALSE(finished.empty()) << planned.text();
    EXPECT_EQ(finished.back().task, root.get()) << planned.text();
    if (kind != TaskKind::root && kind != TaskKind::delete_) {
        EXPECT_TRUE(std::any_of(finished.begin(), finished.end(), [&](const exec::Event& e) {
            return e.task == &task_of(*root);
        })) << planned.text();
    }
    EXPECT_EQ(planned.events_of(exec::EventType::run_finished).size(), 1u);
    EXPECT_EQ(testing_support::tree_listing(dir_.path(), true), before);
}

// A file without one of the kind's keys: an optional field opens with its default, any other
// key fails the open, naming the key.
TEST_P(EveryKind, AFileWithoutAKeyOpensWithItsDefaultOrNamesIt) {
    const TaskKind kind = GetParam();
    LogCapture log;
    TaskPtr root = tree_of(kind, dir_ / "data");
    const std::string path = dir_ / "tasks.ini";
    std::string error;
    ASSERT_TRUE(save_task_file(*root, path, error)) << error;
    const std::string text = testing_support::read_file(path);
    for (const TaskField& field : task_fields(kind)) {
        SCOPED_TRACE(field.key);
        testing_support::write_file(path, without_key(text, field.key));
        TaskPtr opened = open_task_file(path, error);
        if (!field.optional) {
            EXPECT_EQ(opened, nullptr);
            EXPECT_NE(error.find(field.key), std::string::npos) << error;
            continue;
        }
        ASSERT_NE(opened, nullptr) << error;
        const CTask& task = task_of(*opened);
        if (field.form == TaskField::Form::text)
            EXPECT_EQ(field.read_text(task), field.default_text);
        else
            EXPECT_TRUE(field.read_list(task).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryKind, ::testing::ValuesIn(kTaskKinds),
                         [](const ::testing::TestParamInfo<TaskKind>& kind) {
                             return kind_name(kind.param);
                         });

// Every value the factory makes a task of is listed in kTaskKinds, so the test above sees it.
TEST(EveryKindListed, TheFactoryMakesNoKindOutsideTheList) {
    for (std::uint32_t value = 0; value < 64; ++value) {
        if (value == static_cast<std::uint32_t>(TaskKind::unknown))
            continue;  // a failed check: no task is of no kind
        const bool listed = std::find(std::begin(kTaskKinds), std::end(kTaskKinds),
                                      static_cast<TaskKind>(value)) != std::end(kTaskKinds);
        EXPECT_EQ(create_task(value) != nullptr, listed) << value;
        EXPECT_EQ(kind_name(value) != "unknown", listed) << value;
    }
}

}  // namespace
