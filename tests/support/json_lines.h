#pragma once

// A small reader of the JSON Lines that dravel-run writes, for the tests: each line must be one
// JSON object; its values are kept as texts (strings unquoted and unescaped, numbers and booleans
// as written, arrays of strings joined by "\n"; an object in an array as "key=value" words in
// the order of its keys, "how=running name=tool pid=42 user=root").

#include <map>
#include <string>
#include <vector>

namespace testing_support {

using JsonObject = std::map<std::string, std::string>;

/// Parses one line; false with the reason in `error` when it is no JSON object of that shape.
bool parse_json_object(const std::string& line, JsonObject& out, std::string& error);

/// Every line of a text as an object; a line that does not parse fails the calling test.
std::vector<JsonObject> parse_json_lines(const std::string& text);

}  // namespace testing_support
