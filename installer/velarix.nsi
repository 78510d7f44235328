; The Windows installer: a per-user install of velarix.exe into the user's programs folder,
; %LOCALAPPDATA%\Programs\Velarix, with no administrator rights. The program keeps its settings
; file and LOG\ beside itself, so its folder must be one its user can write. A Start-menu and a
; Startup shortcut start it in its own folder, where the history then lives. The uninstaller is
; registered for the user and leaves the settings, the log and the history in place.
;
; Built by CMake (installer/CMakeLists.txt): makensis -DVERSION=<x.y.z> -DPROGRAM=<velarix.exe>
; -DICON=<velarix.ico> -DOUTFILE=<Velarix-Setup-x.y.z.exe> velarix.nsi. /S installs and
; uninstalls silently.

; A 64-bit installer: a 32-bit one cannot run where Windows has no 32-bit side (such as a
; 64-bit-only Wine), and would do nothing there, reporting success.
Target amd64-unicode
Unicode true

!define APP "Velarix"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"

Name "${APP}"
Caption "${APP} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
RequestExecutionLevel user
SetCompressor /SOLID lzma
Icon "${ICON}"
UninstallIcon "${ICON}"
BrandingText "${APP} ${VERSION}"
LoadLanguageFile "${NSISDIR}\Contrib\Language files\PortugueseBR.nlf"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1046 "ProductName" "${APP}"
VIAddVersionKey /LANG=1046 "FileDescription" "Instalador do ${APP}"
VIAddVersionKey /LANG=1046 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "ProductVersion" "${VERSION}"

!include "LogicLib.nsh"

; Ends every agent started from $INSTDIR as "Sair" ends it (the run in progress stops after its
; current file), then waits until its program can be replaced: the Startup shortcut keeps one
; running whenever its user is logged on. The request is a message sent to every top-level
; window, registered under a name that carries the folder (registered names match in any case);
; only agents started from that folder answer it.
!macro EndRunningAgents
  StrCpy $0 "Velarix.Exit:$INSTDIR"
  System::Call 'user32::RegisterWindowMessageW(w r0) i .r1'
  ${If} $1 <> 0
    System::Call 'user32::SendMessageTimeoutW(p 0xffff, i r1, p 0, p 0, i 2, i 15000, *p .r2) p'
  ${EndIf}
  StrCpy $3 0
  ${DoWhile} ${FileExists} "$INSTDIR\velarix.exe"
    ClearErrors
    FileOpen $4 "$INSTDIR\velarix.exe" a
    ${IfNot} ${Errors}
      FileClose $4
      ${Break}
    ${EndIf}
    IntOp $3 $3 + 1
    ${If} $3 > 100
      ${Break}
    ${EndIf}
    Sleep 100
  ${Loop}
!macroend

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Install"
  !insertmacro EndRunningAgents
  ; The shortcuts take the output folder as their working folder: the program's own.
  SetOutPath "$INSTDIR"
  File "/oname=velarix.exe" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${APP}"
  CreateShortCut "$SMPROGRAMS\${APP}\${APP}.lnk" "$INSTDIR\velarix.exe" "" "$INSTDIR\velarix.exe" 0
  CreateShortCut "$SMSTARTUP\${APP}.lnk" "$INSTDIR\velarix.exe" "" "$INSTDIR\velarix.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velarix.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  !insertmacro EndRunningAgents
  Delete "$INSTDIR\velarix.exe"
  Delete "$SMPROGRAMS\${APP}\${APP}.lnk"
  RMDir "$SMPROGRAMS\${APP}"
  Delete "$SMSTARTUP\${APP}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  ; velarix.ini, LOG\ and historico_transmissao.db stay, and with them the folder.
  RMDir "$INSTDIR"
SectionEnd
