; The Windows installer: a per-user install of velarix.exe into the user's programs folder,
; %LOCALAPPDATA%\Programs\Velarix, with no administrator rights. The program keeps its settings
; file and LOG\ beside itself, so its folder must be one its user can write. A Start-menu and a
; Startup shortcut start it in its own folder, where the history then lives. The uninstaller is
; registered for the user and leaves the settings, the log and the history in place.
;
; An upgrade goes where the program already is (the uninstall entry's InstallLocation), silent or
; not, whatever /D= says: the settings, the log and the history are there, and a second copy
; elsewhere would be an empty agent that the Startup shortcut then starts instead. /D= chooses the
; folder of a first install only. An agent the install ended is started again at its end, in the
; tray, as the session starts it.
;
; An install after an uninstall goes back to the folder the uninstaller left the settings and
; the history in (the installer remembers it under a key of its own, which the uninstaller
; keeps): a new, empty copy would send every document its history knew of again, as soon as it
; watched the same folders. Its pages say so and let the user choose another folder. A silent
; install goes there whatever /D= says, unless /D= names a folder with a kept copy of its own:
; nobody sees a page then, and a duplicate of every delivery costs more than a folder other than
; the one asked for (the uninstall entry names it).
;
; An install writes the commented settings file (the template, in two parts: SETTINGS_HEAD up to
; its commented Url line, SETTINGS_TAIL after it) where none exists, with the portal's address in
; place of that line, uncommented: a first start that went to another portal would record
; deliveries against the wrong one for good. A page of its own asks for the address, the
; production one filled in; a silent install takes it from /URL=<address>, else the production
; one. An existing settings file is never touched, and no page asks then.
;
; Built by CMake (installer/CMakeLists.txt): makensis -DVERSION=<x.y.z> -DPROGRAM=<velarix.exe>
; -DSETTINGS_HEAD=<file> -DSETTINGS_TAIL=<file> -DICON=<velarix.ico>
; -DOUTFILE=<Velarix-Setup-x.y.z.exe> velarix.nsi. VERSION is the project's version, the one the
; program's own version resource carries. /S installs and uninstalls silently; an address given
; with /URL= that cannot be used fails a silent install (status 2) before anything is written.

; A 64-bit installer: a 32-bit one cannot run where Windows has no 32-bit side (such as a
; 64-bit-only Wine), and would do nothing there, reporting success.
Target amd64-unicode
Unicode true

!define APP "Velarix"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
; The installer's own: the folder of the last install, left by the uninstaller with what it keeps.
!define KEPT_KEY "Software\${APP}"
!define KEPT_VALUE "InstallFolder"
; The address the program uses when its settings file names none (config/Settings.h).
!define PRODUCTION_URL "http://portal.tessaly.com.br/"
; What an address may be written with.
!define URL_CHARACTERS "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$$&'()*+,;=%"

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
RequestExecutionLevel user
SetCompressor /SOLID lzma
BrandingText "${APP} ${VERSION}"
; A program that cannot be replaced (an agent that did not end, another program holding it) fails
; the install. Skipping it, which a silent install would do by itself, would leave the old program
; under the new version's uninstall entry and report success.
AllowSkipFiles off

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1046 "ProductName" "${APP}"
VIAddVersionKey /LANG=1046 "FileDescription" "Instalador do ${APP}"
VIAddVersionKey /LANG=1046 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "LegalCopyright" "${APP}"

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "MUI2.nsh"
!include "nsDialogs.nsh"

; 1 when the folder is that of an existing install.
Var Upgrade
; On a first install, the folder where an earlier copy left its settings or history, and what it
; left there, in words for the pages; both empty when there is none.
Var KeptFolder
Var KeptWhat
; 1 when this install ended an agent that ran from the folder.
Var AgentEnded
Var WelcomeText
Var FinishText
; The portal's address the new settings file gets.
Var PortalUrl
Var PortalField

; Ends every agent started from $INSTDIR as "Sair" ends it (the run in progress stops after its
; current file), then waits until its program can be replaced: the Startup shortcut keeps one
; running whenever its user is logged on. The request is a message sent to every top-level
; window, registered under a name that carries the folder (registered names match in any case);
; only agents started from that folder answer it. A program Windows will not open for writing is
; one that runs: that is how an agent is known to have been running, as the request's broadcast
; tells nothing of who answered it. The wait is 30 s: an agent ends within 5 s of the request
; plus its own start and end, which a loaded PC stretches well beyond that. Sets ENDED to 1 when
; one was.
!macro EndRunningAgents ENDED
  StrCpy ${ENDED} 0
  ${If} ${FileExists} "$INSTDIR\velarix.exe"
    ClearErrors
    FileOpen $4 "$INSTDIR\velarix.exe" a
    ${If} ${Errors}
      StrCpy ${ENDED} 1
    ${Else}
      FileClose $4
    ${EndIf}
  ${EndIf}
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
    ${If} $3 > 300
      ${Break}
    ${EndIf}
    Sleep 100
  ${Loop}
!macroend

; In its own folder, where its history is, as the shortcuts start it. An agent this install ended,
; or any after an upgrade, goes back to the tray as the Startup shortcut starts it, out of the way
; of a user who was working; after a first install the user is at the finish page and gets the
; window. Not waited for.
Function StartAgent
  SetOutPath "$INSTDIR"
  ${If} $Upgrade = 1
  ${OrIf} $AgentEnded = 1
    Exec '"$INSTDIR\velarix.exe" --bandeja'
  ${Else}
    Exec '"$INSTDIR\velarix.exe"'
  ${EndIf}
FunctionEnd

; What an earlier copy left in the folder on the stack, in words for the pages, or "" when it left
; neither its settings nor its history.
Function KeptFiles
  Exch $0
  Push $1
  StrCpy $1 ""
  ${If} $0 != ""
    ${If} ${FileExists} "$0\velarix.ini"
    ${AndIf} ${FileExists} "$0\historico_transmissao.db"
      StrCpy $1 "as configurações (velarix.ini) e o histórico de envios"
    ${ElseIf} ${FileExists} "$0\velarix.ini"
      StrCpy $1 "as configurações (velarix.ini)"
    ${ElseIf} ${FileExists} "$0\historico_transmissao.db"
      StrCpy $1 "o histórico de envios"
    ${EndIf}
  ${EndIf}
  StrCpy $0 $1
  Pop $1
  Exch $0
FunctionEnd
!macro KeptFiles FOLDER RESULT
  Push "${FOLDER}"
  Call KeptFiles
  Pop ${RESULT}
!macroend

; Sets KeptFolder and KeptWhat for a first install. The folder /D= names comes first (it is the
; user's own word), then the one the last install remembered, then the default one, where a copy
; that an earlier uninstaller left is, from before the installer remembered its folder.
Function FindKeptCopy
  StrCpy $KeptFolder ""
  StrCpy $KeptWhat ""
  ${If} $INSTDIR != "$LOCALAPPDATA\Programs\${APP}"
    !insertmacro KeptFiles "$INSTDIR" $KeptWhat
    ${If} $KeptWhat != ""
      StrCpy $KeptFolder $INSTDIR
      Return
    ${EndIf}
  ${EndIf}
  ReadRegStr $0 HKCU "${KEPT_KEY}" "${KEPT_VALUE}"
  !insertmacro KeptFiles "$0" $KeptWhat
  ${If} $KeptWhat != ""
    StrCpy $KeptFolder $0
    Return
  ${EndIf}
  StrCpy $0 "$LOCALAPPDATA\Programs\${APP}"
  !insertmacro KeptFiles "$0" $KeptWhat
  ${If} $KeptWhat != ""
    StrCpy $KeptFolder $0
  ${EndIf}
FunctionEnd

; The address on the stack as the settings file takes it, or "" when it cannot be used: http://
; or https:// and a host, nothing but the characters a URL is written with (an address with
; blanks, quotes or accents would not read back as itself), "/" added at its end when missing,
; since the program puts each endpoint's path right after it.
Function NormalisePortalUrl
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  ; Blanks around it go.
  ${Do}
    StrCpy $1 $0 1
    ${If} $1 == " "
      StrCpy $0 $0 "" 1
    ${Else}
      ${Break}
    ${EndIf}
  ${Loop}
  ${Do}
    StrCpy $1 $0 1 -1
    ${If} $1 == " "
      StrCpy $0 $0 -1
    ${Else}
      ${Break}
    ${EndIf}
  ${Loop}
  StrCpy $1 $0 8
  StrCpy $2 $0 7
  ${If} $1 == "https://"
    StrCpy $3 $0 1 8
  ${ElseIf} $2 == "http://"
    StrCpy $3 $0 1 7
  ${Else}
    StrCpy $3 "/"
  ${EndIf}
  ${If} $3 == "/"
  ${OrIf} $3 == ""
    StrCpy $0 ""
  ${Else}
    StrCpy $2 0
    ${Do}
      StrCpy $1 $0 1 $2
      ${If} $1 == ""
        ${Break}
      ${EndIf}
      StrCpy $4 0
      ${Do}
        StrCpy $3 "${URL_CHARACTERS}" 1 $4
        ${If} $3 == ""
        ${OrIf} $3 S== $1
          ${Break}
        ${EndIf}
        IntOp $4 $4 + 1
      ${Loop}
      ${If} $3 == ""
        StrCpy $0 ""
        ${Break}
      ${EndIf}
      IntOp $2 $2 + 1
    ${Loop}
  ${EndIf}
  ${If} $0 != ""
    StrCpy $1 $0 1 -1
    ${If} $1 != "/"
      StrCpy $0 "$0/"
    ${EndIf}
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macro NormalisePortalUrl TEXT RESULT
  Push "${TEXT}"
  Call NormalisePortalUrl
  Pop ${RESULT}
!macroend

; The value of /URL= on the command line (any letter case), up to the next " /" or the end, or
; within quotes: /URL="<address>" or "/URL=<address>"; "" with the error flag set when there is
; none. FileFunc's GetOptions would end it at the address's own first "/".
Function UrlOption
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  ClearErrors
  ${GetParameters} $0
  StrCpy $0 " $0"
  StrLen $2 $0
  StrCpy $1 0
  StrCpy $4 ""  ; the quote that ends the value, when one does
  ${Do}
    ${If} $1 >= $2
      StrCpy $0 ""
      SetErrors
      ${Break}
    ${EndIf}
    StrCpy $3 $0 7 $1
    ${If} $3 == ' "/URL='
      StrCpy $4 '"'
      IntOp $1 $1 + 7
    ${Else}
      StrCpy $3 $0 6 $1
      ${If} $3 == " /URL="
        IntOp $1 $1 + 6
        StrCpy $3 $0 1 $1
        ${If} $3 == '"'
          StrCpy $4 '"'
          IntOp $1 $1 + 1
        ${EndIf}
      ${Else}
        IntOp $1 $1 + 1
        ${Continue}
      ${EndIf}
    ${EndIf}
    StrCpy $0 $0 "" $1
    StrCpy $1 0
    ${Do}
      StrCpy $3 $0 1 $1
      ${If} $3 == ""
        ${Break}
      ${EndIf}
      ${If} $4 == '"'
        ${If} $3 == '"'
          ${Break}
        ${EndIf}
      ${Else}
        StrCpy $3 $0 2 $1
        ${If} $3 == " /"
          ${Break}
        ${EndIf}
      ${EndIf}
      IntOp $1 $1 + 1
    ${Loop}
    StrCpy $0 $0 $1
    ${Break}
  ${Loop}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

Function .onInit
  ; /URL=<address> for a silent install, where no page asks.
  StrCpy $PortalUrl "${PRODUCTION_URL}"
  Call UrlOption
  Pop $1
  ${IfNot} ${Errors}
    !insertmacro NormalisePortalUrl $1 $PortalUrl
    ${If} $PortalUrl == ""
      MessageBox MB_OK|MB_ICONSTOP "O endereço do portal $\"$1$\" não pode ser usado: ele deve \
        começar com http:// ou https://, seguido do servidor, sem espaços nem acentos." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}

  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ; An entry whose folder is gone (deleted by hand) leaves nothing to upgrade.
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\*.*"
    StrCpy $INSTDIR $0
    StrCpy $Upgrade 1
    StrCpy $WelcomeText "O ${APP} já está instalado em:$\r$\n$INSTDIR$\r$\n$\r$\nEsta versão \
      substitui o programa nessa pasta. As configurações (velarix.ini), o log e o histórico \
      ficam como estão. Se o ${APP} estiver aberto, ele será fechado durante a atualização.\
      $\r$\n$\r$\n$(^ClickNext)"
    Return
  ${EndIf}
  StrCpy $Upgrade 0
  Call FindKeptCopy
  ${If} $KeptFolder != ""
    StrCpy $INSTDIR $KeptFolder
    StrCpy $WelcomeText "Uma instalação anterior do ${APP} deixou $KeptWhat na pasta:$\r$\n\
      $KeptFolder$\r$\n$\r$\nO ${APP} ${VERSION} será instalado nela e continua de onde \
      parou: os documentos já enviados não são enviados de novo. Para começar do zero, escolha \
      outra pasta na próxima página.$\r$\n$\r$\n$(^ClickNext)"
  ${Else}
    StrCpy $WelcomeText "Este assistente instala o ${APP} ${VERSION} para o usuário atual, sem \
      precisar de administrador.$\r$\n$\r$\n$(^ClickNext)"
  ${EndIf}
