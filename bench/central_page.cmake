# The dispatching room's overview under 100 stations: the renderer's CPU
# (target under 10 % of one core) and the time from a station's slot to its
# value on the page (median, p99; target under 1.5 s), with the machine's load.
#   bench/central_page/run.py [--stations N] [--seconds S]
if(TARGET centrald AND TARGET orvellod AND TARGET central_www)
  add_custom_target(bench_central_page
    COMMAND ${CMAKE_COMMAND} -E env BUILD_DIR=${PROJECT_BINARY_DIR} CENTRALD=$<TARGET_FILE:centrald>
            ORVELLOD=$<TARGET_FILE:orvellod> /usr/bin/python3 -B ${CMAKE_CURRENT_SOURCE_DIR}/central_page/run.py
    DEPENDS centrald orvellod central_www
    USES_TERMINAL
    COMMENT "the overview under 100 stations, 60 s")
endif()
