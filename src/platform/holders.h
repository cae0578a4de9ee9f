#pragma once

// Who holds a file: the processes that keep a destination in use, named for the operator who
// must know why an old program keeps running. Asked only after a copy found its destination in
// use; one lookup serves every in-use file of a task.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

/// How a process holds a file.
enum class HoldKind {
    unknown,  // the system does not say (Windows)
    running,  // it is the process's program file
    mapped,   // mapped into its memory (a loaded library)
    open,     // open through a handle or descriptor
};

/// What kind of program holds it, where the system tells (Windows); unknown on POSIX.
enum class ProgramKind { unknown, gui, console, service, explorer, critical };

struct Holder {
    std::string name;  // the program's name ("dravel-helper"); empty when it cannot be read
    std::uint32_t pid = 0;
    std::string user;  // empty when it cannot be read
    HoldKind how = HoldKind::unknown;
    ProgramKind kind = ProgramKind::unknown;
};

/// One look at the processes of the system, asked for the holders of files one after the other.
class HolderLookup {
public:
    virtual ~HolderLookup() = default;
    /// The processes that hold the file `path` names (links followed; matched by the file's
    /// identity, never by its name), in the order of their process ids. Empty when none is seen.
    virtual std::vector<Holder> holders_of(const std::string& path) = 0;
    /// True when processes of other users could not be looked at, so that one of them may hold
    /// a file without being named.
    virtual bool others_unreadable() const { return false; }
};

}  // namespace platform
