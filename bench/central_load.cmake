# The centre at scale with the real programs: 100 orvellod stations, each with
# its own login, through one TLS broker into centrald and PostgreSQL for
# 120 s; slots recorded and stored, ingest lag, CPU of each peer, /api/day's
# latency under the load.  bench/central_load/run.sh [STATIONS] [SECONDS]
if(TARGET centrald AND TARGET orvellod)
  add_custom_target(bench_central_load
    COMMAND ${CMAKE_COMMAND} -E env BUILD_DIR=${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/central_load/run.sh 100 120
    DEPENDS centrald orvellod
    USES_TERMINAL
    COMMENT "the centre at scale: 100 stations, 120 s")
endif()
