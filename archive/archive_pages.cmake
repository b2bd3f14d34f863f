# The archive graph pages and their decisions.
add_library(archive_page_logic
  archive_page_logic.cpp
)
target_include_directories(archive_page_logic PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(archive_page_logic PUBLIC archive_engine trend_logic)

add_library(archive_pages
  archive_graph_page.cpp
)
target_link_libraries(archive_pages PUBLIC archive_page_logic trend_pages shell_pages Qt6::Widgets)
