/*
 * Turns what is known of the processes holding a destination into text for people and for
 * machines, and reads the setting that says what to do about such a file. The switch helpers give
 * an empty string for an unknown value, and the callers that build text or JSON take that as a
 * sign to leave the part out. One holder's text is the building block of the log lines, the joined
 * list and the operator's question, so a change to its wording shows in all three. The JSON form
 * uses short names of its own instead.
 */
#include "exec/in_use.h"

#include <utility>

#include "exec/json_write.h"

namespace exec {

namespace {

// The phrase stands after a comma in holder_text(), which drops it when it is empty. The switch
// has no default label, so compilers that check enum switches can point out a kind added later.
const char* how_text(platform::HoldKind how) {
    switch (how) {
        case platform::HoldKind::running:
            return "running it";
        case platform::HoldKind::mapped:
            return "mapping it";
        case platform::HoldKind::open:
            return "holding it open";
        case platform::HoldKind::unknown:
            break;
    }
    return "";
}

const char* kind_text(platform::ProgramKind kind) {
    switch (kind) {
        case platform::ProgramKind::gui:
            return "a GUI program";
        case platform::ProgramKind::console:
            return "a console program";
        case platform::ProgramKind::service:
            return "a service";
        case platform::ProgramKind::explorer:
            return "the Windows Explorer";
        case platform::ProgramKind::critical:
            return "a critical system process";
        case platform::ProgramKind::unknown:
            break;
    }
    return "";
}

}  // namespace

const char* hold_name(platform::HoldKind how) {
    switch (how) {
        case platform::HoldKind::running:
            return "running";
        case platform::HoldKind::mapped:
            return "mapped";
        case platform::HoldKind::open:
            return "open";
        case platform::HoldKind::unknown:
            break;
    }
    return "";
}

const char* program_kind_name(platform::ProgramKind kind) {
    switch (kind) {
        case platform::ProgramKind::gui:
            return "gui";
        case platform::ProgramKind::console:
            return "console";
        case platform::ProgramKind::service:
            return "service";
        case platform::ProgramKind::explorer:
            return "explorer";
        case platform::ProgramKind::critical:
            return "critical";
        case platform::ProgramKind::unknown:
            break;
    }
    return "";
}

// Only the pid is sure to appear. With nothing else known the result is "a process (pid 7)"; a
// name, a user and the two phrases are added as they are known.
std::string holder_text(const platform::Holder& holder) {
    std::string text = holder.name.empty() ? std::string("a process") : holder.name;
    text += " (pid " + std::to_string(holder.pid);
    if (!holder.user.empty())
        text += ", user " + holder.user;
    for (const char* part : {how_text(holder.how), kind_text(holder.kind)}) {
        if (*part != '\0')
            text += std::string(", ") + part;
    }
    return text + ")";
}

std::vector<std::string> holder_lines(const HolderReport& report) {
    std::vector<std::string> lines;
    for (const platform::Holder& holder : report.holders)
        lines.push_back("in use by " + holder_text(holder));
    // Without holders this line is the first, so the result is never empty and in_use_question()
    // has something to list after its colon.
    if (report.holders.empty())
        lines.push_back("in use, holder unknown");
    if (report.others_unreadable)
        lines.push_back("processes of other users could not be read: one of them may hold it");
    return lines;
}

std::string holders_list(const HolderReport& report) {
    if (report.holders.empty())
        return "holder unknown";
    std::string text;
    for (const platform::Holder& holder : report.holders)
        text += (text.empty() ? "" : "; ") + holder_text(holder);
    return text;
}

std::string holders_json(const HolderReport& report) {
    std::string out = "[";
    for (const platform::Holder& holder : report.holders) {
        JsonFields o;
        o.text("name", holder.name);
        o.number("pid", holder.pid);
        if (!holder.user.empty())
            o.text("user", holder.user);
        if (*hold_name(holder.how) != '\0')
            o.text("how", hold_name(holder.how));
        if (*program_kind_name(holder.kind) != '\0')
            o.text("kind", program_kind_name(holder.kind));
        // The text starts as "[", so a size above 1 means an object is already there and a comma
        // must come before the next. An empty report gives "[]".
        if (out.size() > 1)
            out += ',';
        out += o.done();
    }
    return out + "]";
}

const char* in_use_answer_name(InUseAnswer answer) {
    switch (answer) {
        case InUseAnswer::retry:
            return "Retry";
        case InUseAnswer::backup:
            return "Continue";
        case InUseAnswer::stop:
            return "Stop";
    }
    return "";
}

// Splits at the first colon and looks the part before it up in the table. "wait:90" sets the mode
// to wait and the seconds to 90; plain "wait" leaves wait_seconds as the caller had it; "backup:5"
// is refused, as only wait takes a number.
bool parse_in_use_mode(const std::string& text, InUsePolicy& policy, std::string& error) {
    static const std::pair<const char*, InUseMode> kModes[] = {
        {"backup", InUseMode::backup},
        {"wait", InUseMode::wait},
        {"ask", InUseMode::ask},
        {"fail", InUseMode::fail},
    };
    // Without a colon find() gives npos, and substr() then takes the whole text.
    std::string name = text.substr(0, text.find(':'));
    for (const auto& [mode_name, mode] : kModes) {
        if (name != mode_name)
            continue;
        policy.mode = mode;
        if (name.size() == text.size())
            return true;
        std::string seconds = text.substr(name.size() + 1);
        // At most five digits are let through, so the largest value std::stol sees is 99999, which
        // fits a long and cannot make it throw.
        bool digits = mode == InUseMode::wait && !seconds.empty() && seconds.size() <= 5 &&
                      seconds.find_first_not_of("0123456789") == std::string::npos;
        // Anything that is no plain number becomes 0, which the range check below refuses along
        // with a real 0. So "wait:", "wait:-5" and "wait:0" end in the same message.
        long value = digits ? std::stol(seconds) : 0;
        if (value < 1 || value > 86400) {
            error = mode == InUseMode::wait
                        ? "wait:SECONDS needs a whole number of seconds from 1 to 86400: " + text
                        : "only wait takes a number of seconds: " + text;
            return false;
        }
        policy.wait_seconds = static_cast<int>(value);
        return true;
    }
    error = "a file in use is handled by backup, wait, wait:SECONDS, ask or fail, not " + text;
    return false;
}

std::string in_use_question(const std::string& destination, const HolderReport& holders) {
    std::string text = destination + " is in use:";
    for (const std::string& line : holder_lines(holders))
        text += "\n" + line;
    return text +
           "\n\nRetry after closing them, Continue to move it to backup and copy the new file, "
           "or Stop the run?";
}

}  // namespace exec
