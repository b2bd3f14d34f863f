# The centre's intake: decoding a station's values message of 64 channels,
# and the spool's write–take–confirm cycle in batches of 1000 (with the
# fdatasync of each confirm):  central_ingest_bench
if(TARGET central_ingest AND TARGET publish)
  add_executable(central_ingest_bench ${CMAKE_CURRENT_LIST_DIR}/central_ingest_bench.cpp)
  target_link_libraries(central_ingest_bench PRIVATE central_ingest central_messages publish benchmark::benchmark)
endif()
