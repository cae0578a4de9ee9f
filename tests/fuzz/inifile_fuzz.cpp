// Any bytes as an INI file. The reader refuses exactly what a plain line-by-line reading
// refuses, finds the same sections and lines, and hands out values as C strings (in an order
// the input chooses) without changing what it reads before or after.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/inifile.h"
#include "fuzz_files.h"
#include "support/ini_reference.h"

using fuzz_support::finding;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz_support::work_file("input.ini");
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzz_support::put_file(path, text.data(), text.size());
    std::vector<testing_support::ReferenceSection> expected;
    const bool valid = testing_support::reference_read(text, expected);
    CInifile ini = CInifile::open_for_reading(path);
    if (ini.failed() == valid)
        finding(valid ? "a valid file was refused: " + ini.error() : "a broken file was read");
    if (!valid || ini.failed())
        return 0;
    // Every other section, from one the input's first byte picks, wrapping around.
    std::vector<std::size_t> order;
    const std::size_t start = size > 0 ? data[0] : 0;
    for (std::size_t i = 0; i < expected.size(); i += 2)
        order.push_back((start + i) % expected.size());
    std::string diff = testing_support::reader_difference(ini, expected, order);
    if (!diff.empty())
        finding(diff);
    return 0;
}
