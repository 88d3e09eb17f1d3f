# Makes the installer of one Windows build with NSIS (Debian's nsis):
#   cmake -DFOLDER=DIR -DPACKAGE=win32|win64 -DVERSION=a.b.c -DOUTPUT=FILE.exe -P make_installer.cmake
# FOLDER holds exactly the files to install, as the build's zip unpacks them; the installer installs
# each of them and its uninstaller deletes each again. The package step runs it for each zip
# (windows_installers.cmake); the installer's test runs it for an older version too.
foreach(variable FOLDER PACKAGE VERSION OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "make_installer.cmake needs -D${variable}=...")
  endif()
endforeach()
find_program(ZANTHE_MAKENSIS makensis)
if(NOT ZANTHE_MAKENSIS)
  message(FATAL_ERROR "makensis is missing: install Debian's nsis (scripts/install-deps.sh)")
endif()
get_filename_component(here ${CMAKE_CURRENT_LIST_FILE} DIRECTORY)
get_filename_component(source ${here}/../.. ABSOLUTE)

file(GLOB names RELATIVE ${FOLDER} ${FOLDER}/*)
list(SORT names)
set(install_lines "")
set(delete_lines "")
foreach(name IN LISTS names)
  if(IS_DIRECTORY ${FOLDER}/${name})
    message(FATAL_ERROR "the installer takes files only, not the folder ${FOLDER}/${name}")
  endif()
  string(APPEND install_lines "File \"${FOLDER}/${name}\"\n")
  string(APPEND delete_lines "Delete \"\$INSTDIR\\${name}\"\n")
endforeach()
get_filename_component(output ${OUTPUT} ABSOLUTE)
set(work ${output}.nsis)
file(REMOVE_RECURSE ${work})
file(WRITE ${work}/files.nsh "${install_lines}")
file(WRITE ${work}/unfiles.nsh "${delete_lines}")

# Warnings are errors, so that a script the compiler doubts never ships.
execute_process(
  COMMAND ${ZANTHE_MAKENSIS} -V2 -WX -INPUTCHARSET UTF8
          -DVERSION=${VERSION} -DPACKAGE=${PACKAGE}
          -DFILES=${work}/files.nsh -DUNFILES=${work}/unfiles.nsh
          -DLICENSE=${FOLDER}/LICENSE.txt -DICON=${source}/resources/app.ico
          -DOUTFILE=${output} ${here}/installer.nsi
  RESULT_VARIABLE result)
file(REMOVE_RECURSE ${work})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "makensis failed (${result}) for ${output}")
endif()
