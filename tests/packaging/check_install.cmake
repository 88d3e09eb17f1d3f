# Installs the build into a fresh prefix and checks the layout: the real programs beside their
# component in lib/zanthe-speedtest/, links to them in bin/ that a shell finds and that start the
# program, the man pages, the licence, and what makes the dialog program appear in a desktop's menu.
# Called as: cmake -DBUILD_DIR=... -DPREFIX=... -DWITH_DIALOG=0|1 -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(programs zanthe-speedtest-cli)
if(WITH_DIALOG)
  list(APPEND programs zanthe-speedtest)
endif()

foreach(program IN LISTS programs)
  # Each program's documentation folder is named after the Debian package that carries it.
  foreach(path lib/zanthe-speedtest/${program} share/man/man1/${program}.1.gz
               share/doc/${program}/copyright share/doc/${program}/changelog.gz)
    if(NOT EXISTS ${PREFIX}/${path} OR IS_SYMLINK ${PREFIX}/${path})
      message(FATAL_ERROR "not installed as a file: ${path}")
    endif()
  endforeach()
  if(NOT IS_SYMLINK ${PREFIX}/bin/${program})
    message(FATAL_ERROR "bin/${program} is not a link")
  endif()
  file(READ_SYMLINK ${PREFIX}/bin/${program} target)
  if(NOT target STREQUAL "../lib/zanthe-speedtest/${program}")
    message(FATAL_ERROR "bin/${program} points to ${target}, not relatively into lib/zanthe-speedtest/")
  endif()
endforeach()
if(NOT EXISTS ${PREFIX}/lib/zanthe-speedtest/TernSocket.so)
  message(FATAL_ERROR "not installed: lib/zanthe-speedtest/TernSocket.so")
endif()
# The system service runs /usr/bin's CLI with settings in /etc: the package's alone, never part of
# an installation into a prefix (nor written to this machine's /etc by one).
if(EXISTS ${PREFIX}/lib/systemd)
  message(FATAL_ERROR "a prefix installation holds the package's system service")
endif()

# Started through its link, the CLI finds the component beside its real path.
execute_process(COMMAND ${PREFIX}/bin/zanthe-speedtest-cli --version
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 60)
if(NOT result EQUAL 0 OR NOT output MATCHES "^zanthe-speedtest-cli [0-9]")
  message(FATAL_ERROR "bin/zanthe-speedtest-cli --version: ${result} ${output} ${errors}")
endif()

if(WITH_DIALOG)
  file(READ ${PREFIX}/share/applications/zanthe-speedtest.desktop entry)
  foreach(line "[Desktop Entry]" "Type=Application" "Exec=zanthe-speedtest" "Icon=zanthe-speedtest"
               "Terminal=false" "Name[zh_CN]=Zanthe网络测速器")
    string(FIND "\n${entry}" "\n${line}\n" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "the desktop entry lacks: ${line}")
    endif()
  endforeach()

  # The icon is the 48x48 PNG that the theme folder's name promises (PNG width and height at bytes
  # 16..23).
  file(READ ${PREFIX}/share/icons/hicolor/48x48/apps/zanthe-speedtest.png header LIMIT 24 HEX)
  string(SUBSTRING "${header}" 0 16 signature)
  string(SUBSTRING "${header}" 32 16 size)
  if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT size STREQUAL "0000003000000030")
    message(FATAL_ERROR "the icon is not a 48x48 PNG: ${header}")
  endif()
endif()
file(REMOVE_RECURSE ${PREFIX})
