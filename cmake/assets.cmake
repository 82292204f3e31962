# Embedded assets: the asset root is assembled from boot/ by its producers, then packed by
# tovane_asset_packer into a table of brotli blobs compiled into a library.

# tovane_assemble_asset_root(ROOT STAMP_VAR): a build step that fills ROOT from boot/ whenever a
# file under boot/ changes; sets STAMP_VAR to the step's output for dependants.
function(tovane_assemble_asset_root root stamp_var)
  set(boot ${PROJECT_SOURCE_DIR}/boot)
  file(GLOB_RECURSE boot_files CONFIGURE_DEPENDS ${boot}/*)
  list(FILTER boot_files EXCLUDE REGEX "/(node_modules|dist|\\.vite)/")
  set(stamp ${CMAKE_BINARY_DIR}/assets-root.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    # the pages name the same web hosts as the shell's build settings
    COMMAND ${CMAKE_COMMAND} -E env TOVANE_SITE_HOST=${TOVANE_SITE_HOST} TOVANE_DOCS_HOST=${TOVANE_DOCS_HOST}
            TOVANE_NUVARO_HOST=${TOVANE_NUVARO_HOST} TOVANE_OLLAMA_HOST=${TOVANE_OLLAMA_HOST}
            ${CMAKE_COMMAND} -DBOOT=${boot} -DROOT=${root} -P ${PROJECT_SOURCE_DIR}/cmake/assemble_assets.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${boot_files} ${PROJECT_SOURCE_DIR}/cmake/assemble_assets.cmake
    COMMENT "Assembling the embedded pages"
    VERBATIM)
  set(${stamp_var} ${stamp} PARENT_SCOPE)
endfunction()

# tovane_pack_assets(TARGET name ROOT dir FUNCTION qualified::name [DEPENDS ...]): a static
# library defining `asset_set FUNCTION()` over every file under ROOT.
function(tovane_pack_assets)
  cmake_parse_arguments(A "" "TARGET;ROOT;FUNCTION" "DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${A_TARGET}_table.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND tovane_asset_packer ${A_ROOT} ${out} ${A_FUNCTION}
    DEPENDS tovane_asset_packer ${A_DEPENDS}
    COMMENT "Packing the assets of ${A_ROOT}"
    VERBATIM)
  add_library(${A_TARGET} STATIC ${out})
  target_link_libraries(${A_TARGET} PUBLIC tovane_manifest)
endfunction()
