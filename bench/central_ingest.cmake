# The centre's ingest: 100 stations × 17 channels through a real broker into
# centrald and PostgreSQL; slots stored, ingest lag, CPU of centrald and of
# PostgreSQL per 100 stations, and a day's backlog as a multiple of real time
# (target: at least 100×).
#   bench/central_ingest/run.sh [live|backlog|backlog-stopped]
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_MOSQUITTO IMPORTED_TARGET libmosquitto)
pkg_check_modules(BENCH_LIBPQ IMPORTED_TARGET libpq)
if(BENCH_MOSQUITTO_FOUND AND BENCH_LIBPQ_FOUND)
  add_executable(central_ingest_load central_ingest/load.cpp)
  target_link_libraries(central_ingest_load PRIVATE publish core PkgConfig::BENCH_MOSQUITTO PkgConfig::BENCH_LIBPQ
    Threads::Threads)
endif()
# The live run from the build tree: cmake --build BUILD --target bench_central_ingest
if(TARGET central_ingest_load AND TARGET centrald)
  add_custom_target(bench_central_ingest
    COMMAND ${CMAKE_COMMAND} -E env BUILD_DIR=${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/central_ingest/run.sh live
    DEPENDS central_ingest_load centrald
    USES_TERMINAL
    COMMENT "the centre's ingest: 100 stations, 120 s")
endif()

# The centre's intake: decoding a station's values message of 64 channels,
# and the spool's write–take–confirm cycle in batches of 1000 (with the
# fdatasync of each confirm):  central_ingest_bench
if(TARGET central_ingest AND TARGET publish)
  add_executable(central_ingest_bench ${CMAKE_CURRENT_LIST_DIR}/central_ingest_bench.cpp)
  target_link_libraries(central_ingest_bench PRIVATE central_ingest central_messages publish benchmark::benchmark)
endif()
