/*
 * Expands the macros in one left-to-right pass over the parameters, so text that came from a file
 * name is never expanded again.
 */
#include "exec/batch_macros.h"

#include "platform/path.h"

namespace {

struct Macro {
    const char* name;
    std::string value;
};

}  // namespace

std::string expand_batch_macros(const std::string& file, const std::string& params) {
    platform::PathParts parts = platform::split_path(file);
    const Macro macros[] = {
        {"$dir$", parts.dir},
        {"$file$", parts.file_name},
        {"$ext$", parts.ext},
        {"$full_file_name$", file},
    };
    std::string res;
    std::size_t pos = 0;
    while (pos < params.size()) {
        const Macro* found = nullptr;
        if (params[pos] == '$') {
            for (const Macro& macro : macros) {
                // compare() clips at the end of the parameters, so a cut-off "$di" there simply
                // fails to match.
                if (params.compare(pos, std::char_traits<char>::length(macro.name), macro.name) ==
                    0) {
                    found = &macro;
                    break;
                }
            }
        }
        if (found) {
            res += found->value;
            pos += std::char_traits<char>::length(found->name);
        } else {
            // An unmatched "$" moves on by one character only: "$$ext$" for "a.txt" gives "$.txt".
            res += params[pos++];
        }
    }
    return res;
}
