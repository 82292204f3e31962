# Third-party libraries, all from Debian packages (installed by scripts/install-deps).
find_package(Threads REQUIRED)
# Boost's own CMake package files (Debian ships them) define Boost::headers and Boost::url.
find_package(Boost 1.81.0 EXACT CONFIG REQUIRED COMPONENTS url)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
find_package(GTest REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc)

# Asio and Beast are compiled once, in tovane_asio, instead of in every translation unit.
add_library(tovane_asio STATIC ${CMAKE_CURRENT_LIST_DIR}/asio_impl.cpp)
target_compile_definitions(tovane_asio PUBLIC
  BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION BOOST_ASIO_NO_DEPRECATED)
target_link_libraries(tovane_asio PUBLIC Boost::headers Boost::url OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
