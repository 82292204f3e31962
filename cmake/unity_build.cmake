# Unity builds for the libraries: a library's sources are compiled in batches of up to 16, so
# the Asio, Beast and JSON templates they share are parsed, instantiated and optimised once per
# batch instead of once per source.
#
# Under ccache they are off by default: a changed source would recompile its whole batch, while
# ccache already skips the sources that did not change. -DTOVANE_UNITY=ON checks a change the way
# a clean CI build compiles it.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(tovane_unity_default OFF)
else()
  set(tovane_unity_default ON)
endif()
option(TOVANE_UNITY "Compile each library's sources in batches" ${tovane_unity_default})

# tovane_use_unity_builds(): every static library of this folder and the folders below it is
# compiled in batches.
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
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
        # In a batch each source is an included file, where GCC would warn about every type in an
        # unnamed namespace that a coroutine frame uses. A batch also inlines more, and GCC 12
        # then takes Asio's coroutine frame allocation for a mismatched new and delete, as the
        # sources that silence it one by one already note.
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage -Wno-mismatched-new-delete)
      endif()
    endforeach()
  endwhile()
endfunction()
