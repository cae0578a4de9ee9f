/*
 * Checks the task tree of an update: the conversion between kinds and names, the factory, and how
 * a task holds, sorts, copies and gives up its sub tasks. Tests that need a tree build it below
 * one root task, which owns what is added to it, and keep plain pointers to look at the parts
 * afterwards. Those pointers stay usable only while the tree, or the pointer returned by a
 * removal, still owns the task. Refused calls are checked by their null or false result, and in
 * places by the failure count of the shared Debug object as well.
 */
#include "tasks/upd_task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/debug.h"
#include "support/test_support.h"

namespace {

// GoogleTest makes a new fixture object for each test, so every test starts with a fresh root and
// no sub tasks from another one.
class TaskTest : public ::testing::Test {
protected:
    /// A task with nothing to do, below `parent`.
    CTask* add(CTask* parent, const std::string& name, std::uint32_t priority = 0) {
        TaskPtr task = create_task(TaskKind::root);
        task->set_name(name);
        task->priority = priority;
        // Ownership moves to the parent here; the pointer handed back is only for looking and must
        // not be deleted.
        return parent->add_sub_task(std::move(task));
    }

    static std::vector<std::string> names(const CTask& task) {
        std::vector<std::string> found;
        for (const TaskPtr& sub : task.sub_tasks())
            found.push_back(sub->get_name());
        return found;
    }

