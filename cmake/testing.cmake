# add_tovane_test(NAME name SOURCES ... LIBS ... LABELS ... [TIMEOUT seconds])
# One GoogleTest executable, its cases discovered into CTest with labels and a time-out each.
include(GoogleTest)
function(add_tovane_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main tovane_flags)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "TOVANE_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
