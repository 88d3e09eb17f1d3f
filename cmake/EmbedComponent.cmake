# zanthe_embed_component(<target>): puts the TernSocket component of this build into <target> as
# its resource named "TernSocket", so that the program can write the component next to itself.
#
# Windows: an RCDATA resource. Linux: the bytes linked into the executable (.incbin), found by
# platform/posix/embedded_resource.cpp through the symbols zanthe_resource_TernSocket_begin/_end.

function(zanthe_embed_component target)
  zanthe_embed_library_as_component(${target} TernSocket)
endfunction()

# zanthe_embed_library_as_component(<target> <library>): the same with the file of another library
# target in the component's place; the loader's tests embed small fixture libraries this way.
function(zanthe_embed_library_as_component target library)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded)
  # A copy at a fixed path that the resource source names and depends on, so that the program is
  # re-linked whenever the library changes.
  if(WIN32)
    set(copy ${dir}/TernSocket.dll.bin)
    set(src ${dir}/component_resource.rc)
    set(content "TernSocket RCDATA \"${copy}\"\n")
  else()
    set(copy ${dir}/TernSocket.so.bin)
    set(src ${dir}/component_resource.S)
    set(content
      "    .section .rodata\n"
      "    .balign 16\n"
      "    .global zanthe_resource_TernSocket_begin\n"
      "zanthe_resource_TernSocket_begin:\n"
      "    .incbin \"${copy}\"\n"
      "    .global zanthe_resource_TernSocket_end\n"
      "zanthe_resource_TernSocket_end:\n"
      "    .section .note.GNU-stack,\"\",@progbits\n")
    string(JOIN "" content ${content})
  endif()
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${library}> ${copy}
    DEPENDS ${library}
    COMMENT "Copying ${library} for embedding into ${target}"
    VERBATIM)

  # Rewritten only when it changes, so that a new configure run does not rebuild every program.
  set(old "")
  if(EXISTS ${src})
    file(READ ${src} old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${src} "${content}")
  endif()

  set_source_files_properties(${src} PROPERTIES OBJECT_DEPENDS ${copy})
  target_sources(${target} PRIVATE ${src} ${copy})
endfunction()
