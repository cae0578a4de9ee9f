#pragma once

// The core's texts are narrow (UTF-8 on POSIX, the ANSI code page on Windows); Qt's are UTF-16.
// Every crossing between the two goes through these functions, so a path survives the editor
// whatever letters it holds.

#include <QString>
#include <string>

/// A narrow text of the core as a QString.
QString FromNarrow(const std::string& text);
/// A QString as the core's narrow text.
std::string ToNarrow(const QString& text);

/// The text lower-cased as the system's narrow code page does it (A to Z at least).
std::string LowerNarrow(const std::string& text);

/// True when narrow text is UTF-8, so a shortened text must not end inside a character.
bool NarrowTextIsUtf8();
