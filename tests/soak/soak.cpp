// The soak test: many runs of one task tree that copies many files over destinations of which
// some are read-only and some are running programs. After each run every destination must hold
// the new content and every replaced program must sit in the backup folder beside it. Figures
// are printed at the end. Not a CTest entry: `make soak` runs it.
//
//   dravel-soak --run DRAVEL_RUN --helper DRAVEL_HELPER --work DIR [--runs N] [--files N]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Drives one tree of files through repeated copy runs and judges the outcome by recomputation. The
// slots are laid out once with the contents of run 0; a run then rewrites the sources, starts the
// programs among the destinations, lets a child process carry out the task file, stops the
// programs and compares the folders with what content() yields for that run number. Runs are
// chained: the copy installed by one run is the program that the next must find in the backup. A
// failed comparison is counted and the soak goes on, giving exit status 1 at the end, whereas a
// setup error ends it at once with 2.
extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Options {
    std::string run_program;
    std::string helper;
    std::string work;
    int runs = 1000;
    int files = 1000;
    int folders = 10;
    int read_only_every = 7;  // every 7th destination is made read-only before each run
    int program_every = 50;   // every 50th is a running program
};

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "dravel-soak: %s\n", message.c_str());
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    // Words are taken in pairs of option and value, hence the step of two.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i], value = argv[i + 1];
        if (key == "--run") {
            options.run_program = value;
        } else if (key == "--helper") {
            options.helper = value;
        } else if (key == "--work") {
            options.work = value;
        } else if (key == "--runs") {
            options.runs = std::atoi(value.c_str());
        } else if (key == "--files") {
            options.files = std::atoi(value.c_str());
        } else {
            die("unknown option " + key);
        }
    }
    // atoi gives 0 for text that is no number, so "--runs abc" ends here too. At least one run and
    // one file are needed later: report() indexes the sorted run times.
    if (options.run_program.empty() || options.helper.empty() || options.work.empty() ||
        options.runs < 1 || options.files < 1) {
        die("usage: --run DRAVEL_RUN --helper DRAVEL_HELPER --work DIR [--runs N] [--files N]");
    }
    return options;
}

// A file that cannot be opened yields a marker instead of an error, so a vanished destination
// shows up as a mismatch in check() and the soak continues. An empty file yields an empty string.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string("<missing>");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_all(const std::string& path, const std::string& contents, mode_t mode) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    // Closed before the test, because buffered data may fail to reach the disk as late as here.
    out.close();
    if (!out)
        die("cannot write " + path);
    // The mode is set explicitly, since that of a newly created file depends on the umask and that
    // of an existing file would stay as it was.
    if (::chmod(path.c_str(), mode) != 0)
        die("cannot chmod " + path);
}

/// One file of the tree: where its source and destination are and what kind of destination.
struct Slot {
    std::string source;
    std::string folder;
    std::string name;
    bool read_only = false;
    bool program = false;
    std::string destination() const { return folder + "/" + name; }
};

class Soak {
public:
    explicit Soak(const Options& options) : options_(options) {}

