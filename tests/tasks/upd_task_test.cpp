#include "tasks/upd_task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/debug.h"
#include "support/forwarding_platform.h"
#include "support/test_support.h"

namespace {

std::vector<std::string> g_events;

// A task with work of its own that only records when it runs: it shows the run contract of the
// kinds that act on the machine without touching the machine.
class ProbeTask : public CTask {
public:
    ProbeTask() : CTask(TaskKind::execute) {}
    bool run() override { return run_with_work(); }

protected:
    void do_work() override { g_events.push_back(name); }
};

class TaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        set_question_hook([](const std::string& text) {
            g_events.push_back("ask " + text);
            return text.rfind("no", 0) != 0;  // a question beginning with "no" is answered No
        });
    }
    void TearDown() override {
        set_question_hook(nullptr);
        set_label_hook(nullptr);
        set_destroy_hook(nullptr);
        destroy_task(root_);
    }

    CTask* probe(CTask* parent, const std::string& name, std::uint32_t priority = 0) {
        CTask* task = new ProbeTask;
        task->set_name(name);
        task->priority = priority;
        parent->add_sub_task(task);
        return task;
    }

    CTask* question(CTask* parent, const std::string& text, std::uint32_t priority = 0) {
        auto* task = static_cast<CTaskNotification*>(create_task(TaskKind::notification));
        task->text = text;
        task->priority = priority;
        parent->add_sub_task(task);
        return task;
    }

    CTask* root_ = create_task(TaskKind::root);
};

TEST(TaskKinds, NamesConvertBothWays) {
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
    EXPECT_EQ(kind_name(0u), "unknown");
    EXPECT_EQ(kind_name(1u), "unknown");
    EXPECT_EQ(kind_name(9u), "unknown");
    EXPECT_EQ(kind_name(TaskKind::delete_), "delete");
    EXPECT_EQ(kind_name(TaskKind::batch_execute), "batch_execute");
}

TEST(TaskFactory, MakesEveryKindAndRefusesTheRest) {
    for (std::uint32_t value = 2; value <= 8; ++value) {
        CTask* task = create_task(value);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(static_cast<std::uint32_t>(task->get_kind()), value);
        EXPECT_TRUE(task->is_enabled());
        EXPECT_EQ(task->priority, 0u);
        EXPECT_EQ(task->get_parent(), nullptr);
        destroy_task(task);
        EXPECT_EQ(task, nullptr);
    }
    testing_support::LogCapture log;
    unsigned failed = Debug.failed_count();
    EXPECT_EQ(create_task(TaskKind::unknown), nullptr);
    EXPECT_EQ(Debug.failed_count(), failed + 1);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("unknown task type"), std::string::npos);
    EXPECT_NE(log.lines()[0].find("upd_task"), std::string::npos);
    EXPECT_EQ(create_task(0u), nullptr);
    EXPECT_EQ(create_task(9u), nullptr);
    EXPECT_EQ(Debug.failed_count(), failed + 1);
    CTask* none = nullptr;
    destroy_task(none);  // nothing happens
}

TEST_F(TaskTest, SubTasksRunInStablePriorityOrderBeforeTheirParentsWork) {
    CTask* a = probe(root_, "a", 5);
    probe(root_, "b", 0);
    probe(root_, "c", 5);
    probe(root_, "last", 4294967295u);
    probe(a, "a.2", 2);
    probe(a, "a.1", 1);
    EXPECT_TRUE(root_->run_sub_tasks());
    EXPECT_EQ(g_events, (std::vector<std::string>{"b", "a.1", "a.2", "a", "c", "last"}));
}

TEST_F(TaskTest, EqualPrioritiesKeepTheirOrderInLongLists) {
    for (int i = 0; i < 100; ++i)
        probe(root_, std::to_string(i), static_cast<unsigned>(i % 3));
    root_->sort_sub_tasks();
    std::vector<std::string> expected;
    for (int p = 0; p < 3; ++p) {
        for (int i = p; i < 100; i += 3)
            expected.push_back(std::to_string(i));
    }
    std::vector<std::string> got;
    for (CTask* t : root_->sub_tasks)
        got.push_back(t->get_name());
    EXPECT_EQ(got, expected);
}

TEST_F(TaskTest, ADisabledTaskSkipsItsWholeBranchButNotItsSiblings) {
    CTask* off = probe(root_, "off");
    probe(off, "below");
    question(off, "never asked");
    off->enabled = false;
    probe(root_, "after");
    EXPECT_TRUE(root_->run_sub_tasks());
    EXPECT_EQ(g_events, (std::vector<std::string>{"after"}));

    g_events.clear();
    root_->enabled = false;
    EXPECT_TRUE(root_->run_sub_tasks());
    EXPECT_TRUE(g_events.empty());
}

