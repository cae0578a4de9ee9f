/*
 * Checks how task files are opened and saved, mostly by writing INI text into a temporary folder,
 * opening it and comparing the tree, the log, the error text or the bytes saved again. The fixture
 * owns the folder and the last opened tree, and its helpers chain together: file() writes text and
 * gives a path, open() turns that into root_ and error_, and save() gives back the bytes of a new
 * file. The later tests hold the streamed save and the one-pass open against the slower routes
 * through CInifile.
 */
#include "tasks/task_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/inifile.h"
#include "support/task_builders.h"
#include "support/task_tree_compare.h"
#include "support/test_support.h"
#include "tasks/upd_task.h"

namespace {

using testing_support::add_task;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Laid out exactly as a save writes it, blank lines and key order included, because tests compare
// saved bytes with it. The backslashes are doubled only for C++; the file holds single ones. The
// list entries file0 and file1 stand without quotes, while the other text values have them. The
// priorities 0 and 1 follow the positions, so the sort on loading changes nothing.
const char kExample[] =
    "[main]\n"
    "type = root\n"
    "task_name = \"release\"\n"
    "enabled = true\n"
    "priority = 0\n"
    "sub_task_count = 2\n"
    "\n"
    "[main.0000]\n"
    "type = copy_files\n"
    "task_name = \"copy binaries\"\n"
    "enabled = true\n"
    "priority = 0\n"
    "target_folder = \"d:\\app\\bin\"\n"
    "file_count = 2\n"
    "file0 = d:\\build\\app.exe\n"
    "file1 = d:\\build\\app.dll\n"
    "\n"
    "[main.0001]\n"
    "type = notification\n"
    "task_name = \"ask\"\n"
    "enabled = true\n"
    "priority = 1\n"
    "text = \"Files are copied. Go on?\"\n";

/// A section of a task file with the common keys.
std::string section(const std::string& name, const std::string& type, const std::string& task,
                    std::uint32_t priority, const std::string& extra = "") {
    // `task` is put between the quotes as it is, with no escaping, and `extra` must bring its own
    // line ends. No blank line follows, so sections joined together stand directly under each
    // other, which a load accepts.
    return "[" + name + "]\ntype = " + type + "\ntask_name = \"" + task +
           "\"\nenabled = true\npriority = " + std::to_string(priority) + "\n" + extra;
}

class TaskFileTest : public ::testing::Test {
protected:
    // GoogleTest runs this after a failed ASSERT too. root_ is empty here when a test opened
    // nothing or its last open failed.
    void TearDown() override { destroy_task(root_); }

    // Calls with the same name overwrite the file, so the loops below reuse one path for all their
    // cases.
    std::string file(const std::string& contents, const std::string& name = "tasks.ini") {
        std::string path = dir_ / name;
        write_file(path, contents);
        return path;
    }

    // root_ keeps the ownership and the caller gets a plain pointer. The next open() destroys that
    // tree, so pointers into it must not be kept across calls. The error is cleared first, so that
    // a message from an earlier open cannot be taken for this one's.
    CTask* open(const std::string& path) {
        destroy_task(root_);
        error_.clear();
        root_ = open_task_file(path, error_);
        return root_.get();
    }

    // The default name differs from that of file(), so the opened file stays as it was. The error
    // is a local one, which leaves error_ to open() alone.
    std::string save(const CTask& root, const std::string& name = "saved.ini") {
        std::string path = dir_ / name;
        std::string error;
        EXPECT_TRUE(save_task_file(root, path, error)) << error;
        return read_file(path);
    }

