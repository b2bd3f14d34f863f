# The whole arkivo process beside the floor of its work and a plain fprintf
# program, unpinned and on one core, its workbook beside one of the same
# cells written by libxlsxwriter, and its peak memory:
#   cmake --build BUILD --target bench_export_floor
if(TARGET arkivo)
  enable_language(C)
  add_executable(export_floor ${CMAKE_CURRENT_LIST_DIR}/export_floor.c)
  add_executable(process_time ${CMAKE_CURRENT_LIST_DIR}/process_time.c)
  # The workbook reference is built here only, from Debian's libxlsxwriter-dev
  # (scripts/deps.sh installs it).
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
  add_executable(xlsx_reference ${CMAKE_CURRENT_LIST_DIR}/xlsx_reference.c)
  target_link_libraries(xlsx_reference PRIVATE PkgConfig::XLSXWRITER m)
  add_custom_target(bench_export_floor
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/export_floor.sh $<TARGET_FILE:arkivo>
            $<TARGET_FILE:export_floor> $<TARGET_FILE:process_time> 31 $<TARGET_FILE:xlsx_reference>
    DEPENDS arkivo export_floor process_time xlsx_reference
    USES_TERMINAL
    COMMENT "arkivo against the floor of its work")
endif()
