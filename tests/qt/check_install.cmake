# Installs the build into a fresh prefix and checks what makes the dialog program appear in a
# desktop's menu. Called as: cmake -DBUILD_DIR=... -DPREFIX=... -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

foreach(path bin/zanthe-speedtest bin/TernSocket.so share/applications/zanthe-speedtest.desktop
             share/icons/hicolor/48x48/apps/zanthe-speedtest.png)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(READ ${PREFIX}/share/applications/zanthe-speedtest.desktop entry)
foreach(line "[Desktop Entry]" "Type=Application" "Exec=zanthe-speedtest" "Icon=zanthe-speedtest"
             "Terminal=false" "Name[zh_CN]=Zanthe网络测速器")
  string(FIND "\n${entry}" "\n${line}\n" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the desktop entry lacks: ${line}")
  endif()
endforeach()

# The icon is the 48x48 PNG that the theme folder's name promises (PNG width and height at bytes 16..23).
file(READ ${PREFIX}/share/icons/hicolor/48x48/apps/zanthe-speedtest.png header LIMIT 24 HEX)
string(SUBSTRING "${header}" 0 16 signature)
string(SUBSTRING "${header}" 32 16 size)
if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT size STREQUAL "0000003000000030")
  message(FATAL_ERROR "the icon is not a 48x48 PNG: ${header}")
endif()
file(REMOVE_RECURSE ${PREFIX})
