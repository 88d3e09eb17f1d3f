# zanthe_write_module_definition(<entry point list> <.def file>): the export list of the 32-bit
# Windows component, written from socket/tern_socket_entry_points.h at configure time (and again
# whenever the list changes), so that the list stays the only place that names the entry points.
#
# Each line names the __stdcall symbol as the compiler decorates it, name@N with N the bytes of its
# arguments; the link option --kill-at then exports it under its plain name, while the import
# library keeps the decorated names, so that code compiled against tern_socket.h can still link to
# it. Every parameter of the interface is a pointer or a 32-bit number, 4 bytes on the stack; a
# parameter of another size would name a symbol that the object lacks, and the link would fail.
function(zanthe_write_module_definition list output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  # The entries follow the list's #define; each is X(result, name, (parameters), (arguments)).
  file(READ ${list} text)
  string(FIND "${text}" "#define TERN_SOCKET_ENTRY_POINTS(X)" start)
  if(start LESS 0)
    message(FATAL_ERROR "${list} holds no TERN_SOCKET_ENTRY_POINTS")
  endif()
  string(SUBSTRING "${text}" ${start} -1 text)
  set(entryPattern "X\\([^,()]+,[ \t]*([A-Za-z_0-9]+),[ \t]*\\(([^)]*)\\)")
  string(REGEX MATCHALL "${entryPattern}" entries "${text}")
  if(NOT entries)
    message(FATAL_ERROR "${list}: no entry point could be read")
  endif()
  set(content "; Written by CMake from ${list}.\nLIBRARY TernSocket.dll\nEXPORTS\n")
  foreach(entry IN LISTS entries)
    string(REGEX MATCH "${entryPattern}" ignored "${entry}")
    set(name ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_2}" parameters)
    if(parameters STREQUAL "void" OR parameters STREQUAL "")
      set(count 0)
    else()
      string(REGEX REPLACE "[^,]" "" commas "${parameters}")
      string(LENGTH "${commas}" count)
      math(EXPR count "${count} + 1")
    endif()
    math(EXPR bytes "${count} * 4")
    string(APPEND content "${name}@${bytes}\n")
  endforeach()
  # Written through a copy that changes the file only when its content does, so that a new configure
  # run relinks nothing.
  file(WRITE ${output}.new "${content}")
  configure_file(${output}.new ${output} COPYONLY)
endfunction()
