# The whole arkivo process beside the floor of its work and a plain fprintf
# program, unpinned and on one core:  cmake --build BUILD --target bench_export_floor
if(TARGET arkivo)
  enable_language(C)
  add_executable(export_floor ${CMAKE_CURRENT_LIST_DIR}/export_floor.c)
  add_executable(process_time ${CMAKE_CURRENT_LIST_DIR}/process_time.c)
  add_custom_target(bench_export_floor
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/export_floor.sh $<TARGET_FILE:arkivo>
            $<TARGET_FILE:export_floor> $<TARGET_FILE:process_time>
    DEPENDS arkivo export_floor process_time
    USES_TERMINAL
    COMMENT "arkivo against the floor of its work")
endif()
