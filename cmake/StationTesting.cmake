# station_add_test(NAME SOURCES src... [LIBS lib...] [QT] [ENVIRONMENT VAR=value...])
#
# One test executable, its cases discovered by CTest before they run.
# QT: the executable uses the shared Qt test main (offscreen QApplication);
# otherwise GoogleTest's own main. ENVIRONMENT: set for the cases as they run
# (a Qt platform with its own screen, say).
function(station_add_test name)
  if(NOT STATION_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "QT" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  if(T_QT)
    target_link_libraries(${name} PRIVATE station_qt_test_main)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  set(properties TIMEOUT 300)
  if(T_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${properties})
endfunction()
