# The alarm journal engine: CLogbook and the alarm thread (plain C++).
add_library(journal_engine
  logbook.cpp
  alarm_thread.cpp
  alarm_component.cpp
  journal_history.cpp
)
target_include_directories(journal_engine PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(journal_engine PUBLIC core formats platform Threads::Threads)

station_add_test(journal_engine_test
  SOURCES logbook_test.cpp alarm_thread_test.cpp journal_history_test.cpp
  LIBS journal_engine)
