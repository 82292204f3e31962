# Links with lld when the toolchain can: on these debug-info-heavy test programs it takes a
# fraction of the default linker's time, and the sanitizer rounds link every test program again.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TOVANE_HAS_LLD)
if(TOVANE_HAS_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Compresses debug sections in objects and programs: the line tables of some hundred test programs
# otherwise take gigabytes of a CI machine's disk.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-gz TOVANE_HAS_COMPRESSED_DEBUG)
if(TOVANE_HAS_COMPRESSED_DEBUG)
  add_compile_options(-gz)
  add_link_options(-gz)
endif()
