# Warnings, sanitizers and the Windows runtime, for every target of the project.

add_compile_options(-Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # The sources hold Chinese captions as UTF-8; keep them UTF-8 in the objects.
  add_compile_options(-finput-charset=UTF-8 -fexec-charset=UTF-8)
endif()

if(ZANTHE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ZANTHE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ZANTHE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZANTHE_SANITIZE must be empty, address or thread")
endif()

if(WIN32)
  # Self-contained programs: no MinGW runtime DLLs beside them, Unicode Win32 API by default.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
endif()

find_package(Threads REQUIRED)
