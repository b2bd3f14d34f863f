# 100 MQTT publishers in one process through one broker: no loss, CPU of the
# publisher threads (target: below 5 % of one core).
#   cmake --build BUILD --target mqtt_publishers_bench && BUILD/bench/mqtt_publishers_bench 30 100
if(TARGET testing_mosquitto)
  find_package(nlohmann_json REQUIRED)
  add_executable(mqtt_publishers_bench mqtt_publishers_bench.cpp)
  target_link_libraries(mqtt_publishers_bench PRIVATE publish core_test_support testing_mosquitto
    nlohmann_json::nlohmann_json)
endif()

# The back-fill's rate from a day file to a subscriber (stated: at most 200 slots a second).
#   cmake --build BUILD --target mqtt_backfill_bench && BUILD/bench/mqtt_backfill_bench 2000
if(TARGET testing_mosquitto)
  add_executable(mqtt_backfill_bench mqtt_backfill_bench.cpp)
  target_link_libraries(mqtt_backfill_bench PRIVATE publish core_test_support testing_mosquitto)
endif()
