# The plot control and the live trend pages.
add_library(trend_logic
  line_thinning.cpp
  ole_date.cpp
  plot_settings.cpp
  trend_page_logic.cpp
)
target_include_directories(trend_logic PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(trend_logic PUBLIC platform)

add_library(trend_pages
  dyna_plot.cpp
  dyna_plot_explore.cpp
  trend_blocks_widget.cpp
  trend_page.cpp
)
target_include_directories(trend_pages PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(trend_pages PUBLIC QCUSTOMPLOT_USE_LIBRARY)
target_link_libraries(trend_pages PUBLIC trend_logic core shell_pages indicator_widgets
  QCustomPlotQt6::QCustomPlotQt6 Qt6::Widgets Qt6::PrintSupport)

station_add_test(trend_logic_test
  SOURCES trend_page_logic_test.cpp line_thinning_test.cpp
  LIBS trend_logic platform)

station_add_test(dyna_plot_test QT
  SOURCES dyna_plot_test.cpp
  LIBS trend_pages)

station_add_test(trend_page_test QT
  SOURCES trend_page_test.cpp
  LIBS trend_pages)
