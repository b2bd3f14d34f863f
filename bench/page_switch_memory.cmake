# Orvello's window offscreen over 20 000 page and screen switches on the demo's
# station (signal generator), its resident memory printed every 1 000
# switches:  page_switch_memory_bench [SWITCHES] [--trim] [--qt-cache] [--stopped], or
# cmake --build build --target bench_page_switch_memory
if(TARGET shell_window)
  add_executable(page_switch_memory_bench ${CMAKE_CURRENT_LIST_DIR}/page_switch_memory_bench.cpp)
  target_link_libraries(page_switch_memory_bench PRIVATE shell_window)
  target_compile_definitions(page_switch_memory_bench PRIVATE
    STATION_DEMO_DIR="${PROJECT_SOURCE_DIR}/demo")
  add_custom_target(bench_page_switch_memory
    COMMAND page_switch_memory_bench 20000
    DEPENDS page_switch_memory_bench
    USES_TERMINAL)
endif()
