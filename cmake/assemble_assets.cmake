# Fills the asset root ROOT from BOOT (run with cmake -P): the pages' producers when they exist,
# else the minimal pages kept in boot/.
foreach(var BOOT ROOT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "assemble_assets.cmake needs -D${var}=...")
  endif()
endforeach()
file(MAKE_DIRECTORY ${ROOT} ${ROOT}/setup)

function(run_producer script out)
  execute_process(COMMAND bash ${script} ${out} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${script} failed (${rc})")
  endif()
endfunction()

function(copy_page from to)
  if(NOT EXISTS ${from})
    message(FATAL_ERROR "${from} is missing and there is no build.sh beside it")
  endif()
  file(COPY_FILE ${from} ${to} ONLY_IF_DIFFERENT)
endfunction()

if(EXISTS ${BOOT}/build.sh)
  run_producer(${BOOT}/build.sh ${ROOT})
else()
  copy_page(${BOOT}/index.html ${ROOT}/index.html)
endif()

if(EXISTS ${BOOT}/setup/build.sh)
  run_producer(${BOOT}/setup/build.sh ${ROOT}/setup)
else()
  copy_page(${BOOT}/setup/index.html ${ROOT}/setup/index.html)
endif()