FunctionEnd

; The folder of an upgrade is not the user's to change.
Function SkipDirectoryOnUpgrade
  ${If} $Upgrade = 1
    Abort
  ${EndIf}
FunctionEnd

; Leaving the kept copy behind is a choice made twice: a stray click on "Procurar" would cost a
; second delivery of everything.
Function DirectoryLeave
  ${If} $KeptFolder != ""
  ${AndIf} $INSTDIR != $KeptFolder
    !insertmacro KeptFiles "$INSTDIR" $0
    ${If} $0 == ""
      MessageBox MB_YESNO|MB_ICONEXCLAMATION|MB_DEFBUTTON2 "A pasta escolhida não é a da \
        instalação anterior:$\r$\n$KeptFolder$\r$\n$\r$\nNa pasta nova o ${APP} começa sem \
        configurações e sem histórico: quando observar as mesmas pastas, envia de novo os \
        documentos que já enviou.$\r$\n$\r$\nInstalar mesmo assim em $INSTDIR?" IDYES +2
      Abort
    ${EndIf}
  ${EndIf}
FunctionEnd

; The portal's address, asked for where a new settings file will be written: not on an upgrade,
; nor where a settings file is (an earlier copy's, which is never touched).
Function PortalPage
  ${If} $Upgrade = 1
  ${OrIf} ${FileExists} "$INSTDIR\velarix.ini"
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Endereço do portal" \
    "Para onde o ${APP} envia os documentos da empresa."
  nsDialogs::Create 1018
  Pop $0
  ${If} $0 == error
    Abort
  ${EndIf}
  ${NSD_CreateLabel} 0 0 100% 28u "Endereço do portal Tessaly. Deixe o de produção, a menos que o \
    seu contador ou o suporte tenha indicado outro:"
  Pop $0
  ${NSD_CreateText} 0 30u 100% 13u "$PortalUrl"
  Pop $PortalField
  ${NSD_CreateLabel} 0 52u 100% 80u "O ${APP} guarda o endereço no arquivo velarix.ini (chave Url) \
    e o lê ao iniciar. Confira-o antes do primeiro envio: o histórico guarda o que foi enviado \
    por tipo de documento, não por portal, e um documento já enviado não vai de novo a outro \
    portal.$\r$\n$\r$\nSe a rede da empresa usa um proxy, o ${APP} usa o proxy do Windows; \
    veja a chave Proxy no mesmo arquivo."
  Pop $0
  ; Once the page is up (the wizard gives its buttons the focus as it shows a page), the field
  ; gets the focus with its text selected, so that what the user types takes its place.
  ${NSD_CreateTimer} SelectPortalField 1
  nsDialogs::Show
FunctionEnd

Function SelectPortalField
  ${NSD_KillTimer} SelectPortalField
  ${NSD_SetFocus} $PortalField
  SendMessage $PortalField ${EM_SETSEL} 0 -1
FunctionEnd

Function PortalPageLeave
  ${NSD_GetText} $PortalField $0
  !insertmacro NormalisePortalUrl $0 $1
  ${If} $1 == ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "O endereço $\"$0$\" não pode ser usado: ele deve começar \
      com http:// ou https://, seguido do servidor, sem espaços nem acentos (por exemplo \
      ${PRODUCTION_URL})."
    Abort
  ${EndIf}
  StrCpy $PortalUrl $1
FunctionEnd

; The install failed (the program could not be replaced): the agent it ended goes on with the
; program that is still there rather than stay stopped until the next logon.
Function .onInstFailed
  ${If} $AgentEnded = 1
  ${AndIf} ${FileExists} "$INSTDIR\velarix.exe"
    Call StartAgent
  ${EndIf}
FunctionEnd

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEPAGE_TEXT "$WelcomeText"
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipDirectoryOnUpgrade
!define MUI_PAGE_CUSTOMFUNCTION_SHOW DirectoryShow
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
Page custom PortalPage PortalPageLeave
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "O ${APP} está instalado"
!define MUI_FINISHPAGE_TEXT "$FinishText"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishPageShow
; Checked: the agent this install ended, or a new one, starts from here and not a second time.
!define MUI_FINISHPAGE_RUN ""
!define MUI_FINISHPAGE_RUN_TEXT "Iniciar o ${APP} agora"
!define MUI_FINISHPAGE_RUN_FUNCTION StartAgent
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "O programa ${APP} será removido da pasta abaixo. O arquivo de \
  configuração (velarix.ini), o log (LOG\) e o histórico (historico_transmissao.db) ficam nela, \
  e uma nova instalação volta a usá-los; apague a pasta à mão se não precisar mais deles."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "PortugueseBR"

; A kept copy's folder page says what another folder means.
Function DirectoryShow
  ${If} $KeptFolder != ""
    SendMessage $mui.DirectoryPage.Text ${WM_SETTEXT} 0 "STR:Esta é a pasta em que uma \
      instalação anterior deixou $KeptWhat. Em outra pasta o ${APP} começa do zero e, quando \
      observar as mesmas pastas, envia de novo os documentos que já enviou. $_CLICK"
  ${EndIf}
FunctionEnd

; The finish page's text takes the room down to its foot, where the box moves: the page gives
; it too little for the settings file's path and the portal's address.
Function FinishPageShow
  StrCpy $R0 $mui.FinishPage
  StrCpy $R1 $mui.FinishPage.Text
  StrCpy $R2 $mui.FinishPage.Run
  System::Call '*(i 120, i 45, i 195, i 110, i 120, i 160, i 195, i 10) p .r0'
  System::Call 'user32::MapDialogRect(p R0, p r0)'
  IntOp $1 $0 + 16
  System::Call 'user32::MapDialogRect(p R0, p r1)'
  System::Call '*$0(i .r2, i .r3, i .r4, i .r5, i .r6, i .r7, i .r8, i .r9)'
  System::Free $0
  System::Call 'user32::SetWindowPos(p R1, p 0, i r2, i r3, i r4, i r5, i 0x14)'
  System::Call 'user32::SetWindowPos(p R2, p 0, i r6, i r7, i r8, i r9, i 0x14)'
FunctionEnd

Section "Install"
  !insertmacro EndRunningAgents $AgentEnded

  ; The shortcuts take the output folder as their working folder: the program's own.
  SetOutPath "$INSTDIR"
  File "/oname=velarix.exe" "${PROGRAM}"
  ${If} ${FileExists} "$INSTDIR\velarix.ini"
    StrCpy $FinishText "Ele inicia sozinho a cada logon (atalho na pasta Inicializar).$\r$\n\
      $\r$\nAs configurações, o log e o histórico continuam em:$\r$\n$INSTDIR"
  ${Else}
    ; The template with the address in place of its commented Url line, byte for byte otherwise.
    File "/oname=velarix.ini" "${SETTINGS_HEAD}"
    InitPluginsDir
    File "/oname=$PLUGINSDIR\velarix-tail.ini" "${SETTINGS_TAIL}"
    FileOpen $0 "$INSTDIR\velarix.ini" a
    FileSeek $0 0 END
    FileWrite $0 "Url=$PortalUrl$\r$\n"
    FileOpen $1 "$PLUGINSDIR\velarix-tail.ini" r
    ${Do}
      ClearErrors
      FileReadByte $1 $2
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      FileWriteByte $0 $2
    ${Loop}
    FileClose $1
    FileClose $0
    StrCpy $FinishText "Ele inicia sozinho a cada logon (atalho na pasta Inicializar).$\r$\n\
      $\r$\nPortal: $PortalUrl$\r$\nConfigurações: $INSTDIR\velarix.ini"
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${APP}"
  CreateShortCut "$SMPROGRAMS\${APP}\${APP}.lnk" "$INSTDIR\velarix.exe" "" "$INSTDIR\velarix.exe" 0
  ; The session starts it in the tray. An upgrade renews the shortcut only where it is: one the
  ; user deleted, or turned off in the tray menu, stays off.
  ${If} $Upgrade = 0
  ${OrIf} ${FileExists} "$SMSTARTUP\${APP}.lnk"
    CreateShortCut "$SMSTARTUP\${APP}.lnk" "$INSTDIR\velarix.exe" "--bandeja" \
      "$INSTDIR\velarix.exe" 0
  ${EndIf}
  WriteRegStr HKCU "${KEPT_KEY}" "${KEPT_VALUE}" "$INSTDIR"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velarix.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize 0 $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; Interactively the finish page's box starts it.
  ${If} ${Silent}
  ${AndIf} $AgentEnded = 1
    Call StartAgent
  ${EndIf}
SectionEnd

Section "Uninstall"
  !insertmacro EndRunningAgents $AgentEnded
  Delete "$INSTDIR\velarix.exe"
  Delete "$SMPROGRAMS\${APP}\${APP}.lnk"
  RMDir "$SMPROGRAMS\${APP}"
  Delete "$SMSTARTUP\${APP}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  ; The file whose time each run reads for the file system's clock, and what the runs learned of
  ; the files (with what a write cut short left beside it), which only this version reads: the
  ; agent makes them again.
  Delete "$INSTDIR\.velarix-relogio"
  Delete "$INSTDIR\.velarix-conhecimento*"
  ; velarix.ini, LOG\, historico_transmissao.db and situacao_documentos.db stay, and with them the
  ; folder, which the next install finds through the installer's key. A folder that held nothing
  ; else goes, and so does the key.
  RMDir "$INSTDIR"
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    DeleteRegValue HKCU "${KEPT_KEY}" "${KEPT_VALUE}"
    DeleteRegKey /ifempty HKCU "${KEPT_KEY}"
  ${EndIf}
SectionEnd
