; The Windows installer: the host, its helpers and the client under
; Program Files\Quorval, Quorval Tune in the common VST3 folder, a Start-menu
; shortcut for the host and an uninstaller listed in Add/Remove Programs.
; Built by scripts/windows-build.sh:
;   makensis -DVERSION=0.3.0 -DSOURCE=<install dir> -DROOT=<repository>
;            -DOUTFILE=<setup.exe> -DSIZE_KB=<installed size> quorval.nsi
; It writes no token file: the access token stays the user's to create.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"

!define PRODUCT "Quorval"
!define PUBLISHER "Quorval Studios"
!define HOST "Quorval Native Host"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorval"
!define BUNDLE "Quorval Tune.vst3"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
BrandingText "${PUBLISHER}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "Copyright (C) 2026 ${PUBLISHER}, GPL-3.0-or-later"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_LICENSE "${ROOT}/LICENSE"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section "Install"
    SetOutPath "$INSTDIR"
    File "${SOURCE}/bin/${HOST}.exe"
    File "${SOURCE}/bin/quorval-plugin-scanner.exe"
    File "${SOURCE}/bin/quorval-insert-worker.exe"
    File "${SOURCE}/bin/quorval.exe"
    File "${SOURCE}/bin/quorval-make-detuned-melody.py"
    File "/oname=LICENSE.txt" "${ROOT}/LICENSE"
    File "/oname=NOTICE.txt" "${ROOT}/NOTICE"

    SetOutPath "$COMMONFILES64\VST3"
    File /r "${SOURCE}/Common Files/VST3/${BUNDLE}"

    CreateDirectory "$SMPROGRAMS\${PRODUCT}"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\${HOST}.lnk" "$INSTDIR\${HOST}.exe"

    WriteUninstaller "$INSTDIR\Uninstall.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${HOST}.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes what the installer wrote, by name, and the folders only when they
; are left empty: the user's token file and anything else of theirs stays.
Section "Uninstall"
    Delete "$SMPROGRAMS\${PRODUCT}\${HOST}.lnk"
    RMDir "$SMPROGRAMS\${PRODUCT}"

    RMDir /r "$COMMONFILES64\VST3\${BUNDLE}"
    RMDir "$COMMONFILES64\VST3"

    Delete "$INSTDIR\${HOST}.exe"
    Delete "$INSTDIR\quorval-plugin-scanner.exe"
    Delete "$INSTDIR\quorval-insert-worker.exe"
    Delete "$INSTDIR\quorval.exe"
    Delete "$INSTDIR\quorval-make-detuned-melody.py"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\NOTICE.txt"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
