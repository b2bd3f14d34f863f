# orvellod on the demo beside a plain libmodbus program doing the same work
# (the same requests once a second, one pwrite per slot), each on its own
# plantsim, 60 s side by side, unpinned and on one core:
#   cmake --build BUILD --target bench_station_at_work
# The libmodbus program is built here only, from Debian's libmodbus-dev.
if(TARGET orvellod AND TARGET plantsim)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BENCH_LIBMODBUS REQUIRED IMPORTED_TARGET libmodbus)
  enable_language(C)
  add_executable(station_at_work_floor ${CMAKE_CURRENT_LIST_DIR}/station_at_work_floor.c)
  target_link_libraries(station_at_work_floor PRIVATE PkgConfig::BENCH_LIBMODBUS)
  add_custom_target(bench_station_at_work
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/station_at_work.sh $<TARGET_FILE:orvellod> $<TARGET_FILE:plantsim>
            $<TARGET_FILE:station_at_work_floor> ${PROJECT_SOURCE_DIR}/demo 60
    DEPENDS orvellod plantsim station_at_work_floor
    USES_TERMINAL
    COMMENT "orvellod on the demo against the floor of its work, 60 s unpinned and 60 s on one core")
endif()
