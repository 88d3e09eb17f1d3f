# Install rules of a Windows build and its zip (included by CMakeLists.txt): the two programs, the
# component beside them, a short README.txt in Chinese and English, and the licence. The i686 build makes the -win32 zip,
# the x86_64 build the -win64 zip.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ZANTHE_WINDOWS_PACKAGE win64)
else()
  set(ZANTHE_WINDOWS_PACKAGE win32)
endif()
set(generated ${CMAKE_CURRENT_BINARY_DIR})

# The texts as Windows editors read them: CR LF line ends; the README starts with a UTF-8 byte
# order mark, so that its Chinese reads right whatever the system's code page.
configure_file(windows/README.txt.in ${generated}/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${generated}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)

# Everything goes into one folder named after the zip, so that the zip unpacks into it; the same
# rules serve the zip of this build alone (`cpack` here) and the zips of a run in the Linux build.
set(folder ${PROJECT_NAME}-${PROJECT_VERSION}-${ZANTHE_WINDOWS_PACKAGE})
install(TARGETS ZantheSpeedTest zanthe-speedtest-cli RUNTIME DESTINATION ${folder}
        COMPONENT ${ZANTHE_WINDOWS_PACKAGE})
# The component that the programs carry, byte for byte (a file is installed as it is, never
# stripped): a fresh unpack needs no write beside the programs, and an unpack over an older folder
# replaces the older version's component.
install(FILES $<TARGET_FILE:TernSocket> DESTINATION ${folder} COMPONENT ${ZANTHE_WINDOWS_PACKAGE})
install(FILES ${generated}/README.txt ${generated}/LICENSE.txt DESTINATION ${folder}
        COMPONENT ${ZANTHE_WINDOWS_PACKAGE})

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${folder})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
