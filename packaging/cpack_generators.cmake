# Read by cpack once for each generator of a run in the Linux build (CPACK_PROJECT_CONFIG_FILE).
# The DEB generator packs the Linux build itself. The ZIP generator packs the Windows builds
# instead, one zip for each: <project>-<version>-win32.zip from the i686 build, -win64.zip from the
# x86_64 build. Each Windows build installs its files as the component named after its zip. Beside
# each zip comes its installer, <project>-<version>-win32-setup.exe and -win64-setup.exe.
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_INSTALL_CMAKE_PROJECTS "")
  set(CPACK_COMPONENTS_ALL "")
  foreach(build IN LISTS CPACK_ZANTHE_WINDOWS_BUILDS)
    get_filename_component(package ${build} NAME)
    if(NOT EXISTS ${build}/cmake_install.cmake)
      message(FATAL_ERROR "No Windows build in ${build}: build the ${package} preset first "
                          "(cmake --preset ${package} && cmake --build --preset ${package})")
    endif()
    set(name ${CPACK_ZANTHE_PROJECT_NAME}-${CPACK_PACKAGE_VERSION}-${package})
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${build} ${CPACK_ZANTHE_PROJECT_NAME} ${package} /)
    list(APPEND CPACK_COMPONENTS_ALL ${package})
    string(TOUPPER ${package} upper)
    # The components each install project brings, named by the project's component field.
    set(CPACK_COMPONENTS_${upper} ${package})
    set(CPACK_ARCHIVE_${upper}_FILE_NAME ${name})
  endforeach()
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING IGNORE)
  # The Windows builds install into the folder named after their zip already.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
  # Only the Debian packages install outside their prefix.
  set(CPACK_SET_DESTDIR OFF)
  # Then an installer of each zip's files (NSIS), beside it.
  set(CPACK_POST_BUILD_SCRIPTS ${CPACK_ZANTHE_PACKAGING_DIR}/windows_installers.cmake)
endif()
