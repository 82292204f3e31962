# Checks cmake/assemble_assets.cmake: placeholders are copied when no producer exists, producers are
# run with the asset root (and its "setup" folder) when they do, and a failing or missing one fails.
# Run with -DSCRIPT=assemble_assets.cmake -DWORK=an-empty-folder.
file(REMOVE_RECURSE ${WORK})

function(assemble boot root expect_ok)
  execute_process(COMMAND ${CMAKE_COMMAND} -DBOOT=${boot} -DROOT=${root} -P ${SCRIPT}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "assembling ${boot} failed: ${err}")
  elseif(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "assembling ${boot} should have failed")
  endif()
endfunction()

function(expect_file path text)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "${path} is missing")
  endif()
  file(READ ${path} got)
  if(NOT got STREQUAL text)
    message(FATAL_ERROR "${path} holds '${got}', expected '${text}'")
  endif()
endfunction()

# Without producers the pages kept in boot/ are copied.
file(WRITE ${WORK}/plain/boot/index.html "boot")
file(WRITE ${WORK}/plain/boot/setup/index.html "wizard")
assemble(${WORK}/plain/boot ${WORK}/plain/root TRUE)
expect_file(${WORK}/plain/root/index.html "boot")
expect_file(${WORK}/plain/root/setup/index.html "wizard")

# With producers each is run with its output folder.
file(WRITE ${WORK}/made/boot/build.sh "printf produced > \"$1/index.html\"\nprintf '%s' \"$1\" > \"$1/args\"\n")
file(WRITE ${WORK}/made/boot/setup/build.sh "printf 'wizard build' > \"$1/index.html\"\n")
assemble(${WORK}/made/boot ${WORK}/made/root TRUE)
expect_file(${WORK}/made/root/index.html "produced")
expect_file(${WORK}/made/root/args "${WORK}/made/root")
expect_file(${WORK}/made/root/setup/index.html "wizard build")

# A failing producer fails the build step.
file(WRITE ${WORK}/broken/boot/build.sh "exit 3\n")
file(WRITE ${WORK}/broken/boot/setup/index.html "wizard")
assemble(${WORK}/broken/boot ${WORK}/broken/root FALSE)

# No producer and no page fails too, instead of packing a set without its boot page.
file(WRITE ${WORK}/empty/boot/setup/index.html "wizard")
assemble(${WORK}/empty/boot ${WORK}/empty/root FALSE)

file(REMOVE_RECURSE ${WORK})
