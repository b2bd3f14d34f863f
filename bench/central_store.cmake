# The centre's store writer on a private cluster: 100 stations of 17
# channels a second, a one-day back-fill in batches of 1000 slots, the size
# of a station-day raw and compacted, and a channel-day read back.
#   cmake --build BUILD --target central_store_bench && BUILD/bench/central_store_bench [seconds] [stations]
if(TARGET testing_postgres AND TARGET central_store)
  add_executable(central_store_bench central_store_bench.cpp)
  target_link_libraries(central_store_bench PRIVATE central_store testing_postgres)
endif()