TEST_F(TaskTest, NoStopsTheRunAndEveryAncestorSkipsItsWork) {
    CTask* outer = probe(root_, "outer");
    CTask* inner = probe(outer, "inner");
    probe(inner, "first");
    CTask* no = question(inner, "no thanks");
    probe(no, "under the question");
    probe(inner, "sibling after");
    probe(outer, "outer sibling after");
    probe(root_, "root sibling after");
    EXPECT_FALSE(root_->run_sub_tasks());
    EXPECT_EQ(g_events, (std::vector<std::string>{"first", "ask no thanks"}));
}

TEST_F(TaskTest, NotificationsAskEvenWhenDisabledAndNeverRunTheirSubTasks) {
    CTask* yes = question(root_, "yes please");
    probe(yes, "under yes");
    yes->enabled = false;
    CTask* no = question(root_, "no way");
    no->enabled = false;
    probe(root_, "after");
    EXPECT_FALSE(root_->run_sub_tasks());
    EXPECT_EQ(g_events, (std::vector<std::string>{"ask yes please", "ask no way"}));
}

TEST_F(TaskTest, WithoutAQuestionHookTheAnswerIsNo) {
    set_question_hook(nullptr);
    question(root_, "anyone there?");
    probe(root_, "after");
    EXPECT_FALSE(root_->run_sub_tasks());
    EXPECT_TRUE(g_events.empty());
}

TEST_F(TaskTest, DeleteTasksDoNothingWhenRun) {
    CTask* del = create_task(TaskKind::delete_);
    root_->add_sub_task(del);
    probe(del, "under delete");
    del->enabled = false;
    probe(root_, "after");
    EXPECT_TRUE(del->run());
    EXPECT_TRUE(root_->run_sub_tasks());
    EXPECT_EQ(g_events, (std::vector<std::string>{"after"}));
}

TEST_F(TaskTest, MakeCopyIsDeepAndIndependent) {
    auto* a = static_cast<CTaskCopyFiles*>(create_task(TaskKind::copy_files));
    a->set_name("a");
    a->priority = 7;
    a->enabled = false;
    a->target_folder = "t";
    a->files = {"f1", "f2"};
    root_->add_sub_task(a);
    CTask* s1 = question(a, "q1");
    s1->set_name("s1");
    probe(a, "s2", 3);

    CTask* copy = a->make_copy(true);
    ASSERT_NE(copy, nullptr);
    auto* c = static_cast<CTaskCopyFiles*>(copy);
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

    c->files.push_back("f3");
    c->target_folder = "other";
    static_cast<CTaskNotification*>(c->sub_task(0))->text = "changed";
    CTask* gone = c->sub_task(1);
    c->remove_sub_task(gone);
    destroy_task(gone);
    EXPECT_EQ(a->files, (std::vector<std::string>{"f1", "f2"}));
    EXPECT_EQ(a->target_folder, "t");
    EXPECT_EQ(static_cast<CTaskNotification*>(a->sub_task(0))->text, "q1");
    EXPECT_EQ(a->sub_task_count(), 2u);

    CTask* again = copy->make_copy(true);
    EXPECT_EQ(again->get_name(), "a_copy_copy");
    CTask* plain = copy->make_copy(false);
    EXPECT_EQ(plain->get_name(), "a_copy");
    destroy_task(again);
    destroy_task(plain);
    destroy_task(copy);
}

TEST_F(TaskTest, EveryKindCopiesItsOwnFields) {
    auto* folder = static_cast<CTaskCopyFolder*>(create_task(TaskKind::copy_folder));
    folder->source_folder = "src";
    folder->target_folder = "dst";
    auto* exec = static_cast<CTaskExecute*>(create_task(TaskKind::execute));
    exec->app_name = "app";
    exec->params = "p";
    exec->working_folder = "w";
    auto* batch = static_cast<CTaskBatchExecute*>(create_task(TaskKind::batch_execute));
    batch->files = {"x"};
    batch->params = "cmd $";
    batch->working_folder = "bw";
    CTask* tasks[] = {folder, exec, batch};
    for (CTask* t : tasks)
        root_->add_sub_task(t);
    CTask* f = folder->make_copy(false);
    CTask* e = exec->make_copy(false);
    CTask* b = batch->make_copy(false);
    EXPECT_EQ(static_cast<CTaskCopyFolder*>(f)->source_folder, "src");
    EXPECT_EQ(static_cast<CTaskCopyFolder*>(f)->target_folder, "dst");
    EXPECT_EQ(static_cast<CTaskExecute*>(e)->app_name, "app");
    EXPECT_EQ(static_cast<CTaskExecute*>(e)->params, "p");
    EXPECT_EQ(static_cast<CTaskExecute*>(e)->working_folder, "w");
    EXPECT_EQ(static_cast<CTaskBatchExecute*>(b)->files, batch->files);
    EXPECT_EQ(static_cast<CTaskBatchExecute*>(b)->params, "cmd $");
    EXPECT_EQ(static_cast<CTaskBatchExecute*>(b)->working_folder, "bw");
    destroy_task(f);
    destroy_task(e);
    destroy_task(b);
}

