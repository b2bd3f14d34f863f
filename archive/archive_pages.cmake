# The archive graph pages and their decisions.
add_library(archive_page_logic
  archive_page_logic.cpp
)
target_include_directories(archive_page_logic PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(archive_page_logic PUBLIC archive_engine trend_logic)

add_library(archive_pages
  archive_graph_page.cpp
  archive_export_action.cpp
)
target_link_libraries(archive_pages PUBLIC archive_page_logic trend_pages shell_pages Qt6::Widgets
  PRIVATE arkivo_export)

station_add_test(archive_page_logic_test
  SOURCES archive_page_logic_test.cpp
  LIBS archive_page_logic)

if(STATION_BUILD_TESTS OR STATION_BUILD_BENCH)
  add_library(archive_page_fixture STATIC archive_page_fixture.cpp)
  target_link_libraries(archive_page_fixture PUBLIC core formats)
endif()

station_add_test(archive_graph_page_test QT
  SOURCES archive_graph_page_test.cpp
  LIBS archive_pages archive_page_fixture)

station_add_test(archive_export_action_test QT
  SOURCES archive_export_action_test.cpp
  LIBS archive_pages archive_page_fixture)

if(STATION_BUILD_TESTS)
  # Grabs the four graph pages over demo data into PNG files.
  add_executable(graph_page_shots archive_page_shots.cpp)
  target_link_libraries(graph_page_shots PRIVATE archive_pages archive_page_fixture)
endif()

if(STATION_BUILD_TESTS)
  # Grabs the live and archive graph pages in the window over a real run.
  add_executable(station_page_shots station_page_shots.cpp)
  target_link_libraries(station_page_shots PRIVATE shell_window)
endif()
