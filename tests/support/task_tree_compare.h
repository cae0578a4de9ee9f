/*
 * Walks two task trees in step and returns text about the first mismatch, or an empty string when
 * there is none. tree_difference compares a pair's kind first, then its name, flag, priority and
 * kind-specific fields, and only then goes down into the sub-tasks, position by position. The
 * helpers share one convention: an empty string means equal, so the first non-empty result travels
 * up unchanged.
 */
#pragma once

// Compares two task trees field by field: the fuzz targets and the tests use it to show that a
// tree survives a save and an open unchanged. Header-only, so that a fuzz target needs no
// GoogleTest.

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "tasks/upd_task.h"

namespace testing_support {

namespace tree_compare_detail {

inline std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

inline std::string field(const std::string& where, const char* name, const std::string& a,
                         const std::string& b) {
    if (a == b)
        return std::string();
    return where + ": " + name + " " + quoted(a) + " != " + quoted(b);
}

inline std::string list(const std::string& where, const char* name,
                        const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Equal sizes are a precondition of the loop below, which indexes both lists with the bound of
    // `a`.
    if (a.size() != b.size()) {
        return where + ": " + name + " has " + std::to_string(a.size()) +
               " != " + std::to_string(b.size()) + " entries";
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // With {"x", "y"} against {"x", "z"} the result reads: main.0000: files "y" != "z" at 1.
        std::string diff = field(where, name, a[i], b[i]);
        if (!diff.empty())
            return diff + " at " + std::to_string(i);
    }
    return std::string();
}

// The caller has built every text in the list before this runs; the order in the list decides
// which difference is reported.
inline std::string first_of(std::initializer_list<std::string> diffs) {
    for (const std::string& diff : diffs) {
        if (!diff.empty())
            return diff;
    }
    return std::string();
}

// Needs `a` and `b` to be of the same kind: the casts of `b` are to references and throw
// std::bad_cast on another type. A task of none of the types below has no further fields to
// compare and gives an empty string.
inline std::string kind_fields(const std::string& where, const CTask& a, const CTask& b) {
    if (auto* x = dynamic_cast<const CTaskCopyFiles*>(&a)) {
        auto& y = dynamic_cast<const CTaskCopyFiles&>(b);
        return first_of({field(where, "target_folder", x->target_folder, y.target_folder),
                         list(where, "files", x->files, y.files)});
    }
    if (auto* x = dynamic_cast<const CTaskCopyFolder*>(&a)) {
        auto& y = dynamic_cast<const CTaskCopyFolder&>(b);
        return first_of({field(where, "source_folder", x->source_folder, y.source_folder),
                         field(where, "target_folder", x->target_folder, y.target_folder)});
    }
    if (auto* x = dynamic_cast<const CTaskExecute*>(&a)) {
        auto& y = dynamic_cast<const CTaskExecute&>(b);
        return first_of({field(where, "app_name", x->app_name, y.app_name),
                         field(where, "params", x->params, y.params),
                         field(where, "working_folder", x->working_folder, y.working_folder)});
    }
    if (auto* x = dynamic_cast<const CTaskBatchExecute*>(&a)) {
        auto& y = dynamic_cast<const CTaskBatchExecute&>(b);
        return first_of({list(where, "files", x->files, y.files),
                         field(where, "params", x->params, y.params),
                         field(where, "working_folder", x->working_folder, y.working_folder)});
    }
    if (auto* x = dynamic_cast<const CTaskNotification*>(&a)) {
        auto& y = dynamic_cast<const CTaskNotification&>(b);
        return field(where, "text", x->text, y.text);
    }
    return std::string();
}

}  // namespace tree_compare_detail

/// The first difference between two trees, as "main.0001: name "a" != "b""; empty when they
/// are equal in kind, name, flag, priority, the kind's own fields and every sub-task.
inline std::string tree_difference(const CTask& a, const CTask& b,
                                   const std::string& where = "main") {
    using namespace tree_compare_detail;
    // Must come before kind_fields, which casts `b` to the type it found in `a`.
    if (a.get_kind() != b.get_kind()) {
        return where + ": kind " + kind_name(a.get_kind()) + " != " + kind_name(b.get_kind());
    }
    std::string diff =
        first_of({field(where, "name", a.get_name(), b.get_name()),
                  field(where, "enabled", a.is_enabled() ? "true" : "false",
                        b.is_enabled() ? "true" : "false"),
                  field(where, "priority", std::to_string(a.priority), std::to_string(b.priority)),
                  kind_fields(where, a, b)});
    if (!diff.empty())
        return diff;
    // Checked before the loop, so that each index into `a` is valid in `b` too.
    if (a.sub_tasks().size() != b.sub_tasks().size()) {
        return where + ": " + std::to_string(a.sub_tasks().size()) +
               " != " + std::to_string(b.sub_tasks().size()) + " sub-tasks";
    }
    for (std::uint32_t i = 0; i < a.sub_task_count(); ++i) {
        // The recursion passes on the section name of the sub-task, so a difference deep in the
        // tree names its whole path. Sub-tasks are matched by position, so the same tasks in
        // another order count as a difference.
        diff = tree_difference(*a.sub_tasks()[i], *b.sub_tasks()[i], sub_section_name(where, i));
        if (!diff.empty())
            return diff;
    }
    return std::string();
}

}  // namespace testing_support
