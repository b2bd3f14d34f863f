# Arkivo's export of a whole T = 1 day file with 17 columns, beside a plain
# fprintf export of the same file:  arkivo_export_bench
if(TARGET day_export)
  add_executable(arkivo_export_bench ${CMAKE_CURRENT_LIST_DIR}/arkivo_export_bench.cpp)
  target_link_libraries(arkivo_export_bench PRIVATE day_export benchmark::benchmark)
  set_target_properties(arkivo_export_bench PROPERTIES AUTOMOC OFF)
endif()