    TempDir dir_;
    TaskPtr root_;
    std::string error_;
};

// Covers the round trip on a file in the saved layout: the load must give the right kinds and
// values, and the save must give back the very same bytes.
TEST_F(TaskFileTest, TheExampleLoadsInOrderAndSavesBackByteForByte) {
    LogCapture log;
    ASSERT_NE(open(file(kExample)), nullptr) << error_;
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Loading release ...", "Loading copy binaries ...",
                                        "Loading ask ..."}));
    ASSERT_EQ(root_->sub_task_count(), 2u);
    // The cast is unchecked; the kind is compared on the next line, before any field of the copy
    // task is read.
    auto* copy = static_cast<CTaskCopyFiles*>(root_->sub_task(0));
    EXPECT_EQ(copy->get_kind(), TaskKind::copy_files);
    EXPECT_EQ(copy->target_folder, "d:\\app\\bin");
    EXPECT_EQ(copy->files, (std::vector<std::string>{"d:\\build\\app.exe", "d:\\build\\app.dll"}));
    EXPECT_EQ(static_cast<CTaskNotification*>(root_->sub_task(1))->text,
              "Files are copied. Go on?");
    EXPECT_EQ(save(*root_), kExample);
}

// Fills each kind with values that are hard to store and sends the tree through save, open and
// save. Equal bytes of both saves show that the format is stable; the field checks after them show
// that nothing was already lost in the first save, which equal bytes alone would not reveal.
TEST_F(TaskFileTest, EveryKindSurvivesASaveAndAnOpen) {
    TaskPtr root = create_task(TaskKind::root);
    root->set_name("all kinds");
    auto* files = add_task<CTaskCopyFiles>(*root, TaskKind::copy_files);
    // Quotes, comment signs, the equals sign and brackets all have a meaning in INI files, so they
    // must come back as plain text.
    files->set_name("files \"quoted\" ; = [x]");
    files->priority = 1;
    // Blanks at the ends survive here because the value is stored in quotes. A list entry has
    // none, and a save refuses such blanks there.
    files->target_folder = " spaced target ";
    // The empty second entry must keep its position, and the quotes around the last one belong to
    // the value.
    files->files = {"a b.txt", "", "c;d=e", "\"q\""};
    auto* folder = add_task<CTaskCopyFolder>(*root, TaskKind::copy_folder);
    folder->set_name("folder");
    folder->priority = 2;
    folder->source_folder = "src";
    folder->target_folder = "";
    auto* exec = add_task<CTaskExecute>(*root, TaskKind::execute);
    exec->set_name("exec");
    exec->priority = 3;
    exec->set_enabled(false);
    exec->app_name = "/bin/true";
    exec->params = "true \"a b\"";
    exec->working_folder = "w";
    auto* batch = add_task<CTaskBatchExecute>(*root, TaskKind::batch_execute);
    batch->set_name("batch");
    batch->priority = 4;
    batch->params = "echo $";
    batch->working_folder = "";
    batch->files = {"x", "y"};
    auto* note = add_task<CTaskNotification>(*root, TaskKind::notification);
    note->set_name("note");
    // The largest unsigned 32-bit number: read as a signed value it would be negative and sort to
    // the front.
    note->priority = 4294967295u;
    note->text = "";
    CTask* del = add_task(*root, TaskKind::delete_, "delete keeps its data");
    del->priority = 9;
    // A sub-task below a disabled delete task, itself of kind root: neither the parent's kind, its
    // flag nor the child's kind may make it vanish.
    add_task(*del, TaskKind::root, "under delete");
    del->set_enabled(false);
    // The delete task was added last but has priority 9, so it moves ahead of the notification
    // with 4294967295. The order is then 1, 2, 3, 4, 9, 4294967295, which the indexes below rely
    // on: 4 is the delete task and 5 the notification.
    root->sort_sub_tasks();
    std::string first = save(*root, "first.ini");

    ASSERT_NE(open(dir_ / "first.ini"), nullptr) << error_;
    EXPECT_EQ(save(*root_, "second.ini"), first);
    ASSERT_EQ(root_->sub_task_count(), 6u);
    auto* f = static_cast<CTaskCopyFiles*>(root_->sub_task(0));
    // `files` points into the first tree, which is still alive, so the loaded values are compared
    // with the originals and not with copies typed again.
    EXPECT_EQ(f->get_name(), files->get_name());
    EXPECT_EQ(f->target_folder, " spaced target ");
    EXPECT_EQ(f->files, files->files);
    auto* fo = static_cast<CTaskCopyFolder*>(root_->sub_task(1));
    EXPECT_EQ(fo->source_folder, "src");
    EXPECT_EQ(fo->target_folder, "");
    auto* e = static_cast<CTaskExecute*>(root_->sub_task(2));
    EXPECT_FALSE(e->is_enabled());
    EXPECT_EQ(e->app_name, "/bin/true");
    EXPECT_EQ(e->params, "true \"a b\"");
    EXPECT_EQ(e->working_folder, "w");
    auto* b = static_cast<CTaskBatchExecute*>(root_->sub_task(3));
    EXPECT_EQ(b->params, "echo $");
    EXPECT_EQ(b->files, batch->files);
    CTask* d = root_->sub_task(4);
    EXPECT_EQ(d->get_kind(), TaskKind::delete_);
    EXPECT_EQ(d->get_name(), "delete keeps its data");
    EXPECT_EQ(d->priority, 9u);
    EXPECT_FALSE(d->is_enabled());
    ASSERT_EQ(d->sub_task_count(), 1u);
    EXPECT_EQ(d->sub_task(0)->get_name(), "under delete");
    auto* n = static_cast<CTaskNotification*>(root_->sub_task(5));
    EXPECT_EQ(n->priority, 4294967295u);
    EXPECT_EQ(n->text, "");
    EXPECT_NE(first.find("text = \"\"\n"), std::string::npos);  // empty is two quotes
}

