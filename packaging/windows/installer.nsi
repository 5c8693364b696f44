; The Windows installer: both programs in Program Files, a Start-menu entry with the icon, an
; entry in Apps & Features, and an uninstaller that takes away everything it put there (the
; user's settings and history are the user's and stay). 64-bit, Unicode.
;   makensis -DVERSION=x.y.z -DSTAGE=folder -DICON=file.ico -DOUTFILE=setup.exe installer.nsi
Unicode true
Target amd64-unicode
!include "x64.nsh"

Name "PemaroSetBand ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\PemaroSetBand"
RequestExecutionLevel admin
Icon "${ICON}"
UninstallIcon "${ICON}"
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\PemaroSetBand"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "PemaroSetBand"
  SetRegView 64
  SetOutPath "$INSTDIR"
  File "${STAGE}\pemarosetband.exe"
  File "${STAGE}\pemarosetband-cli.exe"
  File "${STAGE}\README.md"
  File "${STAGE}\LICENSE.txt"
  SetOutPath "$INSTDIR\docs"
  File "${STAGE}\docs\manual.md"
  File "${STAGE}\docs\main-window.png"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  SetShellVarContext all
  CreateShortcut "$SMPROGRAMS\PemaroSetBand.lnk" "$INSTDIR\pemarosetband.exe" "" "$INSTDIR\pemarosetband.exe" 0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "PemaroSetBand"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\pemarosetband.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetRegView 64
  SetShellVarContext all
  Delete "$SMPROGRAMS\PemaroSetBand.lnk"
  Delete "$INSTDIR\pemarosetband.exe"
  Delete "$INSTDIR\pemarosetband-cli.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\docs\manual.md"
  Delete "$INSTDIR\docs\main-window.png"
  RMDir "$INSTDIR\docs"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
