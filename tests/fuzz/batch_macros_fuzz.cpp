// Any file entry and any template: the command is the template with each of the four macro
// names, matched from left to right, replaced by its part of the entry, and every other byte,
// "$" included, copied as it stands.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "exec/batch_macros.h"
#include "fuzz_files.h"
#include "platform/path.h"

namespace {

struct Macro {
    const char* name;
    std::string value;
};

std::string expected_command(const std::string& file, const std::string& params) {
    platform::PathParts parts = platform::split_path(file);
    const Macro macros[] = {{"$dir$", parts.dir},
                            {"$file$", parts.file_name},
                            {"$ext$", parts.ext},
                            {"$full_file_name$", file}};
    std::string command;
    std::size_t at = 0;
    while (at < params.size()) {
        const Macro* found = nullptr;
        for (const Macro& macro : macros) {
            if (params.compare(at, std::char_traits<char>::length(macro.name), macro.name) == 0) {
                found = &macro;
                break;
            }
        }
        if (found) {
            command += found->value;
            at += std::char_traits<char>::length(found->name);
        } else {
            command += params[at++];
        }
    }
    return command;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::string file = input.ConsumeRandomLengthString(4096);
    std::string params = input.ConsumeRemainingBytesAsString();
    std::string command = expand_batch_macros(file, params);
    if (command != expected_command(file, params)) {
        fuzz_support::finding("[" + params + "] for [" + file + "] gave [" + command + "]");
    }
    return 0;
}
