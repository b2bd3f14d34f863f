# The journal window offscreen on an "alarm.LOG" of 100 000 lines: opening it
# on the whole screen, reading one older block, scrolling back to the first
# line, and the filter over the whole file:  journal_window_bench
if(TARGET journal_window)
  add_executable(journal_window_bench ${CMAKE_CURRENT_LIST_DIR}/journal_window_bench.cpp)
  target_link_libraries(journal_window_bench PRIVATE journal_window formats benchmark::benchmark)
endif()
