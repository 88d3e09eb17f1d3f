# Run by cpack after it made the Windows zips (CPACK_POST_BUILD_SCRIPTS): each zip is unpacked and
# its files become an installer beside it, <zip's name>-setup.exe, so that the installer holds
# exactly what the zip holds.
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
  if(NOT zip MATCHES "-(win32|win64)\\.zip$")
    continue()
  endif()
  set(package ${CMAKE_MATCH_1})
  # The zips are made in cpack's own folder and copied to the packages' folder afterwards; the
  # installers are written there at once.
  get_filename_component(name ${zip} NAME_WLE)
  set(base ${CPACK_PACKAGE_DIRECTORY}/${name})
  set(stage ${CPACK_TOPLEVEL_DIRECTORY}/installer-${package})
  file(REMOVE_RECURSE ${stage})
  file(MAKE_DIRECTORY ${stage})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${stage} RESULT_VARIABLE unpacked)
  if(NOT unpacked EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${zip}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${stage}/${CPACK_ZANTHE_PROJECT_NAME}-${CPACK_PACKAGE_VERSION}-${package}
            -DPACKAGE=${package} -DVERSION=${CPACK_PACKAGE_VERSION} -DOUTPUT=${base}-setup.exe
            -P ${CPACK_ZANTHE_PACKAGING_DIR}/windows/make_installer.cmake
    RESULT_VARIABLE made)
  file(REMOVE_RECURSE ${stage})
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "cannot make the installer of ${zip}")
  endif()
  message(STATUS "CPack: - installer: ${base}-setup.exe generated.")
endforeach()
