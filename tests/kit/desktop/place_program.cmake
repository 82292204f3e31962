# cmake -DPROGRAM=<built program> -DDEST=<folder> -P place_program.cmake
# Puts the program into DEST as a hard link (a copy where linking fails), replacing an older one,
# so that the program's own folder, where it looks for its bundled engine, is DEST.
get_filename_component(name ${PROGRAM} NAME)
file(MAKE_DIRECTORY ${DEST})
file(REMOVE ${DEST}/${name})
file(CREATE_LINK ${PROGRAM} ${DEST}/${name} COPY_ON_ERROR)
