#pragma once

#include <string>

/// The command of a batch execute task for one file: "$dir$", "$file$", "$ext$" and
/// "$full_file_name$" in `params` give the file's folder (without a drive), its name without
/// the extension, the extension with its dot, and the entry as written. Any other "$" is copied
/// unchanged.
std::string expand_batch_macros(const std::string& file, const std::string& params);
