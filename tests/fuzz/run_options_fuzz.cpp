// Any argument list for dravel-run (the input's bytes, cut at each NUL). A usage error says
// what is wrong; accepted options, written out again in their plain form, parse to the same;
// only a command on the runs folder (--list-runs, --undo, --prune-runs) goes without a file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"
#include "fuzz_files.h"

namespace {

std::vector<std::string> arguments(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.emplace_back();
        } else {
            args.back() += static_cast<char>(data[i]);
        }
    }
    return args;
}

std::vector<std::string> plain_form(const RunOptions& options) {
    std::vector<std::string> args;
    if (options.check)
        args.push_back("--check");
    if (!options.save_as.empty())
        args.push_back("--save-as=" + options.save_as);
    if (!options.workdir.empty())
        args.push_back("--workdir=" + options.workdir);
    if (options.answer == Answer::yes)
        args.push_back("--yes");
    if (options.answer == Answer::no)
        args.push_back("--no");
    if (options.dry_run)
        args.push_back("--dry-run");
    if (options.list_runs)
        args.push_back("--list-runs");
    if (!options.manifest.empty())
        args.push_back("--manifest=" + options.manifest);
    if (!options.undo.empty())
        args.push_back("--undo=" + options.undo);
    if (options.keep_backups >= 0)
        args.push_back("--keep-backups=" + std::to_string(options.keep_backups));
    if (options.prune_runs >= 0)
        args.push_back("--prune-runs=" + std::to_string(options.prune_runs));
    if (!options.file.empty()) {
        args.push_back("--");
        args.push_back(options.file);
    }
    return args;
}

bool same(const RunOptions& a, const RunOptions& b) {
    return a.help == b.help && a.version == b.version && a.check == b.check &&
           a.save_as == b.save_as && a.workdir == b.workdir && a.answer == b.answer &&
           a.dry_run == b.dry_run && a.list_runs == b.list_runs && a.manifest == b.manifest &&
           a.undo == b.undo && a.keep_backups == b.keep_backups && a.prune_runs == b.prune_runs &&
           a.file == b.file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RunOptions options;
    std::string error;
    if (!parse_options(arguments(data, size), options, error)) {
        if (error.empty())
            fuzz_support::finding("a usage error without a reason");
        return 0;
    }
    if (options.help || options.version)
        return 0;
    // Only what works on the runs folder goes without a task file.
    bool runs_folder = options.list_runs || !options.undo.empty() || options.prune_runs >= 0;
    if (options.file.empty() && !runs_folder)
        fuzz_support::finding("accepted without a task file");
    RunOptions again;
    if (!parse_options(plain_form(options), again, error)) {
        fuzz_support::finding("the plain form of accepted options is refused: " + error);
    }
    if (!same(options, again))
        fuzz_support::finding("the plain form parses to other options");
    return 0;
}
