// The work of the kinds that act on the machine: copying files and folders, starting programs
// and running commands.
#include "core/log.h"
#include "exec/batch_macros.h"
#include "exec/copy_routines.h"
#include "exec/file_op_engine.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "tasks/upd_task.h"

namespace {

// The reason printed is whatever the shared file engine recorded last, so call this right after
// the failed copy, before another engine operation can replace that text.
void log_error_block(const std::string& entry, const std::string& folder) {
    Msg("-------------------ERROR-----------------------------------");
    Msg("unable to copy file %s to %s", entry.c_str(), folder.c_str());
    Msg("the error is %s", file_op_engine().ErrorText().c_str());
    Msg("-----------------------------------------------------------");
}

// The working folder of an execute or batch task, entered for the work and left afterwards.
// A folder that cannot be entered leaves the work where it was.
class WorkingFolder {
public:
    // An empty folder means no move, so the destructor has nothing to restore. Otherwise entered_
    // is set whether or not the move succeeds, and restoring is then merely a return to the same
    // place.
    explicit WorkingFolder(const std::string& folder) : entered_(!folder.empty()) {
        if (!entered_)
            return;
        // Read before the move, since afterwards the start folder could no longer be asked for.
        previous_ = platform::platform().current_folder();
        platform::platform().set_current_folder(folder);
    }
    ~WorkingFolder() {
        if (entered_)
            platform::platform().set_current_folder(previous_);
    }
    // A copy would restore the folder a second time, when its own life ends.
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    bool entered_;
    std::string previous_;
};

void log_exit_code(const std::string& task, int code) {
    if (code != 0)
        Msg("[%s]:Exit code %d", task.c_str(), code);
}

void run_command(const std::string& task, const std::string& command) {
    Msg("[%s]:Executing %s", task.c_str(), command.c_str());
    platform::Platform& system = platform::platform();
    int code = system.run_system(command);
    // Here -1 stands for a command that could not be started, and any other value is taken as its
    // exit code.
    if (code == -1) {
        Msg("[%s]:Cannot start %s: %s", task.c_str(), command.c_str(),
            system.error_text(system.last_error()).c_str());
    } else {
        log_exit_code(task, code);
    }
    Msg("[%s]:Done.", task.c_str());
}

}  // namespace

void CTaskCopyFiles::do_work() {
    for (const std::string& entry : files) {
        Msg("[%s]:Copying %s to %s ", name.c_str(), entry.c_str(), target_folder.c_str());
        bool copied = false;
        // Recorded in the engine so that the error block below prints this reason and not that of
        // an earlier file.
        if (target_folder.empty()) {
            // An empty folder would put the copy at the top of the file system.
            file_op_engine().RecordError(std::string("the target folder is empty"));
        } else {
            // Only the name and extension survive: in/a.txt and old/a.txt with target out both
            // become a.txt directly under out, so the later entry meets the earlier one's copy.
            platform::PathParts parts = platform::split_path(entry);
            std::string dst_file_name = concat_strings(
                target_folder, std::string(1, platform::kSeparator), parts.file_name, parts.ext);
            copied = copy_file_with_backup(entry, target_folder, dst_file_name);
        }
        // A failed entry is logged and the loop goes on to the next one.
        if (!copied)
            log_error_block(entry, target_folder);
    }
}

void CTaskCopyFolder::do_work() {
    Msg("[%s]:Copying folder %s to %s ", name.c_str(), source_folder.c_str(),
        target_folder.c_str());
    // An empty folder would mean the top of the file system.
    if (source_folder.empty()) {
        Msg("Warning :the source folder is empty");
        return;
    }
    if (target_folder.empty()) {
        Msg("Warning :the target folder is empty");
        return;
    }
    // Comes before the tree copy, so that a read-only flag on the target does not hinder writing
    // there.
    clear_read_only(target_folder);
    copy_folder_tree(source_folder, target_folder);
}

void CTaskExecute::do_work() {
    WorkingFolder folder(working_folder);
    // Empty parameters become a single space, so the program is never handed an empty argument
    // string.
    std::string arguments = params.empty() ? std::string(" ") : params;
    Msg("[%s]:Running %s %s", name.c_str(), app_name.c_str(), arguments.c_str());
    if (!app_name.empty()) {
        platform::Platform& system = platform::platform();
        int code = 0;
        // The result tells whether the program started; code holds its exit code only when it did.
        if (system.spawn_wait(app_name, arguments, code)) {
            log_exit_code(name, code);
        } else {
            Msg("[%s]:Cannot start %s: %s", name.c_str(), app_name.c_str(),
                system.error_text(system.last_error()).c_str());
        }
    }
    Msg("[%s]:Done.", name.c_str());
}

void CTaskBatchExecute::do_work() {
    WorkingFolder folder(working_folder);
    // With three files listed, "tool $" runs three times and "tool" once. With an empty list, a
    // command containing $ does not run at all.
    if (params.find('$') == std::string::npos) {
        run_command(name, params);
        return;
    }
    for (const std::string& entry : files)
        run_command(name, expand_batch_macros(entry, params));
}
