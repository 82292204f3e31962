# Unity builds for the libraries and test programs: a target's sources are compiled in batches,
# so the Asio, Beast, JSON and GoogleTest templates they share are parsed, instantiated and
# optimised once per batch instead of once per source.
#
# Under ccache they are off by default: a changed source would recompile its whole batch, while
# ccache already skips the sources that did not change. -DTOVANE_UNITY=ON checks a change the way
# a clean CI build compiles it.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(tovane_unity_default OFF)
else()
  set(tovane_unity_default ON)
endif()
option(TOVANE_UNITY "Compile the sources of each library and test program in batches" ${tovane_unity_default})

# tovane_use_unity_builds(): every static library of this folder and the folders below it, and
# every test program (their headers, GoogleTest's among them, cost more than their tests), is
# compiled in batches.
set(TOVANE_TEST_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per batch of a test program in a unity build")
function(tovane_use_unity_builds)
  if(NOT TOVANE_UNITY)
    return()
  endif()
  set(folders ${CMAKE_CURRENT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        tovane_batch_sources(${target} 16)
      endif()
    endforeach()
  endwhile()
  get_property(test_programs GLOBAL PROPERTY TOVANE_TEST_PROGRAMS)
  foreach(target IN LISTS test_programs)
    tovane_batch_sources(${target} ${TOVANE_TEST_UNITY_BATCH_SIZE})
  endforeach()
endfunction()

function(tovane_batch_sources target batch_size)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch_size})
  # In a batch each source is an included file, where GCC would warn about every type in an
  # unnamed namespace that a coroutine frame uses.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()
