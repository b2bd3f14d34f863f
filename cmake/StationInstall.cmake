# station_install_program(TARGET SUMMARY text [DESKTOP file] [ICON file])
#
# Installs a program: the executable, its manual page (made by help2man from
# the program's own --help at build time) and, for a program
# with a window, its menu entry and its icon under the hicolor theme.
include(GNUInstallDirs)

find_program(HELP2MAN help2man)
find_program(GZIP gzip)

function(station_install_program target)
  cmake_parse_arguments(P "" "SUMMARY;DESKTOP;ICON" "" ${ARGN})
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  if(NOT HELP2MAN OR NOT GZIP)
    message(FATAL_ERROR "help2man and gzip make the manual pages (scripts/deps.sh installs them)")
  endif()
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
  # No display is needed: --help prints before any window exists.
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
      ${HELP2MAN} --no-info --no-discard-stderr --locale=C.UTF-8 --section=1 --name=${P_SUMMARY}
      --version-string=${PROJECT_VERSION} --output=${page} $<TARGET_FILE:${target}>
    COMMAND ${GZIP} -9nf ${page}
    DEPENDS ${target}
    COMMENT "Manual page of ${target}"
    VERBATIM)
  add_custom_target(${target}_manpage ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  if(P_DESKTOP)
    install(FILES ${P_DESKTOP} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  endif()
  if(P_ICON)
    install(FILES ${P_ICON} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
      RENAME ${target}.svg)
  endif()
endfunction()
