# station_add_test(NAME [QT] [LABEL kind] SOURCES src... [LIBS lib...] [ENVIRONMENT VAR=value...])
#
# One test executable, its cases discovered by CTest before they run.
# QT: the executable uses the shared Qt test main (offscreen QApplication);
# otherwise GoogleTest's own main. ENVIRONMENT: set for the cases as they run
# (a Qt platform with its own screen, say).
# LABEL says what the cases need, so that the quick ones run first:
#   unit     plain and in-process: no peer, no program of ours as a child
#            (the default without QT)
#   peer     starts a real peer: pymodbus, socat, mosquitto, or an independent
#            reader of what we write
#   process  runs one of our programs as a child (or, in testing/'s own
#            tests, a shell)
#   gui      Qt widgets on the offscreen platform (the default with QT)
# An executable that mixes kinds takes the heavier one.
#
# Every unit test executable is also a dependency of the target unit_tests,
# which scripts/test.sh builds and runs before everything else.
set(STATION_TEST_LABELS unit peer process gui)

function(station_add_test name)
  if(NOT STATION_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "QT" "LABEL" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT T_LABEL)
    if(T_QT)
      set(T_LABEL gui)
    else()
      set(T_LABEL unit)
    endif()
  endif()
  if(NOT T_LABEL IN_LIST STATION_TEST_LABELS)
    message(FATAL_ERROR "station_add_test(${name}): LABEL ${T_LABEL} is none of ${STATION_TEST_LABELS}")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  if(T_QT)
    target_link_libraries(${name} PRIVATE station_qt_test_main)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  set(properties TIMEOUT 300 LABELS ${T_LABEL})
  if(T_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${properties})
  if(T_LABEL STREQUAL "unit")
    set_property(GLOBAL APPEND PROPERTY STATION_UNIT_TESTS ${name})
  endif()
endfunction()

# The target unit_tests, made once every folder has added its tests.
function(station_add_unit_tests_target)
  if(NOT STATION_BUILD_TESTS)
    return()
  endif()
  get_property(unit_tests GLOBAL PROPERTY STATION_UNIT_TESTS)
  add_custom_target(unit_tests DEPENDS ${unit_tests})
endfunction()
