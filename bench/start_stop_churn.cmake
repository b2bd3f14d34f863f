# Resident memory of orvellod across 20 000 Start/Stop toggles (target: growth below 1 MB).
#   cmake --build BUILD --target bench_start_stop_churn
if(TARGET orvellod)
  add_custom_target(bench_start_stop_churn
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/start_stop_churn.sh $<TARGET_FILE:orvellod> 20000
    DEPENDS orvellod
    USES_TERMINAL
    COMMENT "orvellod, 20 000 start/stop toggles")
endif()
