# Links with lld when the toolchain can: on these debug-info-heavy test programs it takes a
# fraction of the default linker's time, and the sanitizer rounds link every test program again.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TOVANE_HAS_LLD)
if(TOVANE_HAS_LLD)
  add_link_options(-fuse-ld=lld)
endif()
