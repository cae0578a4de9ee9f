// Task-file benchmark: generates task files of 10,000, 100,000 and 1,000,000 tasks (a flat list
// under "main" and a tree three levels deep), and times, as medians of 5 interleaved runs, the
// open and the save of the tree and python3's configparser reading the same file. It also
// measures the peak resident size of `dravel-run --check` on each file.
//
// Usage: task_file_bench WORK_DIR DRAVEL_RUN [SIZES...]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "tasks/task_file.h"
#include "tasks/upd_task.h"

// Each requested size is run twice, first as a flat file and then as a tree. Within a case, the
// input is generated, checked once by the external runner for its memory peak, then passed through
// the timed rounds, which append to the vectors of one Case. Both shapes reuse the same two file
// names, so a case has to delete its files before the next one starts. The collected cases are
// kept until the end, where the growth and ratio targets are judged from their medians.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Kept odd so that the median is a measured value and not a choice between two middle ones.
constexpr int kRounds = 5;

// Writes one task section; the kinds take turns, copy files tasks carry three file entries.
void write_task(std::string& out, const std::string& section, std::size_t n, std::size_t children) {
    // The order must match the switch below, which picks the keys for the same n % 5. A sixth kind
    // needs the modulus changed in both places.
    static const char* const kKinds[] = {"copy_files", "execute", "notification", "copy_folder",
                                         "batch_execute"};
    const char* kind = kKinds[n % 5];
    out += "[" + section + "]\ntype = " + kind + "\ntask_name = \"task " + std::to_string(n) +
           "\"\nenabled = true\npriority = " + std::to_string(n % 7) + "\n";
    if (children > 0)
        out += "sub_task_count = " + std::to_string(children) + "\n";
    switch (n % 5) {
        case 0:
            // file_count has to agree with the number of fileN entries the loop writes.
            out += "target_folder = \"d:\\app\\bin\"\nfile_count = 3\n";
            for (int i = 0; i < 3; ++i) {
                out += "file" + std::to_string(i) + " = d:\\build\\out\\file" + std::to_string(n) +
                       "_" + std::to_string(i) + ".dll\n";
            }
            break;
        case 1:
            out +=
                "app_name = \"d:\\tools\\setup.exe\"\nparams = \"setup /quiet\"\n"
                "working_folder = \"\"\n";
            break;
        case 2:
            out += "text = \"Step " + std::to_string(n) + " is done. Go on?\"\n";
            break;
        case 3:
            out += "target_folder = \"d:\\app\\data\"\nsource_folder = \"d:\\build\\data\"\n";
            break;
        case 4:
            out +=
                "params = \"register $\"\nworking_folder = \"d:\\app\"\nfile_count = 2\n"
                "file0 = a.dll\nfile1 = b.dll\n";
            break;
    }
    out += "\n";
}