    int run() {
        prepare();
        auto start = std::chrono::steady_clock::now();
        for (int run = 1; run <= options_.runs; ++run)
            one_run(run);
        // This total also covers writing the sources and checking the results; run_seconds_ holds
        // the time of the child alone.
        double total = seconds_since(start);
        report(total);
        return failures_ == 0 ? 0 : 1;
    }

private:
    static double seconds_since(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    void prepare() {
        // The whole work folder is deleted first, so --work must name a folder that holds nothing
        // worth keeping.
        fs::remove_all(options_.work);
        fs::create_directories(options_.work + "/src");
        program_image_ = read_all(options_.helper);
        if (program_image_ == "<missing>")
            die("cannot read " + options_.helper);
        for (int i = 0; i < options_.files; ++i) {
            Slot slot;
            char name[32];
            slot.program = i % options_.program_every == options_.program_every - 1;
            // A program is not made read-only as well: 49 is a multiple of 7 but also the first
            // program, and stays a program. With 1000 files this gives 20 programs and 140
            // read-only files.
            slot.read_only = !slot.program && i % options_.read_only_every == 0;
            // check_no_leftovers() recognises the destinations by these two prefixes, so a change
            // here must be made there too.
            std::snprintf(name, sizeof name, slot.program ? "prog%04d" : "file%04d.dat", i);
            slot.name = name;
            slot.source = options_.work + "/src/" + slot.name;
            // Files are dealt out in turn, 100 to a folder by default. The programs have numbers
            // ending in 9 (49, 99, 149), so with 10 folders they all land in d9.
            slot.folder = options_.work + "/dst/d" + std::to_string(i % options_.folders);
            fs::create_directories(slot.folder);
            // The contents of run 0 are what check_backup() expects to find set aside after run 1.
            write_all(slot.destination(), content(slot, 0), slot.program ? 0755 : 0644);
            slots_.push_back(slot);
        }
        write_task_file();
    }

    // A program's content is the helper itself with a trailer, so every version still runs.
    std::string content(const Slot& slot, int run) const {
        // Run number and name are both in the text, so a stale copy and a copy of the wrong file
        // each differ from what is expected.
        std::string text = "run " + std::to_string(run) + " " + slot.name + "\n";
        if (slot.program)
            return program_image_ + text;
        // Sizes from 0 to 6 kB that change from run to run.
        std::size_t size = (static_cast<std::size_t>(run) * 7919 + slot.source.size()) % 6000;
        // Whole lines are appended until the size is reached, so the result may overshoot by part
        // of a line and is never shorter than one. For run 1 and a source path of 25 characters
        // the size is (7919 + 25) % 6000 = 1944; "run 1 file0001.dat" with its newline has 19
        // bytes, so 103 lines make 1957.
        std::string body = text;
        while (body.size() < size)
            body += text;
        return body;
    }

    void write_task_file() {
        // A copy_files task has one target folder, so the slots are grouped into one task per
        // folder. The pointers stay good because slots_ is complete before this is called.
        std::map<std::string, std::vector<const Slot*>> by_folder;
        for (const Slot& slot : slots_)
            by_folder[slot.folder].push_back(&slot);
        std::string ini =
            "[main]\ntype = root\ntask_name = \"soak\"\nenabled = true\n"
            "priority = 0\nsub_task_count = " +
            std::to_string(by_folder.size()) + "\n";
        int index = 0;
        for (const auto& [folder, slots] : by_folder) {
            char section[32];
            std::snprintf(section, sizeof section, "main.%04d", index);
            ini += "\n[" + std::string(section) + "]\ntype = copy_files\ntask_name = \"copy " +
                   std::to_string(index) +
                   "\"\nenabled = true\npriority = " + std::to_string(index) +
                   "\ntarget_folder = \"" + folder +
                   "\"\nfile_count = " + std::to_string(slots.size()) + "\n";
            // The keys run from file0 to one less than file_count, in step with the count written
            // above.
            for (std::size_t i = 0; i < slots.size(); ++i) {
                ini += "file" + std::to_string(i) + " = " + slots[i]->source + "\n";
            }
            ++index;
        }
        task_file_ = options_.work + "/soak.ini";
        write_all(task_file_, ini, 0644);
    }

    // Starts a program with both output streams going to one file and returns its pid, which the
    // caller has to wait for. A failed start ends the soak.
    pid_t spawn(const std::string& program, const std::vector<std::string>& env_extra,
                const std::string& output, const std::vector<std::string>& args) {
        // The extra variables first: the first of two of one name is the one that counts.
        std::vector<std::string> env_strings = env_extra;
        for (char** e = environ; *e; ++e)
            env_strings.push_back(*e);
        // These pointers lead into env_strings, which must not grow or change from here until the
        // spawn.
        std::vector<char*> envp;
        for (std::string& e : env_strings)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> arg_strings = args;
        std::vector<char*> argv;
        for (std::string& a : arg_strings)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // Comes after the opening of descriptor 1, so that standard error shares that open file
        // and its offset and the two streams do not overwrite each other.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = 0;
        int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns the error number itself, so rc and not errno is what strerror gets.
        if (rc != 0)
            die("cannot start " + program + ": " + std::strerror(rc));
        return pid;
    }

    // Puts the destinations into the state under test: Linux refuses to open a running program's
    // file for writing, so a plain overwrite would fail. The 600 seconds replace the helper's
    // default of 60 and must outlast one run of the task tree.
    void start_programs() {
        for (const Slot& slot : slots_) {
            if (!slot.program)
                continue;
            // posix_spawn returns once the program runs, so its file is busy from here on.
            running_.push_back(spawn(slot.destination(),
                                     {"DRAVEL_HELPER_MODE=stay", "DRAVEL_HELPER_SECONDS=600"},
                                     "/dev/null", {slot.name}));
        }
    }

    // All are killed before the first wait, so they end side by side. The waits reap them, and
    // clearing the list keeps a later run from signalling pids that may by then belong to other
    // processes.
    void stop_programs() {
        for (pid_t pid : running_)
            ::kill(pid, SIGKILL);
        for (pid_t pid : running_)
            ::waitpid(pid, nullptr, 0);
        running_.clear();
    }

    void one_run(int run) {
        for (const Slot& slot : slots_) {
            write_all(slot.source, content(slot, run), slot.program ? 0755 : 0644);
            // Set again before every run, so it does not matter which mode the previous copy left.
            // This must follow the preparation in prepare(), which opens the destinations for
            // writing.
            if (slot.read_only)
                ::chmod(slot.destination().c_str(), 0444);
        }
        start_programs();
        std::string log = options_.work + "/run.log";
        // The clock starts after the sources are written and the programs are up, so their cost is
        // not in the figure.
        auto start = std::chrono::steady_clock::now();
        // Each run's manifest and the files it keeps go into a runs folder of the soak's own,
        // emptied after the run.
        std::string state = options_.work + "/state";
        pid_t pid = spawn(options_.run_program, {"XDG_STATE_HOME=" + state}, log,
                          {"dravel-run", task_file_});
        int status = 0;
        ::waitpid(pid, &status, 0);
        run_seconds_.push_back(seconds_since(start));
        fs::remove_all(state);
        stop_programs();
        // Death by a signal is mapped as shells do it: signal 11 gives 139, which keeps it apart
        // from a normal exit with 11.
        int exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ++exit_codes_[exit_code];
        int before = failures_;
        if (exit_code != 0)
            fault(run, "dravel-run exited with " + std::to_string(exit_code));
        check(run);
        // The next run truncates run.log, so the log of a run with new failures is copied under
        // its own name.
        if (failures_ != before) {
            std::string saved = options_.work + "/run" + std::to_string(run) + ".log";
            fs::copy_file(log, saved, fs::copy_options::overwrite_existing);
        }
        if (run % 50 == 0 || run == options_.runs) {
            std::printf("run %d/%d: %.3f s, %d failures so far\n", run, options_.runs,
                        run_seconds_.back(), failures_);
            std::fflush(stdout);
        }
    }

    // Compares whole contents, and counts a read-only destination as replaced just when it holds
    // the new ones.
    void check(int run) {
        for (const Slot& slot : slots_) {
            ++checked_;
            if (read_all(slot.destination()) != content(slot, run)) {
                fault(run, slot.destination() + " does not hold the new content");
            } else if (slot.read_only) {
                ++read_only_replaced_;
            }
            if (slot.program)
                check_backup(run, slot);
        }
        // Has to come after the loop, since it deletes the backup folders that check_backup()
        // reads.
        check_no_leftovers(run);
    }

    // A destination folder holds its files and the backup folder, and nothing else: no
    // temporary file of a copy is left behind. The backups are removed for the next run.
    void check_no_leftovers(int run) {
        std::map<std::string, int> expected;
        for (const Slot& slot : slots_)
            ++expected[slot.folder];
        for (const auto& [folder, count] : expected) {
            int files = 0;
            for (const auto& entry : fs::directory_iterator(folder)) {
                std::string name = entry.path().filename().string();
                if (name == "backup")
                    continue;
                // A leftover whose name starts with "file" or "prog" passes this test but is still
                // caught by the count below, as 101 files where 100 belong.
                if (name.rfind("file", 0) != 0 && name.rfind("prog", 0) != 0) {
                    fault(run, "left behind: " + entry.path().string());
                }
                ++files;
            }
            if (files != count)
                fault(run, folder + " holds " + std::to_string(files) + " files");
            // Frees the name NAME_old0, which the next run's check looks for again.
            fs::remove_all(folder + "/backup");
        }
    }

    // The program that ran during the run is the previous run's copy: it must have been moved
    // to backup/NAME_old0, whole.
    void check_backup(int run, const Slot& slot) {
        std::string backup = slot.folder + "/backup/" + slot.name + "_old0";
        if (read_all(backup) == content(slot, run - 1)) {
            ++programs_replaced_;
        } else {
            fault(run, backup + " does not hold the replaced program");
        }
    }

    void fault(int run, const std::string& what) {
        // Printing stops after 20 faults so that a broken build does not flood the output;
        // counting goes on.
        if (failures_ < 20)
            std::printf("run %d: FAILED: %s\n", run, what.c_str());
        ++failures_;
    }

    void report(double total) {
        std::vector<double> sorted = run_seconds_;
        std::sort(sorted.begin(), sorted.end());
        // Picks the value at a rank, rounded down and without interpolation: for 1000 runs the
        // median is index 499 (499.5) and p95 is index 949 (949.05).
        auto at = [&](double q) {
            return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
        };
        std::printf("\nsoak figures\n");
        std::printf("  runs                      %zu\n", run_seconds_.size());
        std::printf("  files per run             %zu (%d folders)\n", slots_.size(),
                    options_.folders);
        std::printf("  destinations checked      %ld\n", checked_);
        std::printf("  read-only replaced        %ld\n", read_only_replaced_);
        std::printf("  running programs replaced %ld (each found in backup/)\n",
                    programs_replaced_);
        std::printf("  failures                  %d\n", failures_);
        for (const auto& [code, count] : exit_codes_) {
            std::printf("  dravel-run exit %-3d       %d runs\n", code, count);
        }
        std::printf("  run time                  median %.3f s, p95 %.3f s, max %.3f s\n", at(0.5),
                    at(0.95), sorted.back());
        std::printf("  total                     %.1f s\n", total);
    }

    Options options_;
    std::string program_image_;
    std::string task_file_;
    std::vector<Slot> slots_;
    // Filled by start_programs() and emptied by stop_programs() within one run.
    std::vector<pid_t> running_;
    std::vector<double> run_seconds_;
    std::map<int, int> exit_codes_;
    long checked_ = 0;
    long read_only_replaced_ = 0;
    long programs_replaced_ = 0;
    int failures_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    return Soak(options).run();
}
