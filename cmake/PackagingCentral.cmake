# The centre's package, station-central: centrald with its manual page, the
# service unit, a sample of its settings and the page it serves. Included by
# Packaging.cmake when STATION_PACKAGE_CENTRAL is on; everything here is in
# the install component "central".

if(NOT TARGET centrald)
  message(FATAL_ERROR "STATION_PACKAGE_CENTRAL: this tree has no centrald to package")
endif()

set(CPACK_PACKAGE_NAME station-central)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/central/centrald.service
  DESTINATION /lib/systemd/system COMPONENT central)
# A conffile (packaging/central/conffiles): an edited copy survives upgrades.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/central/centrald.ini
  DESTINATION /etc/station-central COMPONENT central)
# The page is installed from the build tree by central/www, with its
# browser libraries beside it and nothing of node_modules.

# The broker's snippets (the centre's, a site's), as samples: the
# certificates and the logins are the centre's own, so nothing goes into
# /etc/mosquitto by itself.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/broker/centre.conf ${PROJECT_SOURCE_DIR}/packaging/broker/site.conf
  DESTINATION ${CMAKE_INSTALL_DATADIR}/station-central/broker COMPONENT central)

# The system user, the unit installed disabled (the database comes first),
# the service stopped before removal; the settings file kept as a conffile.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/central/postinst
  ${PROJECT_SOURCE_DIR}/packaging/central/prerm
  ${PROJECT_SOURCE_DIR}/packaging/central/postrm
  ${PROJECT_SOURCE_DIR}/packaging/central/conffiles)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "centre of the recording stations")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "centrald takes what the recording stations publish over MQTT (their
archive slots every period, the alarm journal, the alarms active now and
live values), stores it in PostgreSQL and serves it over HTTP: the state
of every station, a day of a channel, minima and maxima over any range,
the journal, a day as a table, and the dispatching room's page.")
# The broker the stations publish to and the store; the user is made with adduser.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "postgresql, mosquitto, adduser")
