# station_install_program(TARGET [DESKTOP file] [ICON file])
#
# Installs a program: the executable, its manual page and, for a program
# with a window, its menu entry and its icon under the hicolor theme.
#
# The manual page is made by help2man from the program's own --help at build
# time, in Russian like the programs' messages: help2man reads the Russian
# usage line and option list and gives its own Russian headings under the
# ru_RU.UTF-8 locale, which is built into the build tree (a build machine
# rarely has it). packaging/man/TARGET.h2m adds the name line and the
# sections --help leaves out (files, settings, exit status, see also). The
# page is UTF-8 and says so on its first line, which man's preprocessor for
# encodings reads (and mandb and lexgrog take its name line as it is).
#
# Every file belongs to an install component: "central" for centrald, the
# centre's own package (station-central), "station" for everything else.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME station)

find_program(HELP2MAN help2man)
find_program(GZIP gzip)
find_program(LOCALEDEF localedef)
find_program(PERL perl)

set(STATION_MAN_LOCALES ${PROJECT_BINARY_DIR}/locale)
set(STATION_MAN_LOCALE_STAMP ${STATION_MAN_LOCALES}/ru_RU.UTF-8/LC_CTYPE)

function(station_install_program target)
  cmake_parse_arguments(P "" "DESKTOP;ICON" "" ${ARGN})
  if(target STREQUAL centrald)
    set(component central)
  else()
    set(component station)
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})

  if(NOT HELP2MAN OR NOT GZIP OR NOT LOCALEDEF OR NOT PERL OR NOT EXISTS /usr/share/i18n/locales/ru_RU)
    message(FATAL_ERROR "help2man, gzip, perl, localedef and the ru_RU locale source (package locales) "
                        "make the manual pages (scripts/deps.sh installs them)")
  endif()
  if(NOT TARGET station_man_locale)
    add_custom_command(OUTPUT ${STATION_MAN_LOCALE_STAMP}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${STATION_MAN_LOCALES}
      COMMAND ${LOCALEDEF} -i ru_RU -f UTF-8 ${STATION_MAN_LOCALES}/ru_RU.UTF-8
      COMMENT "The ru_RU.UTF-8 locale for the manual pages"
      VERBATIM)
    add_custom_target(station_man_locale DEPENDS ${STATION_MAN_LOCALE_STAMP})
  endif()

  set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
  set(include ${PROJECT_SOURCE_DIR}/packaging/man/${target}.h2m)
  # No display is needed: --help prints before any window exists. A build
  # under the sanitizers makes its pages too, without the leak check (glibc
  # keeps what setlocale loaded, which would land on the page).
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY LOCPATH=${STATION_MAN_LOCALES}
      ASAN_OPTIONS=detect_leaks=0
      ${HELP2MAN} --no-info --no-discard-stderr --locale=ru_RU.UTF-8 --section=1 --include=${include}
      --version-string=${PROJECT_VERSION} --output=${page} $<TARGET_FILE:${target}>
    COMMAND ${PERL} -pi -e "print qq(\\x27\\\\\" -*- coding: UTF-8 -*-\\n) if \$. == 1" ${page}
    COMMAND ${GZIP} -9nf ${page}
    DEPENDS ${target} ${include} ${STATION_MAN_LOCALE_STAMP}
    COMMENT "Manual page of ${target}"
    VERBATIM)
  add_custom_target(${target}_manpage ALL DEPENDS ${page}.gz)
  add_dependencies(${target}_manpage station_man_locale)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})

  if(STATION_BUILD_TESTS)
    find_program(GROFF groff REQUIRED)
    find_program(LEXGROG lexgrog REQUIRED)
    add_test(NAME ManPage.${target}
      COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/packaging/man/check_page.py ${GROFF} ${LEXGROG} ${page}.gz)
    # The page is made from the built program's --help, so the check runs
    # with the programs, after the whole build.
    set_tests_properties(ManPage.${target} PROPERTIES LABELS process)
  endif()

  if(P_DESKTOP)
    install(FILES ${P_DESKTOP} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  endif()
  if(P_ICON)
    install(FILES ${P_ICON} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
      RENAME ${target}.svg)
  endif()
endfunction()
