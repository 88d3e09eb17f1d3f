# zanthe_embed_component(<target>): puts the TernSocket component of this build into <target> as
# its resource named "TernSocket", so that the program can write the component next to itself.
#
# Windows: an RCDATA resource. Linux: the bytes linked into the executable (.incbin), found by
# platform/posix/embedded_resource.cpp through the symbols zanthe_resource_TernSocket_begin/_end.

set(ZANTHE_EMBED_DIR ${CMAKE_BINARY_DIR}/embedded)

function(zanthe_embed_component target)
  if(WIN32)
    set(copy ${ZANTHE_EMBED_DIR}/TernSocket.dll.bin)
  else()
    set(copy ${ZANTHE_EMBED_DIR}/TernSocket.so.bin)
  endif()
  # One copy at a fixed path that the resource sources depend on, so that every program is
  # re-linked whenever the component changes.
  if(NOT TARGET zanthe_component_copy)
    add_custom_command(OUTPUT ${copy}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ZANTHE_EMBED_DIR}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:TernSocket> ${copy}
      DEPENDS TernSocket
      COMMENT "Copying the component for embedding")
    add_custom_target(zanthe_component_copy DEPENDS ${copy})
  endif()
  add_dependencies(${target} zanthe_component_copy)

  if(WIN32)
    set(src ${ZANTHE_EMBED_DIR}/component_resource.rc)
    if(NOT EXISTS ${src})
      file(WRITE ${src} "TernSocket RCDATA \"${copy}\"\n")
    endif()
  else()
    set(src ${ZANTHE_EMBED_DIR}/component_resource.S)
    if(NOT EXISTS ${src})
      file(WRITE ${src}
        "    .section .rodata\n"
        "    .balign 16\n"
        "    .global zanthe_resource_TernSocket_begin\n"
        "zanthe_resource_TernSocket_begin:\n"
        "    .incbin \"${copy}\"\n"
        "    .global zanthe_resource_TernSocket_end\n"
        "zanthe_resource_TernSocket_end:\n"
        "    .section .note.GNU-stack,\"\",@progbits\n")
    endif()
  endif()
  set_source_files_properties(${src} PROPERTIES OBJECT_DEPENDS ${copy})
  target_sources(${target} PRIVATE ${src})
endfunction()
