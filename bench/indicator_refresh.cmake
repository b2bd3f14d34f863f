# One refresh of a full panel page (30 blocks) and of full bar pages (16
# blocks) offscreen, with the repaints it causes counted per refresh.
if(TARGET indicator_pages)
  add_executable(indicator_refresh_bench ${CMAKE_CURRENT_LIST_DIR}/indicator_refresh_bench.cpp)
  target_link_libraries(indicator_refresh_bench PRIVATE indicator_pages benchmark::benchmark)
endif()
