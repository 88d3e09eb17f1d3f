# Boost.Beast on Boost.Asio, the HTTP server behind the CLI's --metrics, from Debian's libboost-dev.
# Both are header-only (Boost.System too, since 1.69), so the static Windows programs stay one file
# and need no new DLL. Only the boost/ folder is put on the include path, through a link in the
# build tree: the cross-compilers must not see the host's other headers in /usr/include.
find_path(ZANTHE_BOOST_INCLUDE boost/beast.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT ZANTHE_BOOST_INCLUDE)
  message(FATAL_ERROR "Boost's headers (boost/beast.hpp) are not in /usr/include: run scripts/install-deps.sh")
endif()
set(zanthe_boost_link ${CMAKE_BINARY_DIR}/third_party/boost-headers)
file(MAKE_DIRECTORY ${zanthe_boost_link})
if(NOT EXISTS ${zanthe_boost_link}/boost)
  file(CREATE_LINK ${ZANTHE_BOOST_INCLUDE}/boost ${zanthe_boost_link}/boost SYMBOLIC)
endif()
add_library(zanthe_http INTERFACE)
target_include_directories(zanthe_http SYSTEM INTERFACE ${zanthe_boost_link})
# No deprecated interfaces, no MSVC auto-linking, and Asio's own error categories header-only.
target_compile_definitions(zanthe_http INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_ALL_NO_LIB
  BOOST_BEAST_USE_STD_STRING_VIEW)
target_link_libraries(zanthe_http INTERFACE Threads::Threads)
if(WIN32)
  target_link_libraries(zanthe_http INTERFACE ws2_32 mswsock)
endif()
