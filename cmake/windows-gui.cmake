# The editor on Windows (the cross build against the Qt of scripts/build-qt-mingw.sh): the
# resources of dravel.exe, and the DLLs and Qt plugins that its programs need, copied beside them
# into the build's bin/ folder, so that every program of the build runs from there as it runs
# from an install, and installed with them (the zip of `make package-windows`, the MSI).

# The version as Windows writes it: four numbers.
string(REGEX MATCHALL "[0-9]+" version_parts "${PROJECT_VERSION}.0.0.0")
list(SUBLIST version_parts 0 4 version_parts)
list(JOIN version_parts "," DRAVEL_VERSION_COMMAS)
list(JOIN version_parts "." DRAVEL_VERSION_DOTS)
set(DRAVEL_ICON ${PROJECT_SOURCE_DIR}/data/icons/dravel.ico)
set(DRAVEL_MANIFEST ${PROJECT_BINARY_DIR}/windows/dravel.exe.manifest)
configure_file(${PROJECT_SOURCE_DIR}/data/windows/dravel.exe.manifest.in ${DRAVEL_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/data/windows/dravel.rc.in
               ${PROJECT_BINARY_DIR}/windows/dravel.rc @ONLY)
target_sources(dravel PRIVATE ${PROJECT_BINARY_DIR}/windows/dravel.rc)
set_property(SOURCE ${PROJECT_BINARY_DIR}/windows/dravel.rc APPEND PROPERTY OBJECT_DEPENDS
             ${DRAVEL_ICON} ${DRAVEL_MANIFEST})

# The compilers' run-time DLLs, where the compiler finds them.
set(DRAVEL_WINDOWS_DLLS "")
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} knows no ${dll}")
  endif()
  list(APPEND DRAVEL_WINDOWS_DLLS ${path})
endforeach()

# Qt's DLLs and the plugins it loads: the Windows platform and the native style. Qt finds the
# plugins in the folders beside the program. Qt Test and the offscreen platform serve the tests
# only and are not installed.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)
foreach(qt Core Gui Widgets)
  get_target_property(dll Qt6::${qt} IMPORTED_LOCATION_RELEASE)
  list(APPEND DRAVEL_WINDOWS_DLLS ${dll})
endforeach()
get_target_property(test_dll Qt6::Test IMPORTED_LOCATION_RELEASE)
set(plugins QWindowsIntegrationPlugin:platforms QWindowsVistaStylePlugin:styles)
set(test_plugins "")
if(TARGET Qt6::QOffscreenIntegrationPlugin)
  set(test_plugins QOffscreenIntegrationPlugin:platforms)
endif()

# The copies lose their symbols (Debian's run-time DLLs carry debug information: libstdc++-6.dll
# shrinks from 23 MB to 2 MB), and the install takes them from bin/.
set(bin ${PROJECT_BINARY_DIR}/bin)
set(copy_commands "")
set(installed_dlls "")
foreach(dll ${DRAVEL_WINDOWS_DLLS} ${test_dll})
  get_filename_component(name ${dll} NAME)
  list(APPEND copy_commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dll} ${bin}/
       COMMAND ${CMAKE_STRIP} --strip-unneeded ${bin}/${name})
  if(NOT dll STREQUAL test_dll)
    list(APPEND installed_dlls ${bin}/${name})
  endif()
endforeach()
foreach(entry ${plugins} ${test_plugins})
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 plugin)
  list(GET parts 1 folder)
  get_target_property(dll Qt6::${plugin} IMPORTED_LOCATION_RELEASE)
  get_filename_component(name ${dll} NAME)
  list(APPEND copy_commands COMMAND ${CMAKE_COMMAND} -E make_directory ${bin}/${folder}
       COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dll} ${bin}/${folder}/
       COMMAND ${CMAKE_STRIP} --strip-unneeded ${bin}/${folder}/${name})
  if(NOT entry IN_LIST test_plugins)
    install(FILES ${bin}/${folder}/${name} DESTINATION ${folder})
  endif()
endforeach()
add_custom_target(dravel_windows_dlls ALL ${copy_commands}
                  COMMENT "Copying Qt's and the compilers' DLLs into bin/")
add_dependencies(dravel dravel_windows_dlls)

install(TARGETS dravel RUNTIME DESTINATION .)
install(FILES ${installed_dlls} DESTINATION .)
