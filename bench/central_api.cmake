# The centre's API over a month of one station's hours: /api/day and /api/range.
if(TARGET central_http AND TARGET testing_postgres AND TARGET GTest::gtest)
  add_executable(central_api_bench central_api_bench.cpp)
  target_link_libraries(central_api_bench PRIVATE central_http testing_postgres GTest::gtest)
  target_compile_definitions(central_api_bench PRIVATE
    CENTRAL_SCHEMA_FILE="${PROJECT_SOURCE_DIR}/central/sql/001_schema.sql")
  set_target_properties(central_api_bench PROPERTIES AUTOMOC OFF)
endif()
