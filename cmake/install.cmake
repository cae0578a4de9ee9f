# What `cmake --install` puts where. On Linux: the programs in bin/, the desktop entry with its
# icon, task file type and AppStream data, the manual pages, bash completion, and the README and
# licence in share/doc/dravel/. The Windows cross build installs dravel-run.exe with its README and
# licence side by side, the content of its zip (cmake/package.cmake).
include(GNUInstallDirs)

set(DRAVEL_APP_ID org.dravel.Dravel)
set(DRAVEL_DATA ${PROJECT_SOURCE_DIR}/data)

if(WIN32)
  # The zip's dravel-run.exe is stripped (its debug information is most of the file: 18.9 MB
  # against 0.8 MB); the debug information goes into dravel-run.exe.debug beside the zip, which
  # the program names in its .gnu_debuglink for a debugger to find.
  set(DRAVEL_OBJCOPY ${CMAKE_OBJCOPY})
  set(DRAVEL_STRIPPED_DIR ${PROJECT_BINARY_DIR}/stripped)
  set(stripped ${DRAVEL_STRIPPED_DIR}/dravel-run.exe)
  set(DRAVEL_DEBUG_FILE ${PROJECT_BINARY_DIR}/dravel-run.exe.debug)
  add_custom_command(OUTPUT ${stripped} ${DRAVEL_DEBUG_FILE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DRAVEL_STRIPPED_DIR}
    COMMAND ${DRAVEL_OBJCOPY} --only-keep-debug $<TARGET_FILE:dravel-run> ${DRAVEL_DEBUG_FILE}
    COMMAND ${DRAVEL_OBJCOPY} --strip-debug --strip-unneeded
            --add-gnu-debuglink=${DRAVEL_DEBUG_FILE} $<TARGET_FILE:dravel-run> ${stripped}
    DEPENDS dravel-run
    VERBATIM)
  add_custom_target(dravel-run-stripped ALL DEPENDS ${stripped} ${DRAVEL_DEBUG_FILE})
  install(PROGRAMS ${stripped} DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  if(TARGET dravel)
    # The editor and its DLLs are installed by cmake/windows-gui.cmake; the formats of the
    # run's report and manifests go with them.
    install(FILES ${PROJECT_SOURCE_DIR}/docs/report.md ${PROJECT_SOURCE_DIR}/docs/manifest.md
            DESTINATION doc)
  endif()
  return()
endif()

# Folders as Debian wants them whatever the umask of the build: rwxr-xr-x.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS dravel-run RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET dravel)
  install(TARGETS dravel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Manual pages and the package's changelog are installed compressed, made at build time.
set(DRAVEL_GZIP_DIR ${PROJECT_BINARY_DIR}/compressed)
find_program(DRAVEL_GZIP gzip REQUIRED)
function(dravel_gzip source name out)
  set(target ${DRAVEL_GZIP_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DRAVEL_GZIP_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${DRAVEL_GZIP_DIR}/${name}
    # -n: no name and no time stamp inside, so the same source gives the same bytes.
    COMMAND ${DRAVEL_GZIP} -9nf ${DRAVEL_GZIP_DIR}/${name}
    DEPENDS ${source}
    VERBATIM)
  set(${out} ${target} PARENT_SCOPE)
endfunction()

set(manual_pages dravel-run.1)
if(TARGET dravel)
  list(APPEND manual_pages dravel.1)
endif()
set(compressed "")
foreach(page ${manual_pages})
  dravel_gzip(${DRAVEL_DATA}/man/${page} ${page} gz)
  list(APPEND compressed ${gz})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The package's changelog, in Debian's format; its first entry must be this version's.
file(STRINGS ${DRAVEL_DATA}/debian/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^dravel \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "data/debian/changelog has no entry for version ${PROJECT_VERSION} at "
                      "its top (found: ${changelog_head})")
endif()
dravel_gzip(${DRAVEL_DATA}/debian/changelog changelog gz)
list(APPEND compressed ${gz})
add_custom_target(dravel_compressed_docs ALL DEPENDS ${compressed})

set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/dravel)
install(FILES ${DRAVEL_DATA}/debian/copyright ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/LICENSE ${DRAVEL_GZIP_DIR}/changelog.gz
              ${PROJECT_SOURCE_DIR}/docs/report.md ${PROJECT_SOURCE_DIR}/docs/manifest.md
        DESTINATION ${doc_dir})

install(FILES ${DRAVEL_DATA}/completion/dravel-run.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME dravel-run)

if(TARGET dravel)
  install(FILES ${DRAVEL_DATA}/${DRAVEL_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${DRAVEL_DATA}/${DRAVEL_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${DRAVEL_DATA}/${DRAVEL_APP_ID}.mime.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME ${DRAVEL_APP_ID}.xml)
  set(icons ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  install(FILES ${DRAVEL_DATA}/icons/dravel.svg
          DESTINATION ${icons}/scalable/apps RENAME ${DRAVEL_APP_ID}.svg)
  file(GLOB pictures ${DRAVEL_DATA}/icons/dravel-*.png)
  foreach(picture ${pictures})
    string(REGEX REPLACE ".*/dravel-([0-9]+)\\.png$" "\\1" size ${picture})
    install(FILES ${picture} DESTINATION ${icons}/${size}x${size}/apps RENAME ${DRAVEL_APP_ID}.png)
  endforeach()
endif()
