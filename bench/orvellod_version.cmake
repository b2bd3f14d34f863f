# orvellod --version beside /bin/true (target: within 2 times):
#   cmake --build BUILD --target bench_orvellod_version
if(TARGET orvellod AND TARGET process_time)
  add_custom_target(bench_orvellod_version
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/orvellod_version.sh $<TARGET_FILE:orvellod> $<TARGET_FILE:process_time>
    DEPENDS orvellod process_time
    USES_TERMINAL
    COMMENT "orvellod --version against /bin/true")
endif()
