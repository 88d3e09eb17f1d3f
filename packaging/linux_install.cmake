# Install rules of the Linux build and the Debian packages' settings (included by CMakeLists.txt).
#
# Two packages: zanthe-speedtest-cli (component cli: the CLI, the TCP component, the service) needs
# no display and no Qt, for servers; zanthe-speedtest (component dialog: the Qt dialog program, its
# menu entry and icon) depends on it for the component that both programs load.
include(GNUInstallDirs)

set(ZANTHE_PRIVATE_DIR lib/zanthe-speedtest)
set(generated ${CMAKE_CURRENT_BINARY_DIR})

set(programs zanthe-speedtest-cli)
set(zanthe-speedtest-cli_component cli)
if(TARGET zanthe-speedtest)
  list(APPEND programs zanthe-speedtest)
  set(zanthe-speedtest_component dialog)
endif()

# The component is a plain file for the programs to dlopen, not a library for others to link: no
# execute bit.
install(TARGETS TernSocket LIBRARY DESTINATION ${ZANTHE_PRIVATE_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT cli)

# Relative links in bin/, made here and installed as links, so that they hold in any prefix and in
# the package's staging folder alike.
file(RELATIVE_PATH to_private /${CMAKE_INSTALL_BINDIR} /${ZANTHE_PRIVATE_DIR})
foreach(program IN LISTS programs)
  set(component ${${program}_component})
  # The real program beside the component, in the private folder.
  install(TARGETS ${program} RUNTIME DESTINATION ${ZANTHE_PRIVATE_DIR} COMPONENT ${component})
  file(MAKE_DIRECTORY ${generated}/bin)
  file(CREATE_LINK ${to_private}/${program} ${generated}/bin/${program} SYMBOLIC)
  install(FILES ${generated}/bin/${program} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  # Man pages are stored compressed, without a time stamp, as Debian asks.
  configure_file(linux/${program}.1.in ${generated}/man/${program}.1 @ONLY)
  add_custom_command(OUTPUT ${generated}/man/${program}.1.gz
    COMMAND gzip -9 -n -c ${generated}/man/${program}.1 > ${generated}/man/${program}.1.gz
    DEPENDS ${generated}/man/${program}.1
    VERBATIM)
  list(APPEND man_pages ${generated}/man/${program}.1.gz)
  install(FILES ${generated}/man/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT ${component})
endforeach()
add_custom_target(zanthe_man_pages ALL DEPENDS ${man_pages})

# The desktop's menu entry and its icon.
if(TARGET zanthe-speedtest)
  install(FILES ${PROJECT_SOURCE_DIR}/app/qt/zanthe-speedtest.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT dialog)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/zanthe-speedtest.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps COMPONENT dialog)
endif()

# The system service and its settings belong to the package alone: its unit runs /usr/bin's CLI,
# and its settings lie in /etc whatever the prefix. A plain `cmake --install` into a prefix (as a
# user, under ~/.local) leaves both out; the package's component installation takes them.
install(FILES linux/zanthe-speedtest-listen.service DESTINATION lib/systemd/system
        COMPONENT cli EXCLUDE_FROM_ALL)
install(FILES linux/zanthe-speedtest-listen.default DESTINATION /etc/default
        RENAME zanthe-speedtest-listen COMPONENT cli EXCLUDE_FROM_ALL)

# The copyright file in Debian's machine-readable form, its licence text taken from LICENSE, whose
# copyright line it repeats.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
set(ZANTHE_LICENSE_TEXT "")
foreach(line IN LISTS license_lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(ZANTHE_COPYRIGHT "${CMAKE_MATCH_1}")
  elseif(NOT line STREQUAL "MIT License")
    if(line STREQUAL "")
      set(line ".")
    endif()
    string(APPEND ZANTHE_LICENSE_TEXT " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" ZANTHE_LICENSE_TEXT "${ZANTHE_LICENSE_TEXT}")
string(REGEX REPLACE "\n$" "" ZANTHE_LICENSE_TEXT "${ZANTHE_LICENSE_TEXT}")
configure_file(linux/copyright.in ${generated}/doc/copyright @ONLY)

# Who answers for the package; the changelog names them too.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
    "Zanthe Speed Test developers <zanthe-speedtest@example.org>"
    CACHE STRING "Maintainer field of the Debian package: Name <address>")
# The changelog's date is the time of configuration, or SOURCE_DATE_EPOCH for a reproducible build.
string(TIMESTAMP ZANTHE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(linux/changelog.in ${generated}/doc/changelog @ONLY)
add_custom_command(OUTPUT ${generated}/doc/changelog.gz
  COMMAND gzip -9 -n -c ${generated}/doc/changelog > ${generated}/doc/changelog.gz
  DEPENDS ${generated}/doc/changelog
  VERBATIM)
add_custom_target(zanthe_changelog ALL DEPENDS ${generated}/doc/changelog.gz)
# Each package has its own documentation folder, as Debian asks.
foreach(program IN LISTS programs)
  install(FILES ${generated}/doc/copyright ${generated}/doc/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${program} COMPONENT ${${program}_component})
endforeach()

# The Debian packages, one per component from the same run: <package>_<version>_<arch>.deb, their
# dependencies read from each package's programs and libraries by dpkg-shlibdeps, so that the CLI's
# package depends on no Qt library.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE zanthe-speedtest)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The component lies in a private folder, outside the linker's search path: no ldconfig calls.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_LDCONFIG OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The defaults file is installed to /etc itself, outside the prefix: staged through DESTDIR, which
# installs into CPACK_INSTALL_PREFIX.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME zanthe-speedtest-cli)
set(CPACK_DEBIAN_CLI_DESCRIPTION "${ZANTHE_DESCRIPTION}
This package holds zanthe-speedtest-cli, the headless program for machines
without a display, which also draws speed logs as SVG charts, and the
zanthe-speedtest-listen service that runs its server (installed, not enabled).")
# The service's settings survive upgrades; its start, stop and purge are handled here.
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/cli/conffiles ${CMAKE_CURRENT_SOURCE_DIR}/linux/cli/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/cli/prerm ${CMAKE_CURRENT_SOURCE_DIR}/linux/cli/postrm)

set(CPACK_DEBIAN_DIALOG_PACKAGE_NAME zanthe-speedtest)
set(CPACK_DEBIAN_DIALOG_DESCRIPTION "${ZANTHE_DESCRIPTION}
This package holds the Qt dialog program, zanthe-speedtest. The TCP component
it loads comes with zanthe-speedtest-cli.")
set(CPACK_DEBIAN_DIALOG_PACKAGE_DEPENDS "zanthe-speedtest-cli (= ${PROJECT_VERSION})")

# `cpack --preset release` adds the zips of the Windows builds (cpack_generators.cmake).
set(CPACK_ZANTHE_WINDOWS_BUILDS
    ${PROJECT_SOURCE_DIR}/build/win32 ${PROJECT_SOURCE_DIR}/build/win64
    CACHE STRING "The Windows build trees that `cpack -G ZIP` in the Linux build packs, one zip each")
set(CPACK_ZANTHE_PROJECT_NAME ${PROJECT_NAME})
# Beside each zip, its installer (windows/make_installer.cmake).
set(CPACK_ZANTHE_PACKAGING_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cpack_generators.cmake)
