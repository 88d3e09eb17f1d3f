# cpp-httplib, the HTTP server behind the CLI's --metrics, as the single header of Debian's
# cpp-httplib source package (scripts/install-deps.sh puts it in /usr/local/src/cpp-httplib).
# Header-only, so the static Windows programs stay one file. Its optional TLS, zlib and brotli
# support stay off (none of CPPHTTPLIB_*_SUPPORT is defined), and it waits on its sockets with
# poll() (WSAPoll on Windows): a server with thousands of clients holds descriptors beyond select()'s
# FD_SETSIZE.
set(ZANTHE_HTTPLIB_DIR /usr/local/src/cpp-httplib CACHE PATH "The folder of cpp-httplib's single header")
find_path(ZANTHE_HTTPLIB_INCLUDE httplib.h PATHS ${ZANTHE_HTTPLIB_DIR} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT ZANTHE_HTTPLIB_INCLUDE)
  message(FATAL_ERROR "cpp-httplib's httplib.h is not in ${ZANTHE_HTTPLIB_DIR}: run scripts/install-deps.sh")
endif()
# Copied alone into the build tree, as the JSON library is, so no other header comes along.
set(zanthe_httplib_copy ${CMAKE_BINARY_DIR}/third_party/httplib)
file(COPY ${ZANTHE_HTTPLIB_INCLUDE}/httplib.h DESTINATION ${zanthe_httplib_copy})
add_library(zanthe_httplib INTERFACE)
target_include_directories(zanthe_httplib SYSTEM INTERFACE ${zanthe_httplib_copy})
target_compile_definitions(zanthe_httplib INTERFACE CPPHTTPLIB_USE_POLL)
target_link_libraries(zanthe_httplib INTERFACE Threads::Threads)
if(WIN32)
  target_link_libraries(zanthe_httplib INTERFACE ws2_32)
endif()
