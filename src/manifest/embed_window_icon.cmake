# Writes a C++ source holding the 32 x 32 application icon as straight RGBA bytes, top row first
# (run with cmake -P, -DPNG=icon.png -DOUT=file.cpp).
set(raw ${OUT}.rgba)
execute_process(COMMAND convert ${PNG} -background none -depth 8 rgba:${raw} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read ${PNG} (convert exited with ${rc})")
endif()
file(READ ${raw} hex HEX)
file(REMOVE ${raw})
string(LENGTH "${hex}" length)
if(NOT length EQUAL 8192)
  message(FATAL_ERROR "${PNG} is not a 32 x 32 image")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT}.tmp "// Generated from the application icon's 32 x 32 image; do not edit.
#include \"manifest/window_icon.hpp\"

namespace tovane::manifest {

window_icon_pixels default_window_icon_pixels() {
  return {
    ${bytes}
  };
}

}  // namespace tovane::manifest
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
