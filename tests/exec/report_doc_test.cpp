// docs/report.md is the schema of the run report: it has a row for every event type, and that
// row names every field the report writes for the type. An event of each type, with every value
// set, is written as the report writes it and checked against the row.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "exec/events.h"
#include "exec/in_use.h"
#include "exec/json_report.h"
#include "support/json_lines.h"

namespace {

using exec::Event;
using exec::EventType;

// The fields of every object, above the table of events.
const std::set<std::string> kCommon = {"v", "seq", "time", "event", "task", "section"};

/// The rows of the table of events: each type named in a row's first cell, and the row's
/// second cell (its fields).
std::map<std::string, std::string> documented_events() {
    std::ifstream in(std::string(DRAVEL_MANUAL_DIR) + "/../../docs/report.md", std::ios::binary);
    EXPECT_TRUE(in) << "docs/report.md";
    std::map<std::string, std::string> rows;
    std::string line;
    bool in_events = false;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0)
            in_events = line == "## Events";
        if (!in_events || line.rfind("| `", 0) != 0)
            continue;
        // The first two cells: the types, then their fields (empty for some).
        const std::size_t first_end = line.find('|', 1);
        const std::size_t second_end = line.find('|', first_end + 1);
        if (second_end == std::string::npos)
            continue;
        const std::string names = line.substr(1, first_end - 1);
        const std::string fields = line.substr(first_end + 1, second_end - first_end - 1);
        for (std::size_t at = names.find('`'); at != std::string::npos;) {
            const std::size_t end = names.find('`', at + 1);
            rows[names.substr(at + 1, end - at - 1)] = fields;
            at = names.find('`', end + 1);
        }
    }
    return rows;
}

class Lines : public exec::LineSink {
public:
    void line(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

/// The report's objects of one event of the type with every value set, in a run and in a dry
/// run, as a program and as a command.
std::vector<testing_support::JsonObject> objects_of(EventType type) {
    std::vector<testing_support::JsonObject> objects;
    for (bool dry_run : {false, true}) {
        for (bool shell : {false, true}) {
            Lines out;
            exec::ReportHeader header{"update.ini", "ops", "host", "1.0", dry_run, "run.jsonl"};
            exec::JsonReport report(out, header);
            Event event;
            event.type = type;
            event.label = std::make_shared<exec::TaskLabel>(exec::TaskLabel{"TASK", "main"});
            event.source = event.destination = event.folder = event.backup = event.kept = "x";
            event.hash = event.staged = event.staged_target = event.program = event.link = "x";
            event.command = event.working_folder = event.text = event.error = "x";
            event.arguments = {"x"};
            event.bytes = 1;
            event.code = 1;
            event.created = event.in_use = event.answer = event.by_content = true;
            event.attributes = std::make_shared<exec::AttributeChange>();
            event.shell = shell;
            event.result = exec::CopyResult::in_use;
            auto holders = std::make_shared<exec::HolderReport>();
            holders->others_unreadable = true;
            event.holders = holders;
            event.summary = std::make_shared<exec::RunSummary>();
            report.on_event(event);
            for (const std::string& line : out.lines) {
                testing_support::JsonObject object;
                std::string error;
                EXPECT_TRUE(testing_support::parse_json_object(line, object, error))
                    << error << ": " << line;
                objects.push_back(object);
            }
        }
    }
    return objects;
}

TEST(EventTypes, EachHasANameOfItsOwnAndTheCountFollowsTheList) {
    std::set<std::string> names;
    for (std::size_t type = 0; type < exec::kEventTypeCount; ++type) {
        const std::string name = exec::event_name(static_cast<EventType>(type));
        EXPECT_NE(name, "unknown") << type;
        EXPECT_TRUE(names.insert(name).second) << name;
    }
    // A type after the counted ones would have a name (the compiler asks for it).
    EXPECT_STREQ(exec::event_name(static_cast<EventType>(exec::kEventTypeCount)), "unknown");
}

TEST(ReportSchema, NamesEveryEventTypeAndEachFieldItWrites) {
    const std::map<std::string, std::string> rows = documented_events();
    ASSERT_FALSE(rows.empty()) << "docs/report.md has no table of events";
    for (std::size_t type = 0; type < exec::kEventTypeCount; ++type) {
        const std::string name = exec::event_name(static_cast<EventType>(type));
        const auto row = rows.find(name);
        if (row == rows.end()) {
            ADD_FAILURE() << "docs/report.md has no row of the event " << name;
            continue;
        }
        for (const testing_support::JsonObject& object : objects_of(static_cast<EventType>(type))) {
            EXPECT_EQ(object.at("event"), name);
            for (const auto& field : object) {
                if (kCommon.count(field.first) == 0) {
                    EXPECT_NE(row->second.find("`" + field.first + "`"), std::string::npos)
                        << "docs/report.md does not name the field " << field.first
                        << " of the event " << name;
                }
            }
        }
    }
}

}  // namespace
