# `make package`: a .deb of what cmake/install.cmake installs, made by CPack; on the Windows
# cross build a zip of dravel-run.exe with its README and licence, and on the editor's Windows
# build a zip of both programs with Qt's and the compilers' DLLs.
set(CPACK_PACKAGE_NAME dravel)
set(CPACK_PACKAGE_VENDOR "The Dravel developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "editor and console runner of update procedures")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
# Only the program's own files: the package is made of what is installed, never of the tree.
set(CPACK_SOURCE_IGNORE_FILES "/build.*/;/\\\\.git/")

set(DRAVEL_PACKAGE_MAINTAINER "The Dravel developers <dravel-developers@example.org>"
    CACHE STRING "Maintainer field of the .deb (name <address>)")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(TARGET dravel)
    # The editor's build: the editor and the runner with every DLL they need.
    set(CPACK_PACKAGE_FILE_NAME dravel-${PROJECT_VERSION}-win64)
    # The programs without their debug information; the DLLs are built without it.
    set(CPACK_STRIP_FILES ON)
  else()
    set(CPACK_PACKAGE_FILE_NAME dravel-run-${PROJECT_VERSION}-win64)
  endif()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DRAVEL_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The dependencies are the libraries that the programs link, found by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # Stripping of the compilers' notes and the lintian overrides, in the staging folder.
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-prebuild.cmake)
  set(CPACK_DRAVEL_STRIP ${CMAKE_STRIP})
  set(CPACK_DRAVEL_SOURCE_DIR ${PROJECT_SOURCE_DIR})
  # Lines of at most 79 characters with the leading blank that CPack adds.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Dravel prepares and carries out an update procedure on one machine: an
ordered tree of tasks that copy a list of files into a folder, copy a folder
tree, start a program and wait for it, run a command once or once per listed
file, or ask the operator a yes/no question.

The tree is edited in a desktop window (dravel), stored as an INI task file
and run with RUN, unattended at start-up, or from the console with
dravel-run. Copies replace program files that are in use: a read-only
destination is made writable, and a running program's file is moved aside
into a backup folder before the copy is repeated. Every step is logged.")
endif()

include(CPack)
