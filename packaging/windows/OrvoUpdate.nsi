; The Windows installer: the window program OrvoUpdate.exe, its console twin OrvoUpdate.com and
; the sample configuration in one folder; a Start-menu entry that opens the window, one that
; opens a console in the user's own folder for the command line, and an uninstaller.
; makensis -DVERSION=<version> -DSTAGE=<folder with the files> -DOUTFILE=<setup.exe>

; A 64-bit installer for the 64-bit program (and so Wine without its 32-bit part runs it).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include MUI2.nsh
!include FileFunc.nsh

!define PRODUCT "OrvoUpdate"
!define PUBLISHER "OrvoWare"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; The time stamp of the sample configuration as this installer wrote it: a file that still
; bears it was never edited, and the uninstaller removes it; an edited one stays.
!define INI_TIME_HIGH "SampleIniTimeHigh"
!define INI_TIME_LOW "SampleIniTimeLow"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; The last page offers to start the window. The installer runs with administrator rights; the
; program is started through the shell, as the user who is logged on, not with those rights.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Run ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION RunProgram
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function RunProgram
    Exec '"$WINDIR\explorer.exe" "$INSTDIR\OrvoUpdate.exe"'
FunctionEnd

; For every user of the PC, as the program folder is.
Function .onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section "OrvoUpdate"
    SetOutPath "$INSTDIR"
    File "${STAGE}\OrvoUpdate.exe"
    File "${STAGE}\OrvoUpdate.com"
    File "${STAGE}\README.txt"
    File "${STAGE}\LICENSE.txt"
    ; A configuration the technician has edited stays as it is. Only a sample written now
    ; has its time stamp noted for the uninstaller.
    IfFileExists "$INSTDIR\OrvoUpdate.ini" ini_done
    File "${STAGE}\OrvoUpdate.ini"
    GetFileTime "$INSTDIR\OrvoUpdate.ini" $0 $1
    WriteRegStr HKLM "${UNINSTALL_KEY}" "${INI_TIME_HIGH}" $0
    WriteRegStr HKLM "${UNINSTALL_KEY}" "${INI_TIME_LOW}" $1
ini_done:
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    ; The window's shortcut starts in the program's folder, where OrvoUpdate.ini lies. The
    ; console of the command line goes to the user's own folder, where a normal user may write
    ; the files the commands make, with the program's folder first on its PATH: there
    ; "OrvoUpdate" runs OrvoUpdate.com, which the console takes before OrvoUpdate.exe.
    CreateDirectory "$SMPROGRAMS\${PRODUCT}"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\OrvoUpdate.exe" "" \
        "$INSTDIR\OrvoUpdate.exe" 0
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT} (command line).lnk" "$SYSDIR\cmd.exe" \
        '/k "title ${PRODUCT} & cd /d "%USERPROFILE%" & set "PATH=$INSTDIR;%PATH%" & OrvoUpdate --help"' \
        "$INSTDIR\OrvoUpdate.com" 0
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\Uninstall.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\OrvoUpdate.exe",0'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ; The size of the installed files in KiB, as the list of programs shows it.
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
    Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
    Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT} (command line).lnk"
    Delete "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk"
    RMDir "$SMPROGRAMS\${PRODUCT}"
    Delete "$INSTDIR\OrvoUpdate.exe"
    Delete "$INSTDIR\OrvoUpdate.com"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\LICENSE.txt"
    ; The sample configuration goes only while it bears the time stamp it was installed with.
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "${INI_TIME_HIGH}"
    ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "${INI_TIME_LOW}"
    ClearErrors
    GetFileTime "$INSTDIR\OrvoUpdate.ini" $2 $3
    IfErrors ini_kept
    StrCmp $0 "" ini_kept
    StrCmp $0 $2 0 ini_kept
    StrCmp $1 $3 0 ini_kept
    Delete "$INSTDIR\OrvoUpdate.ini"
ini_kept:
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