// Priorities 3, 1, 3 in file order must load as "the 1", "first 3", "second 3": sorted by
// priority, with equal ones left in their file order.
TEST_F(TaskFileTest, EqualPrioritiesKeepFileOrderAndSaveInListOrder) {
    LogCapture log;
    // The type names are in mixed case on purpose. A load accepts them, and the checks at the end
    // expect them in lower case after the save.
    std::string text = section("main", "ROOT", "r", 0, "sub_task_count = 3\n") +
                       section("main.0000", "Notification", "first 3", 3, "text = \"\"\n") +
                       section("main.0001", "notification", "the 1", 1, "text = \"\"\n") +
                       section("main.0002", "NOTIFICATION", "second 3", 3, "text = \"\"\n");
    ASSERT_NE(open(file(text)), nullptr) << error_;
    EXPECT_EQ(root_->get_kind(), TaskKind::root);
    std::vector<std::string> order;
    for (const TaskPtr& t : root_->sub_tasks())
        order.push_back(t->get_name());
    EXPECT_EQ(order, (std::vector<std::string>{"the 1", "first 3", "second 3"}));
    EXPECT_EQ(log.lines()[1], "Loading first 3 ...");  // file order in the log
    std::string saved = save(*root_);
    EXPECT_NE(saved.find("[main]\ntype = root\n"), std::string::npos);
    // Sections are numbered anew by list position: "the 1" was read from [main.0001] and is saved
    // as [main.0000].
    EXPECT_NE(saved.find("[main.0000]\ntype = notification\ntask_name = \"the 1\"\n"),
              std::string::npos);
    EXPECT_NE(saved.find("[main.0002]\ntype = notification\ntask_name = \"second 3\"\n"),
              std::string::npos);
}

// Any non-zero flag counts as true: 2 loads as enabled and 0 as disabled, and the save writes the
// words instead of the numbers.
TEST_F(TaskFileTest, IntegerFlagsLoadAndSaveAsTrueOrFalse) {
    std::string text =
        "[main]\ntype = root\ntask_name = \"r\"\nenabled = 2\npriority = 0\n"
        "sub_task_count = 1\n\n"
        "[main.0000]\ntype = delete\ntask_name = \"d\"\nenabled = 0\n"
        "priority = 0\n";
    ASSERT_NE(open(file(text)), nullptr) << error_;
    EXPECT_TRUE(root_->is_enabled());
    EXPECT_FALSE(root_->sub_task(0)->is_enabled());
    std::string saved = save(*root_);
    EXPECT_NE(saved.find("[main]\ntype = root\ntask_name = \"r\"\nenabled = true\n"),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find("task_name = \"d\"\nenabled = false\n"), std::string::npos) << saved;
}

