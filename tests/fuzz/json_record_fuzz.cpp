// Any line as a record of a manifest: it parses or is refused with a reason, never more; and
// any text written as a JSON string by the program reads back as the same text (bytes that are
// no UTF-8 as U+FFFD).
#include <cstddef>
#include <cstdint>
#include <string>

#include "exec/json_read.h"
#include "exec/json_report.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    exec::JsonRecord record;
    std::string error;
    if (!record.parse(text, error) && error.empty())
        fuzz_support::finding("a line refused without a reason");

    std::string written = exec::json_string(text);
    exec::JsonRecord back;
    if (!back.parse("{\"t\":" + written + "}", error))
        fuzz_support::finding("a written text does not read back: " + error);
    // What reads back is the text with every byte that is no UTF-8 replaced: written again, it
    // gives the same line.
    if (exec::json_string(back.text("t")) != written)
        fuzz_support::finding("a written text reads back as another");
    return 0;
}
