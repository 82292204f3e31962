# GoogleTest executables, their cases discovered into CTest with labels and a time-out each.
# Cases are listed when CTest starts (not after each link), so a sanitizer build never runs its
# test programs while building, and a round that builds only some executables lists only those.
include(GoogleTest)
# Window and page tests claim ctest slots in half processors: the round that runs them gives ctest
# two slots per processor. A page test keeps about one and a half processors busy (Chromium and
# node) and claims three, so two never share a machine of two; a window test keeps about half of
# one busy on average (the program, its web process and Xvfb, mostly waiting on each other) and
# claims one, so one runs beside a page test.
# PROCESSORS gives a test its own claim in place of these.
set(TOVANE_PAGE_TEST_SLOTS 3)
set(TOVANE_WINDOW_TEST_SLOTS 1)

# add_tovane_test(NAME name SOURCES ... LIBS ... LABELS ... [TIMEOUT seconds] [PROCESSORS n]
#                 [DEFINITIONS ...] [INCLUDES ...] [DEPENDS ...] [OWN_PROGRAM])
# The tests of one folder that carry the same labels and processor claim (and run under the same
# emulator) are compiled into one test program, so a unity build has sources to batch and the
# folder links once. The program takes the largest time-out of its parts and the union of their
# libraries, definitions, include folders and dependencies; a group of one keeps its NAME, a larger
# group is named after its folder and labels. OWN_PROGRAM keeps a test in a program of its own, made
# at once, for a test that needs its own output folder or test properties.
function(add_tovane_test)
  cmake_parse_arguments(T "OWN_PROGRAM" "NAME;TIMEOUT;PROCESSORS" "SOURCES;LIBS;LABELS;DEFINITIONS;INCLUDES;DEPENDS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(T_OWN_PROGRAM)
    tovane_add_test_program(${T_NAME} "${T_SOURCES}" "${T_LIBS}" "${T_LABELS}" ${T_TIMEOUT}
      "${T_DEFINITIONS}" "${T_INCLUDES}" "${T_DEPENDS}" "${CMAKE_CROSSCOMPILING_EMULATOR}" "${T_PROCESSORS}")
    return()
  endif()
  set(labels ${T_LABELS})
  list(SORT labels)
  string(MAKE_C_IDENTIFIER "${labels}|${CMAKE_CROSSCOMPILING_EMULATOR}|${T_PROCESSORS}" group)
  set(p TOVANE_TEST_GROUP_${group})
  get_property(groups DIRECTORY PROPERTY TOVANE_TEST_GROUPS)
  if(NOT group IN_LIST groups)
    set_property(DIRECTORY APPEND PROPERTY TOVANE_TEST_GROUPS ${group})
    set_property(DIRECTORY PROPERTY ${p}_LABELS "${labels}")
    set_property(DIRECTORY PROPERTY ${p}_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
    set_property(DIRECTORY PROPERTY ${p}_PROCESSORS "${T_PROCESSORS}")
    set_property(DIRECTORY PROPERTY ${p}_TIMEOUT ${T_TIMEOUT})
  endif()
  get_property(timeout DIRECTORY PROPERTY ${p}_TIMEOUT)
  if(T_TIMEOUT GREATER timeout)
    set_property(DIRECTORY PROPERTY ${p}_TIMEOUT ${T_TIMEOUT})
  endif()
  foreach(part NAME SOURCES LIBS DEFINITIONS INCLUDES DEPENDS)
    set_property(DIRECTORY APPEND PROPERTY ${p}_${part} ${T_${part}})
  endforeach()
  get_property(deferred DIRECTORY PROPERTY TOVANE_TEST_GROUPS_DEFERRED)
  if(NOT deferred)
    set_property(DIRECTORY PROPERTY TOVANE_TEST_GROUPS_DEFERRED ON)
    cmake_language(DEFER CALL tovane_add_grouped_test_programs)
  endif()
endfunction()

# Called when a folder's CMakeLists.txt has run: one test program per group of its tests.
function(tovane_add_grouped_test_programs)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(MAKE_C_IDENTIFIER "${folder}" folder)
  get_property(groups DIRECTORY PROPERTY TOVANE_TEST_GROUPS)
  foreach(group IN LISTS groups)
    set(p TOVANE_TEST_GROUP_${group})
    foreach(part NAME SOURCES LIBS LABELS TIMEOUT DEFINITIONS INCLUDES DEPENDS EMULATOR PROCESSORS)
      get_property(${part} DIRECTORY PROPERTY ${p}_${part})
    endforeach()
    list(LENGTH NAME parts)
    if(parts GREATER 1)
      string(JOIN "_" NAME ${folder} ${LABELS})
      if(EMULATOR)
        string(APPEND NAME "_isolated")
      endif()
      if(PROCESSORS)
        string(APPEND NAME "_${PROCESSORS}cpu")
      endif()
      string(APPEND NAME "_tests")
    endif()
    foreach(part LIBS DEFINITIONS INCLUDES DEPENDS)
      list(REMOVE_DUPLICATES ${part})
    endforeach()
    tovane_add_test_program(${NAME} "${SOURCES}" "${LIBS}" "${LABELS}" ${TIMEOUT}
      "${DEFINITIONS}" "${INCLUDES}" "${DEPENDS}" "${EMULATOR}" "${PROCESSORS}")
  endforeach()
endfunction()

# One GoogleTest executable, its cases discovered into CTest with labels and a time-out each.
function(tovane_add_test_program name sources libs labels timeout definitions includes depends emulator claim)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${libs} GTest::gtest GTest::gtest_main tovane_flags)
  if(definitions)
    target_compile_definitions(${name} PRIVATE ${definitions})
  endif()
  if(includes)
    target_include_directories(${name} PRIVATE ${includes})
  endif()
  if(depends)
    add_dependencies(${name} ${depends})
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  set_property(GLOBAL APPEND PROPERTY TOVANE_TEST_PROGRAMS ${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${timeout}
    ENVIRONMENT "TOVANE_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
  # Labels are set after discovery: gtest_discover_tests would split a list of several labels.
  # An executable a round did not build stands as one "<name>_NOT_BUILT" entry with the same labels,
  # so the round's label filter leaves it out just as it would leave out its cases.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  set(processors 1)
  if(claim)
    set(processors ${claim})
  elseif("pages" IN_LIST labels)
    set(processors ${TOVANE_PAGE_TEST_SLOTS})
  elseif("gui" IN_LIST labels)
    set(processors ${TOVANE_WINDOW_TEST_SLOTS})
  endif()
  file(GENERATE OUTPUT ${labels_file} CONTENT
    "if(${name}_TESTS)
  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\" PROCESSORS ${processors})
elseif(NOT EXISTS \"$<TARGET_FILE:${name}>\")
  set_tests_properties(${name}_NOT_BUILT PROPERTIES LABELS \"${labels}\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  # Test executables of the window and page tests are left out of the headless round's target;
  # the headless ones are left out of "all" where that round builds them instead.
  if(NOT "gui" IN_LIST labels AND NOT "pages" IN_LIST labels)
    set_property(GLOBAL APPEND PROPERTY TOVANE_HEADLESS_TEST_TARGETS ${name})
    if(NOT TOVANE_HEADLESS_TESTS_IN_ALL)
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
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
