# Project-wide warning and sanitizer flags, applied through the tovane_flags interface target.
add_library(tovane_flags INTERFACE)
target_compile_options(tovane_flags INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
# GCC 12, optimising, takes an Asio coroutine frame's own operator delete for a mismatch with its new.
target_compile_options(tovane_flags INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
if(TOVANE_WERROR)
  target_compile_options(tovane_flags INTERFACE -Werror)
endif()
if(TOVANE_SANITIZE AND TOVANE_THREAD_SANITIZE)
  message(FATAL_ERROR "TOVANE_SANITIZE and TOVANE_THREAD_SANITIZE cannot be combined")
endif()
if(TOVANE_SANITIZE)
  # No vptr check: the UBSan runtime needs free descriptors for it (a pipe to probe the vtable,
  # /proc/self/environ for its options and suppressions at its first report), so with the
  # descriptor limit used up it reports live static objects such as Asio's error categories.
  # No function check (clang's alone): clang 14 cannot emit its prologue data for coroutines.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined
                      $<$<CXX_COMPILER_ID:Clang>:-fno-sanitize=function>)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TOVANE_THREAD_SANITIZE)
  # -Wno-tsan (GCC's): Asio's fences are not modelled by ThreadSanitizer; a report they caused would
  # still stop its test, so the warning at every Asio include adds nothing.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  add_link_options(-fsanitize=thread)
endif()
