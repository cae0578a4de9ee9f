# Run by CPack after the install into its staging folder and before the package is made
# (CPACK_PRE_BUILD_SCRIPTS): the .deb's own finishing touches, which a plain `cmake --install`
# does not want.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
if(NOT IS_DIRECTORY ${root})
  set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
endif()
# As dh_strip does: the compilers' version notes are of no use in an installed program.
file(GLOB programs ${root}/bin/*)
foreach(program ${programs})
  execute_process(COMMAND ${CPACK_DRAVEL_STRIP} --remove-section=.comment --remove-section=.note
                          ${program} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not strip ${program}")
  endif()
endforeach()
# The tags that lintian reports and that are meant so, each with its reason.
# (file(INSTALL) would put DESTDIR, which CPack still sets, in front of the path.)
set(overrides ${root}/share/lintian/overrides)
file(MAKE_DIRECTORY ${overrides})
file(COPY_FILE ${CPACK_DRAVEL_SOURCE_DIR}/data/debian/lintian-overrides ${overrides}/dravel)
file(CHMOD ${overrides}/dravel PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
