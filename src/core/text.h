#pragma once

// Small text rules shared by the layers: ASCII letter case, and what one line of a file can hold.

#include <string>

/// The text with A to Z made a to z; every other byte stays as it is.
std::string lower_ascii(std::string text);

/// True when the text holds a CR, an LF or a NUL byte: a line of a file cannot hold it.
bool holds_line_break(const std::string& text);

/// True when the text begins or ends with a blank or a tab, which a line of a file would lose.
bool has_blank_edge(const std::string& text);
