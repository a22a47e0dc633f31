; The Windows installer: the portable folder, installed for the current user
; (no administrator rights) under %LOCALAPPDATA%\Programs\Corvalen, with a
; Start-menu shortcut and an entry in "Installed apps" to uninstall it.
; Built by scripts/windows/installer with Debian's makensis:
;   makensis -DVERSION=x.y.z -DSOURCE=<portable folder> -DOUTFILE=<setup.exe> corvalen.nsi
; Silent: setup.exe /S [/D=<folder>], uninstall.exe /S.
;
; The uninstaller beside corvalen.exe marks an installed copy: the program then
; keeps its files (Promt.txt, sent.txt, settings.json, error_log.txt) in
; %LOCALAPPDATA%\Corvalen, which the uninstaller leaves alone.

; 64-bit, as corvalen.exe is: it runs where the program runs (and under a Wine
; without its 32-bit half).
Target amd64-unicode
!ifndef VERSION | SOURCE | OUTFILE
  !error "VERSION, SOURCE and OUTFILE must be defined"
!endif

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Corvalen"
!define PUBLISHER "Corvalen"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
SetCompressor /SOLID lzma
ManifestDPIAware true
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "LegalCopyright" "the Corvalen developers"
VIAddVersionKey /LANG=1033 "OriginalFilename" "Corvalen-${VERSION}-setup.exe"

!define MUI_ICON "${SOURCE}/resources/cv3.ico"
!define MUI_UNICON "${SOURCE}/resources/cv3.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\corvalen.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show README.txt"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Corvalen"
  SetOutPath "$INSTDIR"
  ; An update replaces the script libraries whole: nothing of an older Tcl/Tk stays.
  RMDir /r "$INSTDIR\lib"
  File "${SOURCE}/corvalen.exe"
  File "${SOURCE}/README.txt"
  File /r "${SOURCE}/lib"
  File /r "${SOURCE}/resources"
  File /r "${SOURCE}/licenses"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\corvalen.exe" "" "$INSTDIR\corvalen.exe" 0 \
    SW_SHOWNORMAL "" "Feeds image prompts to a chat bot, unattended"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\corvalen.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as "Installed apps" shows it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; Removes what the installer put there and nothing else: the user's files live in
; %LOCALAPPDATA%\Corvalen, and a folder the user added to the installation (a
; "Corvalen" folder from portable use, say) keeps the installation folder too.
Section "Uninstall"
  Delete "$INSTDIR\corvalen.exe"
  Delete "$INSTDIR\README.txt"
  RMDir /r "$INSTDIR\lib"
  RMDir /r "$INSTDIR\resources"
  RMDir /r "$INSTDIR\licenses"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
