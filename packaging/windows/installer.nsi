; The installer of one Windows build (makensis, from packaging/windows/make_installer.cmake). It
; installs the files of the build's zip into Program Files, adds a Start-menu entry for the dialog,
; registers its uninstaller in the system's list of programs, and on request puts the CLI's folder
; on the PATH and runs the server as a Windows service. Over an older installation it upgrades in
; place: the older version's own uninstaller removes its files first, so that nothing it shipped
; and this one does not is left, while its service stays registered and starts again afterwards.
;
; Defined by the caller: VERSION (a.b.c), PACKAGE (win32 or win64), FILES and UNFILES (the File and
; Delete lines of the zip's files), LICENSE, ICON and OUTFILE. The CLI runs without a console
; window of its own (nsExec); what it says goes to the installer's details.
;
; Silent: /S, with /PATH and /SERVICE for the two choices that are off by default (/SERVICE=OPTIONS
; gives the service listen's options, as `service install OPTIONS` takes them), and /D=FOLDER
; (last) for another folder on a first installation. Exit code 0, or 3 when the files were
; installed but the service did not start (why: the event log and the service's records).

Unicode true
!if "${PACKAGE}" == "win64"
  Target amd64-unicode
!else
  Target x86-unicode
!endif
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include LogicLib.nsh
!include Sections.nsh
!include WinMessages.nsh

!define PRODUCT "Zanthe Speed Test"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZantheSpeedTest"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define SERVICE_KEY "SYSTEM\CurrentControlSet\Services\ZantheSpeedTest"
!define CLI "zanthe-speedtest-cli.exe"
; What the installer's exit code says when the service it was asked for did not start.
!define SERVICE_FAILED_EXIT_CODE 3

Name "Zanthe网络测速器 (${PRODUCT}) ${VERSION}"
OutFile "${OUTFILE}"
!if "${PACKAGE}" == "win64"
  InstallDir "$PROGRAMFILES64\${PRODUCT}"
!else
  InstallDir "$PROGRAMFILES\${PRODUCT}"
!endif
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} (${PACKAGE}) setup"
VIAddVersionKey /LANG=0 "CompanyName" "The Zanthe Speed Test developers"
VIAddVersionKey /LANG=0 "LegalCopyright" "MIT License"

; An older installation found: its folder, and whether its service was registered.
Var Upgrading
Var ServiceKept
; The older installation had put its folder on the PATH.
Var PathKept
; The service's listen options from /SERVICE=OPTIONS; none: listen's defaults.
Var ServiceOptions

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_SMALLDESC
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_COMPONENTS
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipDirectoryOnUpgrade
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The first is the one shown where the system's language is neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString ProgramName ${LANG_ENGLISH} "Zanthe Speed Test"
LangString ProgramName ${LANG_SIMPCHINESE} "Zanthe网络测速器"
LangString ProgramText ${LANG_ENGLISH} "The dialog program, the command-line program and the TCP component, with a Start-menu entry for the dialog."
LangString ProgramText ${LANG_SIMPCHINESE} "对话框程序、命令行程序和TCP组件，并在开始菜单中添加对话框程序。"
LangString PathName ${LANG_ENGLISH} "Add the command-line program to the PATH"
LangString PathName ${LANG_SIMPCHINESE} "将命令行程序加入 PATH"
LangString PathText ${LANG_ENGLISH} "zanthe-speedtest-cli then runs in any new command prompt."
LangString PathText ${LANG_SIMPCHINESE} "之后在新的命令提示符中可直接运行 zanthe-speedtest-cli。"
LangString ServiceName ${LANG_ENGLISH} "Run the server as a Windows service"
LangString ServiceName ${LANG_SIMPCHINESE} "将服务器作为 Windows 服务运行"
LangString ServiceText ${LANG_ENGLISH} "The server answers tests around the clock on port 48479, started at boot as LocalService. Allow it through the firewall yourself."
LangString ServiceText ${LANG_SIMPCHINESE} "服务器在端口 48479 上全天候接受测速，开机时以 LocalService 启动。需自行在防火墙中允许它。"
LangString PathTooLong ${LANG_ENGLISH} "The PATH is too long for this installer to change safely; it is left as it was."
LangString PathTooLong ${LANG_SIMPCHINESE} "PATH 太长，安装程序无法安全地修改它，保持原样。"
LangString ServiceFailed ${LANG_ENGLISH} "The service did not start; see the event log and %ProgramData%\Zanthe Speed Test\listen-records.jsonl."
LangString ServiceFailed ${LANG_SIMPCHINESE} "服务未能启动，请查看事件日志和 %ProgramData%\Zanthe Speed Test\listen-records.jsonl。"

; Puts the installed folder on the PATH (SIGN +) or takes it off (SIGN -), as a whole entry, once.
; NSIS holds at most NSIS_MAX_STRLEN characters in a variable: a PATH read at that length may have
; been cut, and writing it back would lose the rest of it. The PATH is changed only with room left;
; otherwise it stays as it was, and the details say so. RESULT is 1 when it was changed, else 0.
; Uses $0 to $2.
!macro ChangePath SIGN RESULT
  ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
  StrLen $1 $0
  StrLen $2 $INSTDIR
  IntOp $1 $1 + $2
  IntOp $1 $1 + 2
  ${If} $1 < ${NSIS_MAX_STRLEN}
    ${WordAdd} $0 ";" "${SIGN}$INSTDIR" $2
    WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" $2
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=500
    StrCpy ${RESULT} 1
  ${Else}
    DetailPrint "$(PathTooLong)"
    StrCpy ${RESULT} 0
  ${EndIf}
!macroend

Section "!$(ProgramName)" ProgramSection
  SectionIn RO
  ; The older version removes what it installed, its service only stopped.
  ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
  ${If} $0 != ""
    StrCpy $ServiceKept 1
  ${EndIf}
  ${If} $Upgrading != ""
    DetailPrint "Removing the older version in $Upgrading"
    ExecWait '"$Upgrading\Uninstall.exe" /S /UPGRADE _?=$Upgrading' $1
    Delete "$Upgrading\Uninstall.exe"
  ${EndIf}

  SetOutPath "$INSTDIR"
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  SetShellVarContext all
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\ZantheSpeedTest.exe" "" "$INSTDIR\ZantheSpeedTest.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Zanthe网络测速器 (${PRODUCT}, ${PACKAGE})"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The Zanthe Speed Test developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ZantheSpeedTest.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  DeleteRegValue HKLM "${UNINSTALL_KEY}" "AddedToPath"
  ${GetSize} "$INSTDIR" "/S=0K" $2 $3 $4
  IntFmt $2 "0x%08X" $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $2
SectionEnd

Section /o "$(PathName)" PathSection
  !insertmacro ChangePath "+" $3
  ${If} $3 = 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 1
  ${EndIf}
SectionEnd

; An upgrade whose PATH choice was taken away takes the older installation's entry off again, so
; that the uninstaller, which only removes what it added, leaves none behind.
Section "-WithdrawPath"
  ${If} $PathKept = 1
  ${AndIfNot} ${SectionIsSelected} ${PathSection}
    !insertmacro ChangePath "-" $3
  ${EndIf}
SectionEnd

Section /o "$(ServiceName)" ServiceSection
  ${If} $ServiceKept = 0
    nsExec::ExecToLog '"$INSTDIR\${CLI}" service install $ServiceOptions'
    Pop $0
    ${If} $0 != 0
      DetailPrint "$(ServiceFailed)"
      SetErrorLevel ${SERVICE_FAILED_EXIT_CODE}
    ${EndIf}
  ${EndIf}
SectionEnd

; The service of the older version runs again, from the new files.
Section "-RestartKeptService"
  ${If} $ServiceKept = 1
    nsExec::ExecToLog '"$INSTDIR\${CLI}" service start'
    Pop $0
    ${If} $0 != 0
      DetailPrint "$(ServiceFailed)"
      SetErrorLevel ${SERVICE_FAILED_EXIT_CODE}
    ${EndIf}
  ${EndIf}
SectionEnd

Function .onInit
  StrCpy $Upgrading ""
  StrCpy $ServiceKept 0
  StrCpy $PathKept 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PATH" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${PathSection} ${SF_SELECTED}
  ${EndIf}
  ; "/SERVICE=" first: it takes the value out of its quotes, which "/SERVICE" would leave on.
  ClearErrors
  StrCpy $ServiceOptions ""
  ${GetOptions} $R0 "/SERVICE=" $R1
  ${IfNot} ${Errors}
    StrCpy $ServiceOptions $R1
    SectionSetFlags ${ServiceSection} ${SF_SELECTED}
  ${Else}
    ClearErrors
    ${GetOptions} $R0 "/SERVICE" $R1
    ${IfNot} ${Errors}
      SectionSetFlags ${ServiceSection} ${SF_SELECTED}
    ${EndIf}
  ${EndIf}
  ; An upgrade stays where the older version is, and keeps its choice of the PATH.
  ReadRegStr $R2 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R2 != ""
  ${AndIf} ${FileExists} "$R2\Uninstall.exe"
    StrCpy $Upgrading $R2
    StrCpy $INSTDIR $R2
    ReadRegDWORD $R3 HKLM "${UNINSTALL_KEY}" "AddedToPath"
    ${If} $R3 = 1
      StrCpy $PathKept 1
      SectionSetFlags ${PathSection} ${SF_SELECTED}
    ${EndIf}
  ${EndIf}
FunctionEnd

Function SkipDirectoryOnUpgrade
  ${If} $Upgrading != ""
    Abort
  ${EndIf}
FunctionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${ProgramSection} "$(ProgramText)"
  !insertmacro MUI_DESCRIPTION_TEXT ${PathSection} "$(PathText)"
  !insertmacro MUI_DESCRIPTION_TEXT ${ServiceSection} "$(ServiceText)"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; /UPGRADE (from a newer installer): only this version's files go; the service is stopped and stays
; registered, the PATH, the Start-menu entry, the list of programs and the logs stay as they are.
Section "Uninstall"
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/UPGRADE" $R1
  ${If} ${Errors}
    StrCpy $R9 0
  ${Else}
    StrCpy $R9 1
  ${EndIf}

  ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
  ${If} $0 != ""
    ${If} $R9 = 1
      nsExec::ExecToLog '"$INSTDIR\${CLI}" service stop'
    ${Else}
      nsExec::ExecToLog '"$INSTDIR\${CLI}" service remove'
    ${EndIf}
    Pop $1
  ${EndIf}

  !include "${UNFILES}"

  ${If} $R9 = 0
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "AddedToPath"
    ${If} $0 = 1
      !insertmacro ChangePath "-" $3
    ${EndIf}
    SetShellVarContext all
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    ; The service's speed log and records.
    RMDir /r "$APPDATA\${PRODUCT}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    ; The logs the programs wrote beside themselves (where they could), and the component copies and
    ; logs they wrote for this user where they could not.
    Delete "$INSTDIR\SpeedTestServer.Log*"
    Delete "$INSTDIR\SpeedTestClient.Log*"
    SetShellVarContext current
    RMDir /r "$LOCALAPPDATA\${PRODUCT}"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
  ${EndIf}
SectionEnd
