# Creating a T = 1, C = 17 day file: bulk Create against value-by-value writes
# and a plain write of the same bytes.
add_executable(day_file_create_bench ${CMAKE_CURRENT_LIST_DIR}/day_file_create_bench.cpp)
target_link_libraries(day_file_create_bench PRIVATE formats)
