# GoogleTest for a cross build: Debian ships the host's libraries only, so the sources in
# /usr/src/googletest are compiled with the cross compilers. Nothing is downloaded.
set(DRAVEL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
if(NOT EXISTS ${DRAVEL_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${DRAVEL_GOOGLETEST_SOURCE} "
                      "(Debian package googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
# Third-party code: the project's own warning set (and -Werror in CI) is not for it, so the
# folder's link_libraries(dravel_warnings) is held back while its targets are made.
get_directory_property(dravel_link_libraries LINK_LIBRARIES)
set_directory_properties(PROPERTIES LINK_LIBRARIES "")
add_subdirectory(${DRAVEL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_directory_properties(PROPERTIES LINK_LIBRARIES "${dravel_link_libraries}")
foreach(target gtest gtest_main)
  if(NOT TARGET GTest::${target})
    add_library(GTest::${target} ALIAS ${target})
  endif()
endforeach()