/// A file of `tasks` tasks; a tree has three levels of 10 children below each first-level task.
std::size_t generate(const std::string& path, std::size_t tasks, bool tree) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    std::string out;
    std::size_t written = 0;
    auto flush = [&] {
        file << out;
        out.clear();
    };
    if (!tree) {
        out +=
            "[main]\ntype = root\ntask_name = \"flat\"\nenabled = true\npriority = 0\n"
            "sub_task_count = " +
            std::to_string(tasks) + "\n\n";
        // The index is padded to at least four digits and simply grows beyond that: main.0007,
        // then main.10000.
        for (std::size_t i = 0; i < tasks; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "main.%04zu", i);
            write_task(out, name, written++, 0);
            // Text is handed to the stream in pieces of about 1 MiB, so the generator does not
            // hold a whole million-task file in memory.
            if (out.size() > (1 << 20))
                flush();
        }
    } else {
        // One first-level task brings 1 + 10 + 100 = 111 tasks. Asking for 10000 gives 90 branches
        // and 9990 tasks; asking for fewer than 111 still gives one full branch.
        std::size_t first = std::max<std::size_t>(1, tasks / 111);
        out +=
            "[main]\ntype = root\ntask_name = \"tree\"\nenabled = true\npriority = 0\n"
            "sub_task_count = " +
            std::to_string(first) + "\n\n";
        for (std::size_t a = 0; a < first; ++a) {
            char na[32];
            std::snprintf(na, sizeof na, "main.%04zu", a);
            // Numbering is depth first, parent before children: the first branch is 0, its first
            // child 1, that child's children 2 to 11, and the next child 12.
            write_task(out, na, written++, 10);
            for (int b = 0; b < 10; ++b) {
                char nb[48];
                std::snprintf(nb, sizeof nb, "%s.%04d", na, b);
                write_task(out, nb, written++, 10);
                for (int c = 0; c < 10; ++c) {
                    char nc[64];
                    std::snprintf(nc, sizeof nc, "%s.%04d", nb, c);
                    write_task(out, nc, written++, 0);
                }
            }
            if (out.size() > (1 << 20))
                flush();
        }
    }
    // Writes what is left below the 1 MiB threshold; a small file consists of nothing else. The
    // stream closes on return, so the file is complete before anyone reads it.
    flush();
    return written;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Runs a program with standard output to /dev/null; its wall time, and its peak resident size
