# Modbus acquisition: a read cycle on the serial line, a TCP read, and the CPU
# of a headless station that reads 17 channels every second.
#   build/bench/modbus_bench
#   cmake --build BUILD --target bench_modbus_cpu
if(TARGET testing_peers)
  add_executable(modbus_bench modbus_bench.cpp)
  target_link_libraries(modbus_bench PRIVATE core core_test_support testing_peers benchmark::benchmark)
endif()
if(TARGET orvello AND TARGET testing_peers)
  add_custom_target(bench_modbus_cpu
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/modbus_cpu.sh $<TARGET_FILE:orvello>
      ${PROJECT_SOURCE_DIR}/testing/pymodbus_slave.py 20
    DEPENDS orvello
    USES_TERMINAL
    COMMENT "headless station reading 17 channels from a pymodbus slave, 20 s")
endif()
