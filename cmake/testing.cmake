# add_tovane_test(NAME name SOURCES ... LIBS ... LABELS ... [TIMEOUT seconds])
# One GoogleTest executable, its cases discovered into CTest with labels and a time-out each.
include(GoogleTest)
# Window and page tests each keep about two processors busy (the program or Chromium, its web
# process, Xvfb or node with the stand-ins): they claim two of ctest's -j slots, so a parallel
# run holds at most half as many of them as -j and they do not starve each other's deadlines.
set(TOVANE_HEAVY_TEST_PROCESSORS 2)

function(add_tovane_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main tovane_flags)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "TOVANE_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
  # Labels are set after discovery: gtest_discover_tests would split a list of several labels.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
  set(processors 1)
  if("gui" IN_LIST T_LABELS)
    set(processors ${TOVANE_HEAVY_TEST_PROCESSORS})
  endif()
  file(WRITE ${labels_file}
    "if(${T_NAME}_TESTS)\n  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"${T_LABELS}\" PROCESSORS ${processors})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()
