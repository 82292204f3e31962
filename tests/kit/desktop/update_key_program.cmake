# cmake -DPUB=<minisign public key file> -DIN=<updater_key.cpp.in> -DOUT=<source> -P update_key_program.cmake
# Writes the update key's translation unit with the Base64 of the public key file.
execute_process(COMMAND base64 -w0 ${PUB} OUTPUT_VARIABLE TOVANE_UPDATER_PUBKEY RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot read ${PUB}")
endif()
configure_file(${IN} ${OUT} @ONLY)
