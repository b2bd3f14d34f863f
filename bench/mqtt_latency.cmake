# A slot's way from its write to a QoS 1 subscriber of a real broker, beside a
# plain libmosquitto publisher (target: median within 2 ms, p99 within 10 ms).
#   cmake --build BUILD --target mqtt_latency_bench && BUILD/bench/mqtt_latency_bench 20 1
#   BUILD/bench/mqtt_latency_bench 20 100
if(TARGET testing_mosquitto)
  find_package(nlohmann_json REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
  add_executable(mqtt_latency_bench mqtt_latency_bench.cpp)
  target_link_libraries(mqtt_latency_bench PRIVATE publish core_test_support testing_mosquitto testing_support
    nlohmann_json::nlohmann_json PkgConfig::MOSQUITTO)
endif()
