# The journal window: the strip that shows the newest lines of the alarm journal.
add_library(journal_window journal_window.cpp journal_window_model.cpp)
target_include_directories(journal_window PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(journal_window PUBLIC journal_engine Qt6::Widgets)

station_add_test(journal_window_test QT
  SOURCES journal_window_test.cpp
  LIBS journal_window)
