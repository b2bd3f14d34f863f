# CPU used by orvello --headless per second of run (target: below 1 % of one core).
#   cmake --build BUILD --target bench_headless_cpu
if(TARGET orvello)
  add_custom_target(bench_headless_cpu
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/headless_cpu.sh $<TARGET_FILE:orvello> 20
    DEPENDS orvello
    USES_TERMINAL
    COMMENT "headless station, 2 x 20 s")
endif()