    TaskPtr root_ = create_task(TaskKind::root);
};

TEST(TaskKinds, NamesConvertBothWays) {
    // Letter case is ignored, so "Copy_Files" gives copy_files, but nothing is trimmed: "root "
    // with its trailing space is unknown. The long text begins with a valid name and must still
    // not match.
    struct Case {
        const char* text;
        TaskKind kind;
    } cases[] = {
        {"ROOT", TaskKind::root},
        {"Copy_Files", TaskKind::copy_files},
        {"copy_folder", TaskKind::copy_folder},
        {"DELETE", TaskKind::delete_},
        {"execute", TaskKind::execute},
        {"batch_Execute", TaskKind::batch_execute},
        {"notification", TaskKind::notification},
        {"", TaskKind::unknown},
        {"unknown", TaskKind::unknown},
        {"root ", TaskKind::unknown},
        {"copy_files_and_more_than_thirty_one_characters", TaskKind::unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kind_from_name(c.text), c.kind) << c.text;
    // Numbers without a kind, including the end marker itself, give "unknown" instead of reading
    // beyond the names.
    EXPECT_EQ(kind_name(0u), "unknown");
    EXPECT_EQ(kind_name(1u), "unknown");
    EXPECT_EQ(kind_name(kTaskKindEnd), "unknown");
    EXPECT_EQ(kind_name(TaskKind::delete_), "delete");
    EXPECT_EQ(kind_name(TaskKind::batch_execute), "batch_execute");
}

TEST(TaskFactory, MakesEveryKindAndRefusesTheRest) {
    for (TaskKind kind : kTaskKinds) {
        const auto value = static_cast<std::uint32_t>(kind);
        TaskPtr task = create_task(value);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(static_cast<std::uint32_t>(task->get_kind()), value);
        EXPECT_TRUE(task->is_enabled());
        EXPECT_EQ(task->priority, 0u);
        EXPECT_EQ(task->get_parent(), nullptr);
        // destroy_task clears the caller's pointer too, which the next line relies on.
        destroy_task(task);
        EXPECT_EQ(task, nullptr);
    }
    testing_support::LogCapture log;
    // The count belongs to a shared object and may already be above zero, so the checks compare
    // with the value read here.
    unsigned failed = Debug.failed_count();
    EXPECT_EQ(create_task(TaskKind::unknown), nullptr);
    EXPECT_EQ(Debug.failed_count(), failed + 1);
    // This must stop the test on failure, because the lines below index the first entry.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("unknown task type"), std::string::npos);
    EXPECT_NE(log.lines()[0].find("upd_task"), std::string::npos);
    // Given as plain numbers, bad kinds are refused quietly: the count stays at failed + 1, the
    // one failure from TaskKind::unknown.
    EXPECT_EQ(create_task(0u), nullptr);
    EXPECT_EQ(create_task(kTaskKindEnd), nullptr);
    EXPECT_EQ(Debug.failed_count(), failed + 1);
    TaskPtr none;
    destroy_task(none);  // nothing happens
}

// With i % 3 as priority, the sorted names run 0, 3, ... 99, then 1, 4, ... 97, then 2, 5, ... 98.
// A short list could keep this order by luck even under an unstable sort.
TEST_F(TaskTest, EqualPrioritiesKeepTheirOrderInLongLists) {
    for (int i = 0; i < 100; ++i)
        add(root_.get(), std::to_string(i), static_cast<unsigned>(i % 3));
    root_->sort_sub_tasks();
    std::vector<std::string> expected;
    for (int p = 0; p < 3; ++p) {
        for (int i = p; i < 100; i += 3)
            expected.push_back(std::to_string(i));
    }
    EXPECT_EQ(names(*root_), expected);
}

TEST_F(TaskTest, MakeCopyIsDeepAndIndependent) {
    auto made = create_task_as<CTaskCopyFiles>(TaskKind::copy_files);
    // Taken before the move into the tree, after which `made` is empty.
    auto* a = made.get();
    a->set_name("a");
    a->priority = 7;
    a->target_folder = "t";
    a->files = {"f1", "f2"};
    root_->add_sub_task(std::move(made));
    auto question = create_task_as<CTaskNotification>(TaskKind::notification);
    question->set_name("s1");
    question->text = "q1";
    a->add_sub_task(std::move(question));
    add(a, "s2", 3);
    // Comes after both sub tasks are added, as the call changes the branch as it is at that
    // moment.
    a->set_enabled(false);

    // True adds "_copy" to the name of the copied task alone; the sub tasks below stay "s1" and
    // "s2".
    TaskPtr copy = a->make_copy(true);
    ASSERT_NE(copy, nullptr);
    auto* c = static_cast<CTaskCopyFiles*>(copy.get());
    EXPECT_EQ(c->get_name(), "a_copy");
    EXPECT_EQ(c->get_parent(), nullptr);
    EXPECT_EQ(c->priority, 7u);
    EXPECT_FALSE(c->is_enabled());
    EXPECT_EQ(c->target_folder, "t");
    EXPECT_EQ(c->files, a->files);
    ASSERT_EQ(c->sub_task_count(), 2u);
    EXPECT_EQ(c->sub_task(0)->get_name(), "s1");
    EXPECT_EQ(c->sub_task(1)->get_name(), "s2");
    EXPECT_EQ(c->sub_task(1)->priority, 3u);
    EXPECT_EQ(static_cast<CTaskNotification*>(c->sub_task(0))->text, "q1");
    EXPECT_EQ(c->sub_task(0)->get_parent(), c);
    EXPECT_NE(c->sub_task(0), a->sub_task(0));

    // From here the copy is changed in its list, its text, a sub task's field and its sub task
    // count, and the source must show none of it.
    c->files.push_back("f3");
    c->target_folder = "other";
    static_cast<CTaskNotification*>(c->sub_task(0))->text = "changed";
    TaskPtr gone = c->remove_sub_task(c->sub_task(1));
    destroy_task(gone);
    EXPECT_EQ(a->files, (std::vector<std::string>{"f1", "f2"}));
    EXPECT_EQ(a->target_folder, "t");
    EXPECT_EQ(static_cast<CTaskNotification*>(a->sub_task(0))->text, "q1");
    EXPECT_EQ(a->sub_task_count(), 2u);

    EXPECT_EQ(copy->make_copy(true)->get_name(), "a_copy_copy");
    EXPECT_EQ(copy->make_copy(false)->get_name(), "a_copy");
}

// The copies come back as base pointers, so each cast must name the class of the task it was
// copied from. A field added to one of these classes needs a line here as well.
TEST_F(TaskTest, EveryKindCopiesItsOwnFields) {
    auto folder = create_task_as<CTaskCopyFolder>(TaskKind::copy_folder);
    folder->source_folder = "src";
    folder->target_folder = "dst";
    auto exec = create_task_as<CTaskExecute>(TaskKind::execute);
    exec->app_name = "app";
    exec->params = "p";
    exec->working_folder = "w";
    auto batch = create_task_as<CTaskBatchExecute>(TaskKind::batch_execute);
    batch->files = {"x"};
    batch->params = "cmd $";
    batch->working_folder = "bw";
    auto note = create_task_as<CTaskNotification>(TaskKind::notification);
    note->text = "go on?";
    TaskPtr f = folder->make_copy(false);
    TaskPtr e = exec->make_copy(false);
    TaskPtr b = batch->make_copy(false);
    TaskPtr n = note->make_copy(false);
    EXPECT_EQ(static_cast<CTaskCopyFolder*>(f.get())->source_folder, "src");
    EXPECT_EQ(static_cast<CTaskCopyFolder*>(f.get())->target_folder, "dst");
    EXPECT_EQ(static_cast<CTaskExecute*>(e.get())->app_name, "app");
    EXPECT_EQ(static_cast<CTaskExecute*>(e.get())->params, "p");
    EXPECT_EQ(static_cast<CTaskExecute*>(e.get())->working_folder, "w");
    EXPECT_EQ(static_cast<CTaskBatchExecute*>(b.get())->files, batch->files);
    EXPECT_EQ(static_cast<CTaskBatchExecute*>(b.get())->params, "cmd $");
    EXPECT_EQ(static_cast<CTaskBatchExecute*>(b.get())->working_folder, "bw");
    EXPECT_EQ(static_cast<CTaskNotification*>(n.get())->text, "go on?");
}

// The chain a, b, c is three deep to show that the call goes beyond direct sub tasks, while the
// sibling stays enabled.
TEST_F(TaskTest, SetEnabledReachesTheWholeBranch) {
    CTask* a = add(root_.get(), "a");
    CTask* b = add(a, "b");
    CTask* c = add(b, "c");
    CTask* other = add(root_.get(), "other");
    a->set_enabled(false);
    EXPECT_FALSE(a->is_enabled());
    EXPECT_FALSE(b->is_enabled());
    EXPECT_FALSE(c->is_enabled());
    EXPECT_TRUE(other->is_enabled());
    a->set_enabled(true);
    EXPECT_TRUE(c->is_enabled());
}

TEST_F(TaskTest, TheSubTaskListKeepsItsContract) {
    CTask* a = add(root_.get(), "a");
    CTask* b = add(root_.get(), "b");
    add(root_.get(), "a again");
    EXPECT_EQ(a->get_parent(), root_.get());
    unsigned failed = Debug.failed_count();
    {
        testing_support::LogCapture log;
        // Three sub tasks have the places 0 to 2, so 3 is the first bad one: it gives null and
        // counts one failure.
        EXPECT_EQ(root_->sub_task(3), nullptr);
    }
    EXPECT_EQ(Debug.failed_count(), failed + 1);

    // `removed` now owns the task, which keeps `a` valid for the checks that follow.
    TaskPtr removed = root_->remove_sub_task(a);
    EXPECT_EQ(removed.get(), a);
    EXPECT_EQ(root_->sub_task_count(), 2u);
    EXPECT_EQ(root_->sub_task(0), b);
    EXPECT_EQ(a->get_parent(), root_.get());        // the back link is left as it was
    EXPECT_EQ(root_->remove_sub_task(a), nullptr);  // not in the list: nothing happens
    EXPECT_EQ(root_->sub_task_count(), 2u);
}

TEST_F(TaskTest, SubTasksGoInAtAPlaceAndTakeAGivenOrder) {
    CTask* a = add(root_.get(), "a");
    CTask* b = add(root_.get(), "b");
    TaskPtr c = create_task(TaskKind::root);
    c->set_name("c");
    CTask* placed = root_->insert_sub_task(1, std::move(c));
    EXPECT_EQ(placed->get_parent(), root_.get());
    EXPECT_EQ(names(*root_), (std::vector<std::string>{"a", "c", "b"}));
    TaskPtr d = create_task(TaskKind::root);
    d->set_name("d");
    root_->insert_sub_task(99, std::move(d));  // beyond the end: at the end
    EXPECT_EQ(names(*root_), (std::vector<std::string>{"a", "c", "b", "d"}));
    EXPECT_EQ(root_->index_of_sub_task(b), 2u);
    // The root is not in its own list; "not found" is reported as the count, here 4.
    EXPECT_EQ(root_->index_of_sub_task(root_.get()), 4u);

    CTask* d_task = root_->sub_task(3);
    EXPECT_TRUE(root_->arrange_sub_tasks({b, d_task, a, placed}));
    EXPECT_EQ(names(*root_), (std::vector<std::string>{"b", "d", "a", "c"}));
    // Not each one once: nothing changes.
    EXPECT_FALSE(root_->arrange_sub_tasks({b, b, a, placed}));
    // The call above has the right length but names b twice; this one leaves out d. Both are
    // refused, and the order set before remains.
    EXPECT_FALSE(root_->arrange_sub_tasks({b, a, placed}));
    EXPECT_EQ(names(*root_), (std::vector<std::string>{"b", "d", "a", "c"}));
}

}  // namespace