// With file_count = 3 the positions 0 to 2 are looked at. Position 1 is missing and leaves no
// empty entry, file3 lies past the count, and file01 is no position because of its leading zero.
// What remains is "a" and "c".
TEST_F(TaskFileTest, AMissingFileEntryClosesUp) {
    std::string text =
        section("main", "copy_files", "c", 0,
                "target_folder = \"t\"\nfile_count = 3\nfile0 = a\nfile2 = c\nfile3 = beyond\n"
                "file01 = not a position\n");
    ASSERT_NE(open(file(text)), nullptr) << error_;
    EXPECT_EQ(static_cast<CTaskCopyFiles*>(root_.get())->files,
              (std::vector<std::string>{"a", "c"}));
    std::string saved = save(*root_);
    // The save counts and numbers the entries that are there, so "c" moves from file2 to file1 and
    // the gap is gone for good.
    EXPECT_NE(saved.find("file_count = 2\nfile0 = a\nfile1 = c\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("file2"), std::string::npos);
}

// The count only limits which positions are valid; work or memory in proportion to it would make
// this load hopeless. Position 3999999999 is the last one below 4000000000. It stands first in the
// file, yet "first" at position 0 must come before it in the list.
TEST_F(TaskFileTest, AHugeFileCountWithFewEntriesLoadsAtOnce) {
    std::string text = section("main", "batch_execute", "b", 0,
                               "params = \"\"\nworking_folder = \"\"\nfile_count = 4000000000\n"
                               "file3999999999 = last\nfile0 = first\n");
    ASSERT_NE(open(file(text)), nullptr) << error_;
    EXPECT_EQ(static_cast<CTaskBatchExecute*>(root_.get())->files,
              (std::vector<std::string>{"first", "last"}));
}

// A missing count and a count of 0 mean the same on loading, and the save leaves the key out in
// both cases.
TEST_F(TaskFileTest, NoSubTasksMeansNoSubTaskCount) {
    for (const char* extra : {"", "sub_task_count = 0\n"}) {
        ASSERT_NE(open(file(section("main", "root", "lonely", 0, extra))), nullptr) << error_;
        EXPECT_EQ(root_->sub_task_count(), 0u);
        EXPECT_EQ(save(*root_).find("sub_task_count"), std::string::npos);
    }
}

// Section numbers are padded to four digits, not cut to four: 10001 sub-tasks have the positions 0
// to 10000, and the last one needs a fifth digit.
TEST_F(TaskFileTest, SubTaskSectionsTakeMoreDigitsPastTenThousand) {
    TaskPtr root = create_task(TaskKind::root);
    for (int i = 0; i < 10001; ++i)
        root->add_sub_task(create_task(TaskKind::root));
    root->sub_task(10000)->set_name("the last");
    std::string saved = save(*root);
    EXPECT_NE(saved.find("[main.9999]\n"), std::string::npos);
    EXPECT_NE(saved.find("[main.10000]\ntype = root\ntask_name = \"the last\"\n"),
              std::string::npos);
    // Loading logs a line for each task; the capture takes these thousands of lines in place of
    // the usual callback.
    LogCapture quiet;
    ASSERT_NE(open(dir_ / "saved.ini"), nullptr) << error_;
    EXPECT_EQ(root_->sub_task(10000)->get_name(), "the last");
}

// Makes a chain of levels + 1 sections, as level 0 is [main] itself. nested(2) gives [main],
// [main.0000] and [main.0000.0000], and the last has no sub_task_count, which ends the chain.
std::string nested(int levels) {
    std::string text;
    std::string name = "main";
    for (int level = 0; level <= levels; ++level) {
        text += section(name, "root", "level " + std::to_string(level), 0,
                        level < levels ? "sub_task_count = 1\n" : "");
        name += ".0000";
    }
    return text;
}

// Each case breaks one rule and expects the exact message, which names the section and, where
// there is one, the key. Where a good sub-task comes before the broken one, the load must still
// give no tree at all. The sub_task_count of 4000000000 must fail at the first missing section,
// without preparing for that many tasks.
TEST_F(TaskFileTest, BrokenFilesFailWithOneMessageAndKeepNothing) {
    const std::string common = "enabled = true\npriority = 0\n";
    struct Case {
        std::string text;
        std::string message;  // after "PATH: "
    } cases[] = {
        {"", "section [main]: the section is missing"},
        {"[other]\nx = 1\n", "section [main]: the section is missing"},
        {"[main]\ntask_name = \"x\"\n" + common,
         "section [main], key \"type\": the key is missing"},
        {section("main", "bogus", "x", 0),
         "section [main], key \"type\": \"bogus\" names no task kind"},
        {section("main", "root", "x", 0, "sub_task_count = 2\n") +
             section("main.0000", "root", "a", 0) + section("main.0001", "unknown", "b", 0),
         "section [main.0001], key \"type\": \"unknown\" names no task kind"},
        {section("main", "root", "x", 0, "sub_task_count = 2\n") +
             section("main.0000", "root", "a", 0),
         "section [main.0001]: the section is missing (\"sub_task_count\" of [main] is 2)"},
        {section("main", "root", "x", 0, "sub_task_count = 4000000000\n"),
         "section [main.0000]: the section is missing (\"sub_task_count\" of [main] is "
         "4000000000)"},
        {"[main]\ntype = root\n" + common, "section [main], key \"task_name\": the key is missing"},
        {"[main]\ntype = root\ntask_name = \"x\"\npriority = 0\n",
         "section [main], key \"enabled\": the key is missing"},
        {"[main]\ntype = root\ntask_name = \"x\"\nenabled = 1\npriority = -1\n",
         "section [main], key \"priority\": \"-1\" is not an unsigned 32-bit decimal number"},
        {section("main", "root", "x", 0, "sub_task_count = many\n"),
         "section [main], key \"sub_task_count\": \"many\" is not an unsigned 32-bit decimal "
         "number"},
        {section("main", "copy_files", "x", 0, "file_count = 0\n"),
         "section [main], key \"target_folder\": the key is missing"},
        {section("main", "copy_files", "x", 0, "target_folder = \"\"\n"),
         "section [main], key \"file_count\": the key is missing"},
        {section("main", "copy_folder", "x", 0, "target_folder = \"\"\n"),
         "section [main], key \"source_folder\": the key is missing"},
        {section("main", "execute", "x", 0, "app_name = \"\"\nparams = \"\"\n"),
         "section [main], key \"working_folder\": the key is missing"},
        {section("main", "batch_execute", "x", 0, "params = \"\"\nworking_folder = \"\"\n"),
         "section [main], key \"file_count\": the key is missing"},
        {section("main", "root", "x", 0, "sub_task_count = 1\n") +
             section("main.0000", "notification", "n", 0),
         "section [main.0000], key \"text\": the key is missing"},
        {nested(257), "section [main" +
                          [] {
                              // The name of the deepest section: "main" followed by 257 times
                              // ".0000", one level more than the limit of 256 allows.
                              std::string s;
                              for (int i = 0; i < 257; ++i)
                                  s += ".0000";
                              return s;
                          }() +
                          "]: the tasks are nested deeper than 256 levels"},
    };
    for (const Case& c : cases) {
        std::string path = file(c.text);
        LogCapture log;
        // The message in the failure output tells which case of the table went wrong.
        EXPECT_EQ(open(path), nullptr) << c.message;
        // Compared as a whole, so a second message added to the first would fail the test as well.
        EXPECT_EQ(error_, path + ": " + c.message);
    }
}

// The other side of the limit: level 256 is still allowed, for opening and for saving alike, so
// whatever is opened can be saved again.
TEST_F(TaskFileTest, TwoHundredFiftySixLevelsLoadAndSave) {
    LogCapture quiet;
    ASSERT_NE(open(file(nested(256))), nullptr) << error_;
    std::string error;
    EXPECT_TRUE(save_task_file(*root_, dir_ / "deep.ini", error)) << error;
}

// Spoils a freshly opened tree in one place per case and saves it over the file it came from. The
// save must be refused with the section, the key and the task named, and the file must keep its
// bytes. The changes are lambdas without captures, so they fit a plain function pointer.
TEST_F(TaskFileTest, SavesThatCouldNotBeOpenedAgainAreRefusedAndTheOldFileStays) {
    struct Case {
        void (*change)(CTask* root);
        std::string message;
    } cases[] = {
        {[](CTask* root) { root->sub_task(0)->set_name("two\nlines"); },
         "section [main.0000], key \"task_name\": the task \"two\\nlines\" has a value that holds "
         "a line break or a NUL byte and cannot be stored"},
        {[](CTask* root) { static_cast<CTaskCopyFiles*>(root->sub_task(0))->files[1] = " lead"; },
         "section [main.0000], key \"file1\": the task \"copy binaries\" has a value that begins "
         "or ends with a blank and cannot be stored"},
        {[](CTask* root) {
             // The length is given because the literal would otherwise end at the NUL, leaving
             // just "a".
             static_cast<CTaskNotification*>(root->sub_task(1))->text = std::string("a\0b", 3);
         },
         "section [main.0001], key \"text\": the task \"ask\" has a value that holds a line break "
         "or a NUL byte and cannot be stored"},
        // Of two, the one a load would meet first: a sub-task's before its parent's own keys.
        {[](CTask* root) {
             // Two bad values in one tree: file0 of the copy task ends with a blank, and its new
             // sub-task has a carriage return in its name. The message must be about the sub-task,
             // as sub-tasks come before the kind's own keys of their parent.
             auto* copy = static_cast<CTaskCopyFiles*>(root->sub_task(0));
             copy->files[0] = "trailing ";
             copy->add_sub_task(create_task(TaskKind::delete_))->set_name("bad\rname");
         },
         "section [main.0000.0000], key \"task_name\": the task \"bad\\rname\" has a value that "
         "holds a line break or a NUL byte and cannot be stored"},
    };
    std::string path = file(kExample, "keep.ini");
    for (const Case& c : cases) {
        LogCapture quiet;
        // Opened again for each case, as the case before has spoiled the tree in memory.
        ASSERT_NE(open(path), nullptr) << error_;
        c.change(root_.get());
        std::string error;
        EXPECT_FALSE(save_task_file(*root_, path, error));
        EXPECT_EQ(error, path + ": " + c.message);
        // The path is also the target of the save, so a save that wrote first and checked later
        // would be caught here.
        EXPECT_EQ(read_file(path), kExample);
    }

    // Too deep a tree cannot come from a file, since the load refuses it, so it is built in
    // memory. After 257 steps `deepest` is at level 257, one past the limit.
    TaskPtr root = create_task(TaskKind::root);
    CTask* deepest = root.get();
    for (int level = 0; level < 257; ++level)
        deepest = deepest->add_sub_task(create_task(TaskKind::root));
    deepest->set_name("too deep");
    std::string error;
    EXPECT_FALSE(save_task_file(*root, path, error));
    // This refusal has a wording of its own: it starts with "Cannot save" and names the task
    // instead of the section.
    EXPECT_EQ(error, "Cannot save " + path +
                         ": the task \"too deep\" is nested deeper than 256 levels and could not "
                         "be opened again");
    EXPECT_EQ(read_file(path), kExample);
}

// Tasks are loaded depth first: "deleted" is logged straight after its parent "folder" and before
// "exec", the parent's next sibling. In the text, sub_task_count stands before the folder keys,
// and target_folder before source_folder.
TEST_F(TaskFileTest, ASubTaskIsLoadedAfterItsParentsLineAndBeforeItsParentsKindKeys) {
    LogCapture log;
    std::string text =
        section("main", "root", "top", 0, "sub_task_count = 2\n") +
        section("main.0000", "copy_folder", "folder", 5,
                "sub_task_count = 1\ntarget_folder = \"t\"\nsource_folder = \"s\"\n") +
        section("main.0000.0000", "delete", "deleted", 0) +
        section("main.0001", "execute", "exec", 1,
                "app_name = \"a\"\nparams = \"\"\nworking_folder = \"\"\n");
    ASSERT_NE(open(file(text)), nullptr) << error_;
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Loading top ...", "Loading folder ...",
                                                     "Loading deleted ...", "Loading exec ..."}));
    // The priorities 5 and 1 turn the order round after loading, so "exec" is first in the list
    // although it was logged last.
    EXPECT_EQ(root_->sub_task(0)->get_name(), "exec");
    EXPECT_EQ(root_->sub_task(1)->sub_task(0)->get_kind(), TaskKind::delete_);
}

