# zanthe_add_version_resource(<target> <description>): gives a Windows program the version
# resource that Explorer's properties show, from the project's one version number. Elsewhere it
# does nothing. The description is ASCII: windres reads the script in the build's code page.

function(zanthe_add_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  set(ZANTHE_FILE_NAME ${target}${CMAKE_EXECUTABLE_SUFFIX})
  set(ZANTHE_INTERNAL_NAME ${target})
  set(ZANTHE_FILE_DESCRIPTION "${description}")
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE copyright REGEX "^Copyright \\(c\\) ")
  string(REGEX REPLACE "^Copyright \\(c\\) " "" ZANTHE_COPYRIGHT "${copyright}")
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/resources/version.rc.in ${script} @ONLY)
  target_sources(${target} PRIVATE ${script})
endfunction()
