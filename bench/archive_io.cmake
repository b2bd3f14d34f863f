# Day file reload into the trend buffers and the day reader, in bulk and value by value.
add_executable(archive_io_bench archive_io_bench.cpp)
target_link_libraries(archive_io_bench PRIVATE archive_engine benchmark::benchmark)
