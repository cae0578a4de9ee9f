# The project's warnings, through one INTERFACE target that the top CMakeLists.txt links to every
# target of the project (third-party code such as the GoogleTest sources of the cross build is left
# out). DRAVEL_WERROR makes them errors: CI turns it on, so that nothing slips in unnoticed.
option(DRAVEL_WERROR "Treat the project's warnings as errors" OFF)
add_library(dravel_warnings INTERFACE)
if(MSVC)
  target_compile_options(dravel_warnings INTERFACE /W4 $<$<BOOL:${DRAVEL_WERROR}>:/WX>)
else()
  target_compile_options(dravel_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor $<$<BOOL:${DRAVEL_WERROR}>:-Werror>)
endif()

# AddressSanitizer includes the leak checker on Linux; ASAN_OPTIONS (set for the tests) turns
# it on explicitly. No report is recovered from: the first one ends the program.
if(DRAVEL_SANITIZE AND DRAVEL_FUZZ)
  message(FATAL_ERROR "DRAVEL_SANITIZE and DRAVEL_FUZZ are separate builds: pick one")
endif()
if(DRAVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# The fuzz build instruments everything for coverage; only the fuzz targets link libFuzzer's
# main (tests/fuzz/CMakeLists.txt).
if(DRAVEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "DRAVEL_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++-14)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# Sanitizer settings for the tests of the sanitizer and fuzz builds: leaks are checked, and the
# first report of either sanitizer fails the program with a stack trace.
set(DRAVEL_ASAN_OPTIONS
  "detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1:allocator_may_return_null=0")
set(DRAVEL_UBSAN_OPTIONS "halt_on_error=1:print_stacktrace=1")