// A save streams the tree straight into the file; it holds the bytes that the writer of a
// whole file writes.
TEST_F(TaskFileTest, AStreamedSaveWritesWhatTheWholeFileWriterWrites) {
    LogCapture quiet;
    std::string text = kExample;
    // 18 is the length of the text searched for. The example has this key only in [main], so the
    // first match is the right one.
    text.replace(text.find("sub_task_count = 2"), 18, "sub_task_count = 3");
    // Adds what the example lacks: nested sub-tasks, an empty list entry, an empty task name,
    // blanks inside quotes and the largest priority. Priority 7 comes after 0 and 1, so the new
    // task is at position 2 after loading. Its own sub-tasks have 4294967295 and 0 and change
    // places.
    text += "\n" +
            section("main.0002", "batch_execute", "register", 7,
                    "sub_task_count = 2\nparams = \"\"\nworking_folder = \"w\"\n"
                    "file_count = 2\nfile0 = a.dll\nfile1 =\n") +
            section("main.0002.0000", "execute", "run", 4294967295u,
                    "app_name = \"a b\"\nparams = \" x \"\nworking_folder = \"\"\n") +
            section("main.0002.0001", "copy_folder", "", 0,
                    "target_folder = \"t\"\nsource_folder = \"s\"\n");
    ASSERT_NE(open(file(text)), nullptr) << error_;
    // Gives the comparison a disabled task as well; the sections above are all enabled.
    root_->sub_task(2)->set_enabled(false);
    const std::string whole = dir_ / "whole.ini";
    // The long way round: the whole tree first goes into a CInifile under "main", and only then is
    // the file written. The streamed save has to match these bytes.
    CInifile ini = CInifile::create_for_saving(whole);
    root_->save(ini, "main");
    ASSERT_TRUE(ini.save()) << ini.error();
    EXPECT_EQ(save(*root_), read_file(whole));
}

