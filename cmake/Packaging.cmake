# The Debian package: "cpack -G DEB" in the build directory (scripts/package.sh).
# Depends come from dpkg-shlibdeps, plus what the programs load at run time
# without linking it.

# A build makes one package: the station's (station, or station-headless
# without Qt) from the install component "station", or with
# STATION_PACKAGE_CENTRAL the centre's (station-central) from "central" alone.

if(TARGET plantsim)
  station_install_program(plantsim)
endif()
# centrald's own folder may have installed it already.
if(TARGET centrald AND NOT TARGET centrald_manpage)
  station_install_program(centrald)
endif()

option(STATION_PACKAGE_CENTRAL "Package the centre (station-central) instead of the station" OFF)
if(STATION_PACKAGE_CENTRAL)
  set(station_package_component central)
elseif(STATION_WITH_QT)
  set(station_package_component station)
  set(CPACK_PACKAGE_NAME station)
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS station-headless)
else()
  # Without Qt the package holds the service, Arkivo's command line and the
  # plant simulator only, for a server without the GUI stack.
  set(station_package_component station)
  set(CPACK_PACKAGE_NAME station-headless)
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS station)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/station.service DESTINATION /lib/systemd/system)
# The demo with its process for plantsim, so that the packaged simulator
# runs the demo's boiler rather than random walks.
install(FILES demo/chanel.bas demo/display.dat demo/orvello.ini demo/plant.txt
  DESTINATION ${CMAKE_INSTALL_DATADIR}/station/demo)

if(STATION_PACKAGE_CENTRAL)
  include(${CMAKE_CURRENT_LIST_DIR}/PackagingCentral.cmake)
else()
  # The station's own files are in code page 1251 (the channel base most of
  # all, with its Cyrillic names): that is their format, not a mistake.
  file(WRITE ${PROJECT_BINARY_DIR}/packaging/lintian-overrides
    "# The channel base of the demo is in code page 1251, the format the station reads.\n"
    "${CPACK_PACKAGE_NAME}: national-encoding [usr/share/station/demo/chanel.bas]\n")
  install(FILES ${PROJECT_BINARY_DIR}/packaging/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${CPACK_PACKAGE_NAME})
endif()
install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME}
  COMPONENT ${station_package_component})

# A native package keeps its history in changelog.gz, in the changelog format.
string(TIMESTAMP station_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(station_maintainer "VELTON station developers <station@velton.example.org>")
file(WRITE ${PROJECT_BINARY_DIR}/packaging/changelog
  "${CPACK_PACKAGE_NAME} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Built from the station's repository.\n\n"
  " -- ${station_maintainer}  ${station_changelog_date}\n")
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/packaging/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(station_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME}
  COMPONENT ${station_package_component})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${station_maintainer}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${station_maintainer}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Only the package's own component goes into it.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};${station_package_component};/")
if(NOT STATION_PACKAGE_CENTRAL)
  # What Debian's helpers would add for a unit installed disabled: systemd
  # reloaded on install and removal, the service stopped before removal.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "recording station for industrial processes")
  set(station_description "Orvello acquires up to 17 process channels over Modbus, keeps the trend of
the current day, writes one binary day file per calendar day and an alarm
journal of limit violations. The service orvellod runs it without a window.")
  if(STATION_WITH_QT)
    string(APPEND station_description "

Orvello shows it all on live trend, bar, panel and archive pages. The
companion programs: Kanavel edits the channel base, Vistrel the display
screens, and Arkivo converts day files to semicolon-separated text.")
  else()
    string(APPEND station_description "

This package holds no window programs: the service, Arkivo's command line
(day files to semicolon-separated text) and the plant simulator.")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${station_description}")
  # Packages whose files are opened at run time, which dpkg-shlibdeps cannot see.
  set(station_loaded_packages)
  # The MQTT library is opened when a run first publishes.
  list(APPEND station_loaded_packages libmosquitto1)
  if(STATION_WITH_QT)
    # The SVG icons (window and menu) and Qt's own Russian texts are loaded, not linked.
    list(APPEND station_loaded_packages libqt6svg6 qt6-translations-l10n)
  endif()
  list(JOIN station_loaded_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
endif()

include(CPack)
