# The graph pages offscreen, 8 lines, T = 1: one live trend tick (lines
# replaced and replotted), one Plot day of a full day, and a Refresh of a
# stored day until it is drawn:  trend_plot_bench
if(TARGET archive_pages AND TARGET trend_pages AND TARGET archive_page_fixture)
  add_executable(trend_plot_bench ${CMAKE_CURRENT_LIST_DIR}/trend_plot_bench.cpp)
  target_link_libraries(trend_plot_bench PRIVATE archive_pages trend_pages archive_page_fixture benchmark::benchmark)
endif()
