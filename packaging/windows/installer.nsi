; The per-user installer of the 64-bit program: no administrator rights, into
; %LOCALAPPDATA%\Programs\Tavrin VTX Programmer\, with Start-menu entries for the
; program and for the virtual programmer. Its uninstaller removes what it
; installed and leaves Data\ (the user's backups and downloads) and any adapter
; library the user put into dll\.
; makensis -DVERSION=1.2.3 -DSTAGE=<the package's tree> -DOUTFILE=<setup.exe>
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define NAME "Tavrin VTX Programmer"
!define EXE "TavrinVTXProgrammer.exe"
; The command line, for a console; no Start-menu entry of its own.
!define CLI_EXE "TavrinVTXProgrammer-cli.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TavrinVTXProgrammer"

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
ShowInstDetails nevershow
ShowUninstDetails nevershow
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "FileDescription" "${NAME} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "See LICENSE.txt"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${STAGE}\${EXE}"
  File "${STAGE}\${CLI_EXE}"
  File "${STAGE}\README.md"
  File "${STAGE}\LICENSE.txt"
  SetOutPath "$INSTDIR\dll"
  File "${STAGE}\dll\README.txt"
  SetOutPath "$INSTDIR\virtual\dll"
  File "${STAGE}\virtual\dll\CH341DLLA64.DLL"
  CreateDirectory "$INSTDIR\Data"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${NAME}"
  CreateShortCut "$SMPROGRAMS\${NAME}\${NAME}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
  CreateShortCut "$SMPROGRAMS\${NAME}\${NAME} (virtual programmer).lnk" "$INSTDIR\${EXE}" "--virtual" "$INSTDIR\${EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${CLI_EXE}"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\dll\README.txt"
  Delete "$INSTDIR\virtual\dll\CH341DLLA64.DLL"
  Delete "$INSTDIR\virtual\virtual-vtx-flash.bin"
  Delete "$INSTDIR\Uninstall.exe"
  ; Only when empty: what the user put there stays.
  RMDir "$INSTDIR\dll"
  RMDir "$INSTDIR\virtual\dll"
  RMDir "$INSTDIR\virtual"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${NAME}\${NAME}.lnk"
  Delete "$SMPROGRAMS\${NAME}\${NAME} (virtual programmer).lnk"
  RMDir "$SMPROGRAMS\${NAME}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
