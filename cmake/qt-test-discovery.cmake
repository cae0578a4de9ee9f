# Qt Test executables of the cross build as one CTest entry per test function, as
# gtest_discover_tests makes one per GoogleTest case: the functions are listed when ctest runs
# (`PROGRAM -functions` under the emulator), and each entry runs `PROGRAM FUNCTION`, which runs
# the function with all its data rows between initTestCase and cleanupTestCase.
set(DRAVEL_QT_TEST_LISTER ${CMAKE_CURRENT_LIST_DIR}/qt-test-list.cmake)

function(dravel_discover_qt_tests target environment)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_qt_tests.cmake)
  # The wrapper writes Qt Test's log to a file and prints it (see scripts/wine-run-test.sh).
  if(DRAVEL_WINE)
    set(emulator ${PROJECT_SOURCE_DIR}/scripts/wine-run-test.sh --qt ${DRAVEL_WINE})
  else()
    set(emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  file(GENERATE OUTPUT ${include_file} CONTENT
    "include([==[${DRAVEL_QT_TEST_LISTER}]==])\n\
dravel_add_qt_test_cases([==[${target}]==] [==[$<TARGET_FILE:${target}>]==] \
[==[${emulator}]==] [==[${environment}]==] [==[${CMAKE_COMMAND}]==])\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
