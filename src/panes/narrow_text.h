#pragma once

// The few places where the panes treat narrow text differently per platform.

#include <string>

/// Whether panes lower-case the paths they show when they are bound to a task. Windows file
/// systems ignore letter case, so a lower-cased path still names the same file there; on POSIX
/// it would name another one, so there the panes keep paths as they are.
bool PanesLowerCasePaths();
/// Tests switch the rule to check both behaviours on one machine; gives the previous value.
bool SetPanesLowerCasePaths(bool lower);

/// The text lower-cased as the system's narrow code page does it (A to Z at least).
std::string LowerNarrow(const std::string& text);

/// True when narrow text is UTF-8, so a shortened text must not end inside a character.
bool NarrowTextIsUtf8();
