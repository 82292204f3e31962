# add_tovane_test(NAME name SOURCES ... LIBS ... LABELS ... [TIMEOUT seconds] [PROCESSORS n])
# One GoogleTest executable, its cases discovered into CTest with labels and a time-out each.
# Cases are listed when CTest starts (not after each link), so a sanitizer build never runs its
# test programs while building, and a round that builds only some executables lists only those.
include(GoogleTest)
# Window and page tests each keep about two processors busy (the program or Chromium, its web
# process, Xvfb or node with the stand-ins): they claim two of ctest's -j slots, so a parallel
# run holds at most half as many of them as -j and they do not starve each other's deadlines.
# PROCESSORS gives a test executable its own claim in place of this one.
set(TOVANE_HEAVY_TEST_PROCESSORS 2)

function(add_tovane_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;PROCESSORS" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main tovane_flags)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "TOVANE_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
  # Labels are set after discovery: gtest_discover_tests would split a list of several labels.
  # An executable a round did not build stands as one "<name>_NOT_BUILT" entry with the same labels,
  # so the round's label filter leaves it out just as it would leave out its cases.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
  set(processors 1)
  if(T_PROCESSORS)
    set(processors ${T_PROCESSORS})
  elseif("gui" IN_LIST T_LABELS)
    set(processors ${TOVANE_HEAVY_TEST_PROCESSORS})
  endif()
  file(GENERATE OUTPUT ${labels_file} CONTENT
    "if(${T_NAME}_TESTS)
  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"${T_LABELS}\" PROCESSORS ${processors})
elseif(NOT EXISTS \"$<TARGET_FILE:${T_NAME}>\")
  set_tests_properties(${T_NAME}_NOT_BUILT PROPERTIES LABELS \"${T_LABELS}\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  # Test executables of the window and page tests are left out of the headless round's target;
  # the headless ones are left out of "all" where that round builds them instead.
  if(NOT "gui" IN_LIST T_LABELS AND NOT "pages" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY TOVANE_HEADLESS_TEST_TARGETS ${T_NAME})
    if(NOT TOVANE_HEADLESS_TESTS_IN_ALL)
      set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endif()
endfunction()

# tovane_headless_tests: every test executable without the gui or pages label, with what those
# tests run (stand-ins, helper programs); the sanitizer rounds build this target, not "all".
function(add_tovane_headless_tests_target)
  get_property(targets GLOBAL PROPERTY TOVANE_HEADLESS_TEST_TARGETS)
  add_custom_target(tovane_headless_tests)
  if(targets)
    add_dependencies(tovane_headless_tests ${targets})
  endif()
endfunction()
