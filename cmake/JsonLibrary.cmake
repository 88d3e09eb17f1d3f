# nlohmann/json, Debian's header-only JSON library (nlohmann-json3-dev), for the headless front
# end's JSON lines. The Windows builds take the same headers: they are plain C++, so the static
# Windows program stays one file. Only the library's own folder is copied into the build tree,
# because adding /usr/include itself to a MinGW build would hide MinGW's C headers behind glibc's.
find_path(ZANTHE_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(zanthe_json_copy ${CMAKE_BINARY_DIR}/third_party/json)
file(COPY ${ZANTHE_JSON_INCLUDE}/nlohmann DESTINATION ${zanthe_json_copy})
add_library(zanthe_json INTERFACE)
target_include_directories(zanthe_json SYSTEM INTERFACE ${zanthe_json_copy})