// The one-pass open makes each task from its section's lines as the file is checked, and goes
// the long way (the sections looked up and swept) where a file is not laid out as a save writes
// it. Whatever the layout, it gives what the long way gives: the same tree, the same "Loading"
// lines, the same error.
TEST_F(TaskFileTest, TheOnePassOpenGivesWhatTheLongWayGivesForAnyLayout) {
    // Blocks of kind-specific keys shared by the layouts. `files` promises three entries, while
    // the layouts add their own fileN lines, so some leave positions empty.
    const std::string folder = "target_folder = \"t\"\nsource_folder = \"s\"\n";
    const std::string note = "text = \"go on?\"\n";
    const std::string files = "target_folder = \"d\"\nfile_count = 3\n";
    const std::string top2 = section("main", "root", "top", 0, "sub_task_count = 2\n");
    std::vector<std::string> texts = {
        // as a save writes it, the priorities against the positions
        top2 + section("main.0000", "root", "a", 5, "sub_task_count = 2\n") +
            section("main.0000.0000", "notification", "a0", 2, note) +
            section("main.0000.0001", "copy_folder", "a1", 1, folder) +
            section("main.0001", "copy_files", "b", 0, files + "file0 = x\nfile1 = y\n"),
        // a sub-section past the count, with a sub-tree of its own
        section("main", "root", "top", 0, "sub_task_count = 1\n") +
            section("main.0000", "notification", "a", 0, note) +
            section("main.0001", "root", "past", 0, "sub_task_count = 1\n") +
            section("main.0001.0000", "notification", "below", 0, note),
        // children before their parent, siblings in reverse
        section("main.0001", "notification", "second", 1, note) +
            section("main.0000.0000", "copy_folder", "inner", 0, folder) +
            section("main.0000", "root", "first", 0, "sub_task_count = 1\n") + top2,
        // a section of its own between siblings, a name with five digits that is no sub-section
        top2 + section("main.0000", "copy_folder", "a", 3, folder) + "[junk]\nx = 1\n" +
            section("main.00001", "notification", "not a child", 0, note) +
            section("main.0001", "notification", "b", 1, note),
        // a section in two places: the later lines win and add list entries
        top2 + section("main.0000", "copy_files", "old name", 0, files + "file0 = x\n") +
            section("main.0001", "notification", "b", 1, note) +
            "[main.0000]\ntask_name = \"new name\"\nfile1 = y\nfile2 = z\n",
        // list entries out of order, a position missing, a position twice, one past the count
        section("main", "copy_files", "list", 0,
                "target_folder = \"d\"\nfile_count = 4\nfile3 = d3\nfile1 = d1\nfile0 = d0\n"
                "file1 = d1 again\nfile7 = past\n"),
        // a broken sub-task after a good one: the lines up to it, then its error
        top2 + section("main.0000", "notification", "fine", 0, note) +
            section("main.0001", "notification", "broken", 0, ""),
        // a sub-task's section repeated after its own sub-task
        top2 + section("main.0000", "root", "a", 0, "sub_task_count = 1\n") +
            section("main.0000.0000", "notification", "inner", 0, note) +
            "[main.0000]\npriority = 9\n" + section("main.0001", "notification", "b", 1, note),
        // "main" in two places
        section("main", "root", "top", 0) + section("main.0000", "notification", "n", 0, note) +
            "[main]\nsub_task_count = 1\n",
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Counts from 0 in the table. Layout 6 is the one with the broken sub-task, where both
        // ways have to fail.
        SCOPED_TRACE("layout " + std::to_string(i));
        // Both ways read this same path, so their error texts can be compared whole, path
        // included.
        const std::string path = file(texts[i]);
        std::vector<std::string> long_lines;
        std::string long_error;
        TaskPtr long_way;
        {
            // The block ends this capture before the next one begins. Captures share one storage,
            // and starting a new one clears it, so the two must not overlap.
            LogCapture log;
            CInifile ini = CInifile::open_for_reading(path);
            long_way = CTask::load_tree(ini, "main");
            // Taken before the block ends, as `ini` does not live longer; the tree does and is
            // compared below.
            long_error = ini.error();
            // A copy, because the next LogCapture empties the storage that lines() refers to.
            long_lines = log.lines();
        }
        LogCapture log;
        CTask* one_pass = open(path);
        // Checked before the results, so the lines logged ahead of an error have to agree too.
        EXPECT_EQ(log.lines(), long_lines);
        // Both ways must succeed or both must fail. The ASSERT stops here otherwise, as the
        // comparison below dereferences both trees.
        ASSERT_EQ(one_pass == nullptr, long_way == nullptr) << error_ << long_error;
        if (one_pass == nullptr) {
            EXPECT_EQ(error_, long_error);
        } else {
            // Comparing with "" makes the failure output show where the trees first differ.
            EXPECT_EQ(testing_support::tree_difference(*long_way, *one_pass), "");
        }
        // The one-pass tree belongs to the fixture and goes with the next open() or in TearDown;
        // this one has to be ended here in each round.
        destroy_task(long_way);
    }
}

}  // namespace