/// in KiB through `peak_kib`. Negative time when it failed.
double run_program(const std::vector<std::string>& args, long* peak_kib, std::string* out) {
    std::string capture = fs::temp_directory_path() / ("bench-out-" + std::to_string(getpid()));
    // The argument vector needs writable strings, so the pointers refer to this copy, which must
    // not change until the spawn is done.
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out ? capture.c_str() : "/dev/null",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    auto start = Clock::now();
    // The program is looked up on PATH when its name has no slash, which is how plain "python3" is
    // found.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    // wait4 reports the usage of this one child, so earlier and larger children do not affect the
    // peak.
    wait4(pid, &status, 0, &usage);
    double elapsed = seconds_since(start);
    if (peak_kib)
        *peak_kib = usage.ru_maxrss;
    if (out) {
        std::ifstream in(capture);
        std::getline(in, *out);
        fs::remove(capture);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

// The time returned is the one Python takes around the read itself, so interpreter start-up and
// imports are left out. The wall time serves only to detect a failed run.
double configparser_read(const std::string& path) {
    std::string result;
    double wall = run_program({"python3", "-c",
                               "import configparser, sys, time\n"
                               "p = configparser.RawConfigParser()\n"
                               "t = time.perf_counter()\n"
                               "p.read(sys.argv[1])\n"
                               "print(time.perf_counter() - t)\n",
                               path},
                              nullptr, &result);
    return wall < 0 ? -1 : std::atof(result.c_str());
}

// Takes a copy, so the caller's samples stay in round order. The list must not be empty; with five
// values, index 2 is the third smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Case {
    // The size asked for, by which the final comparison finds the case; `tasks` holds the number
    // really generated.
    std::size_t size = 0;
    bool tree = false;
    std::size_t tasks = 0;
    std::vector<double> load, save, python;
    long peak_kib = 0;
};

// Adds one sample to each of the three vectors. A failed open or save ends the whole program,
// leaving the work files in place.
void measure_round(Case& c, const std::string& path, const std::string& saved) {
    auto start = Clock::now();
    std::string error;
    TaskPtr root = open_task_file(path, error);
    c.load.push_back(seconds_since(start));
    if (root == nullptr) {
        std::fprintf(stderr, "open failed: %s\n", error.c_str());
        std::exit(1);
    }
    start = Clock::now();
    if (!save_task_file(*root, saved, error)) {
        std::fprintf(stderr, "save failed: %s\n", error.c_str());
        std::exit(1);
    }
    c.save.push_back(seconds_since(start));
    // The tree is released after both clocks have been read, so its teardown counts in neither
    // figure.
    destroy_task(root);
    c.python.push_back(configparser_read(path));
}

// Asks for twice `bytes`: a million tasks at 600 bytes need 1.2 GB free. If the file system cannot
// be queried, the benchmark goes ahead.
bool enough_disk(const std::string& dir, std::size_t bytes) {
    struct statvfs st {};
    if (statvfs(dir.c_str(), &st) != 0)
        return true;
    return static_cast<double>(st.f_bavail) * st.f_frsize >= 2.0 * bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s WORK_DIR DRAVEL_RUN [SIZES...]\n", argv[0]);
        return 64;
    }
    std::string work = fs::path(argv[1]) / "task-file";
    std::string dravel_run = argv[2];
    std::vector<std::size_t> sizes{10000, 100000, 1000000};
    if (argc > 3) {
        sizes.clear();
        for (int i = 3; i < argc; ++i)
            sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    }
    fs::create_directories(work);
    set_log_callback(nullptr);  // the open's log lines are discarded
    std::vector<Case> cases;
    for (std::size_t size : sizes) {
        // About 300 bytes a task, twice over (the file and its saved copy).
        if (!enough_disk(work, size * 600)) {
            std::printf("skipped %zu tasks: less than twice the space needed is free\n", size);
            continue;
        }
        for (bool tree : {false, true}) {
            Case c;
            c.size = size;
            c.tree = tree;
            std::string path = work + "/tasks.ini", saved = work + "/saved.ini";
            c.tasks = generate(path, size, tree);
            run_program({dravel_run, "--check", path}, &c.peak_kib, nullptr);
            // Interleaved: each round times the open, the save and configparser once.
            for (int round = 0; round < kRounds; ++round)
                measure_round(c, path, saved);
            fs::remove(path);
            fs::remove(saved);
            cases.push_back(c);
            std::printf(
                "%9zu tasks %-4s  load %8.1f ms  save %8.1f ms  configparser %9.1f ms"
                "  load/configparser %.3f  peak RSS of --check %7.1f MiB\n",
                c.tasks, tree ? "tree" : "flat", median(c.load) * 1e3, median(c.save) * 1e3,
                median(c.python) * 1e3, median(c.load) / median(c.python), c.peak_kib / 1024.0);
            // Shows each row as soon as its case is done, even when the output is a pipe.
            std::fflush(stdout);
        }
    }
    // Removes the whole task-file subdirectory with anything in it; WORK_DIR itself stays.
    fs::remove_all(work);
    // The pointer refers into `cases`, which must not grow while it is in use.
    auto find = [&](std::size_t size, bool tree) -> const Case* {
        for (const Case& c : cases) {
            if (c.size == size && c.tree == tree)
                return &c;
        }
        return nullptr;
    };
    bool ok = true;
    for (bool tree : {false, true}) {
        const Case* small = find(100000, tree);
        const Case* big = find(1000000, tree);
        // The targets are judged only when both sizes were measured; a custom size list or a
        // skipped size leaves this shape out.
        if (!small || !big)
            continue;
        double growth = median(big->load) / median(small->load);
        double vs_python = median(big->load) / median(big->python);
        // Ten times the tasks would cost 10 times the load if growth were linear, so 12 leaves
        // some slack: 100 ms against 1150 ms gives 11.5 and passes. The peak is in KiB, so the
        // limit is 1 GiB.
        bool fine = growth <= 12 && vs_python <= 0.3 && big->peak_kib < 1024 * 1024;
        ok = ok && fine;
        std::printf(
            "%s: load 1M / load 100k = %.2f (target <= 12), load / configparser = %.3f "
            "(target <= 0.3), peak RSS %.0f MiB (target < 1024): %s\n",
            tree ? "tree" : "flat", growth, vs_python, big->peak_kib / 1024.0,
            fine ? "met" : "MISSED");
    }
    // A missed target is reported above; the other benchmarks of `make bench` still run.
    if (!ok)
        std::printf("task-file benchmark: a target was missed (see above)\n");
    return 0;
}
