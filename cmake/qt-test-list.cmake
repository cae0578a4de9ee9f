# Read by ctest (through the TEST_INCLUDE_FILES of cmake/qt-test-discovery.cmake): lists the test
# functions of one Qt Test program and adds an entry for each. The list is kept beside the
# program and made again when the program is newer. A program that lists nothing is added as
# one entry that runs it whole, so its failure shows.
function(dravel_add_qt_test_cases target program emulator environment cmake)
  set(list_file "${program}.functions")
  if(NOT EXISTS "${list_file}" OR "${program}" IS_NEWER_THAN "${list_file}")
    execute_process(
      COMMAND ${cmake} -E env ${environment} ${emulator} "${program}" -functions
      OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 120)
    set(functions "")
    if(status EQUAL 0)
      string(REPLACE "\r" "" listing "${listing}")
      string(REGEX MATCHALL "(^|\n)[A-Za-z_][A-Za-z0-9_]*\\(\\)" found "${listing}")
      foreach(line ${found})
        string(REGEX REPLACE "^\n?([A-Za-z0-9_]+)\\(\\)$" "\\1" name "${line}")
        list(APPEND functions ${name})
      endforeach()
    endif()
    if(NOT functions)
      file(REMOVE "${list_file}")
      add_test("${target}" ${emulator} "${program}")
      set_tests_properties("${target}" PROPERTIES TIMEOUT 120 ENVIRONMENT "${environment}")
      return()
    endif()
    file(WRITE "${list_file}" "${functions}")
  endif()
  file(READ "${list_file}" functions)
  foreach(name ${functions})
    add_test("${target}.${name}" ${emulator} "${program}" "${name}")
    set_tests_properties("${target}.${name}" PROPERTIES TIMEOUT 120 ENVIRONMENT "${environment}")
  endforeach()
endfunction()
