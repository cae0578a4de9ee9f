#pragma once

// Where the build keeps what the tests use: their data, the manual pages, the icons, and the
// programs dravel-helper and dravel-run. The values are written by tests/CMakeLists.txt into
// one generated file of the build tree, and this header is part of every compile command of the
// tests (-include), so that no command names a folder of the checkout: a compiler cache then
// shares the tests' objects between checkouts.

namespace testing_support::build_paths {
extern const char* const test_data;
extern const char* const manual_dir;
extern const char* const icon_dir;
extern const char* const helper;
extern const char* const run;
}  // namespace testing_support::build_paths

#define DRAVEL_TEST_DATA ::testing_support::build_paths::test_data
#define DRAVEL_MANUAL_DIR ::testing_support::build_paths::manual_dir
#define DRAVEL_ICON_DIR ::testing_support::build_paths::icon_dir
#define DRAVEL_HELPER ::testing_support::build_paths::helper
#define DRAVEL_RUN ::testing_support::build_paths::run