TEST_F(TaskTest, SetEnabledReachesTheWholeBranch) {
    CTask* a = probe(root_, "a");
    CTask* b = probe(a, "b");
    CTask* c = probe(b, "c");
    CTask* other = probe(root_, "other");
    a->set_enabled(false);
    EXPECT_FALSE(a->is_enabled());
    EXPECT_FALSE(b->is_enabled());
    EXPECT_FALSE(c->is_enabled());
    EXPECT_TRUE(other->is_enabled());
    a->set_enabled(true);
    EXPECT_TRUE(c->is_enabled());
}

TEST_F(TaskTest, TheSubTaskListKeepsItsContract) {
    CTask* a = probe(root_, "a");
    CTask* b = probe(root_, "b");
    probe(root_, "a again");
    EXPECT_EQ(a->get_parent(), root_);
    unsigned failed = Debug.failed_count();
    {
        testing_support::LogCapture log;
        EXPECT_EQ(root_->sub_task(3), nullptr);
    }
    EXPECT_EQ(Debug.failed_count(), failed + 1);

    root_->remove_sub_task(a);
    EXPECT_EQ(root_->sub_task_count(), 2u);
    EXPECT_EQ(root_->sub_task(0), b);
    EXPECT_EQ(a->get_parent(), root_);  // the back link is left as it was
    root_->remove_sub_task(a);          // not in the list: nothing happens
    EXPECT_EQ(root_->sub_task_count(), 2u);
    destroy_task(a);
}

TEST_F(TaskTest, DestroyingATaskEndsItsWholeBranchAndTellsTheFrontEnd) {
    CTask* a = probe(root_, "a");
    probe(probe(a, "b"), "c");
    probe(a, "d");
    std::vector<std::string> destroyed;
    set_destroy_hook([&](CTask* task) { destroyed.push_back(task->get_name()); });
    root_->remove_sub_task(a);
    destroy_task(a);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(TaskTest, RenamingAShownTaskUpdatesItsLabel) {
    std::vector<std::pair<TreeItem, std::string>> labels;
    set_label_hook(
        [&](TreeItem item, CTask* task) { labels.emplace_back(item, task->get_name()); });
    CTask* a = probe(root_, "not shown");
    EXPECT_TRUE(labels.empty());
    a->tree_item = 42;
    a->set_name("shown");
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].first, 42u);
    EXPECT_EQ(labels[0].second, "shown");
}

TEST(TaskPaths, AppendBackslashAddsOneSeparator) {
    std::string sep(1, platform::kSeparator);
    struct Case {
        std::string in, out;
    } cases[] = {
        {"d:\\data", "d:\\data" + sep},
        {"d:\\data\\", "d:\\data\\"},
        {"/srv/app/", "/srv/app/"},
        {"", sep},
    };
    for (const Case& c : cases) {
        std::string path = c.in;
        append_backslash(path);
        EXPECT_EQ(path, c.out);
    }
}

class RecordingFolders : public testing_support::ForwardingPlatform {
public:
    bool create_folder(const std::string& path) override {
        made.push_back(path);
        return fail_with(17);  // every folder "exists": the next prefix is tried all the same
    }
    std::vector<std::string> made;
};

TEST(TaskPaths, CreatePathFoldersTriesEveryPrefix) {
    RecordingFolders recording;
    platform::ScopedPlatform scope(recording);
    create_path_folders("d:\\a\\b\\file.txt");
    EXPECT_EQ(recording.made, (std::vector<std::string>{"d:", "d:\\a", "d:\\a\\b"}));
    recording.made.clear();
    create_path_folders("/x/y/");
    EXPECT_EQ(recording.made, (std::vector<std::string>{"/x", "/x/y"}));
}

TEST(TaskPaths, CreatePathFoldersMakesRealFolders) {
    testing_support::TempDir dir;
    create_path_folders(dir / "one/two\\three/file.txt");
    EXPECT_TRUE(testing_support::file_exists(dir / "one/two/three"));
    EXPECT_FALSE(testing_support::file_exists(dir / "one/two/three/file.txt"));
}

TEST(TaskStrings, ConcatStringsJoinsInOrder) {
    EXPECT_EQ(concat_strings(std::string("a"), "b", std::string("c")), "abc");
    EXPECT_EQ(concat_strings(std::string("x"), "_copy"), "x_copy");
}

}  // namespace
