; The Windows installer: the programs, the README and the manual pages in Program Files (or the
; folder chosen at the last install), a Start-menu shortcut, an entry in the system's list of
; installed programs, and an uninstaller that removes what was installed and nothing else. The
; user's settings stay unless the user asks for them to go. Neither installs nor removes
; anything while one of the programs runs (running.nsh): silently (/S) it then ends with
; status 2. There is one install: one into another folder removes the earlier one, and an
; uninstaller of another folder leaves the install in use whole (one_install.nsh).
;   makensis -DVERSION=1.36 -DBIN=<folder of the .exe files> -DDOCS=<docs.nsh> -DOUT=<setup.exe> zobrin.nsi
; A 64-bit installer for 64-bit programs: it sees the 64-bit Program Files and registry.
Target amd64-unicode
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Zobrin"
!define SETTINGS_KEY "Software\Norv\zobrin"

; The programs, each given to the macro named.
!macro ZOBRIN_PROGRAMS action
  !insertmacro ${action} zobrin.exe
  !insertmacro ${action} zobrin_post_compile.exe
  !insertmacro ${action} zobrin_reboot.exe
  !insertmacro ${action} zobrin_cli.exe
!macroend
; ZOBRIN_DOCS: the manual pages, in doc\.
!include "${DOCS}"

!include "running.nsh"
!insertmacro ZOBRIN_RUNNING_FUNCTIONS "" "update"
!insertmacro ZOBRIN_RUNNING_FUNCTIONS "un." "remove"
!include "user_settings.nsh"
!include "one_install.nsh"

Name "Zobrin ${VERSION}"
; The file's properties; the uninstaller it writes carries the same (NSIS gives it no others),
; so they name no file.
VIProductVersion "${VERSION}.0.0"
VIFileVersion "${VERSION}.0.0"
VIAddVersionKey CompanyName "Norv"
VIAddVersionKey FileDescription "Zobrin Setup"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey InternalName "zobrin-setup"
VIAddVersionKey LegalCopyright "Copyright the Zobrin developers"
VIAddVersionKey ProductName "Zobrin"
VIAddVersionKey ProductVersion "${VERSION}"
; makensis reads paths from the script's own folder.
Icon "..\..\loader\pictures\zobrin.ico"
UninstallIcon "..\..\loader\pictures\zobrin.ico"
OutFile "${OUT}"
InstallDir "$PROGRAMFILES64\Zobrin"
; A folder chosen at an earlier install is where an update goes, asked or silent.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
; A file that still cannot be written (its program started after the check) stops the install
; with Retry or Cancel, silently with status 2, instead of being skipped.
AllowSkipFiles off
ShowInstDetails show
ShowUninstDetails show

Page components
Page directory "" "" ZobrinLeaveDirectory
Page instfiles
UninstPage uninstConfirm "" "" un.ZobrinLeaveConfirm
UninstPage instfiles

; Asked before the install starts, while another folder can still be chosen; asked again by
; the first section, which is all a silent install has.
Function ZobrinLeaveDirectory
  Call ZobrinRunningProgram
  Exch $0
  ${If} $0 != ""
    Pop $0
    Abort
  ${EndIf}
  Pop $0
FunctionEnd

Function un.ZobrinLeaveConfirm
  Call un.ZobrinRunningProgram
  Exch $0
  ${If} $0 != ""
    Pop $0
    Abort
  ${EndIf}
  Pop $0
FunctionEnd

; First of all the sections: nothing is changed while a program of the folder runs.
Section "-Nothing running"
  Call ZobrinRunningProgram
  Pop $0
  ${If} $0 != ""
    SetErrorLevel 2
    Abort "$0 is running: nothing was installed."
  ${EndIf}
SectionEnd

Section "-One install"
  Call ZobrinRemoveOtherInstall
  Pop $0
  ${If} $0 != ""
    Abort "$0"
  ${EndIf}
SectionEnd

!macro ZOBRIN_INSTALL_FILE name
  File "${BIN}\${name}"
!macroend
!macro ZOBRIN_INSTALL_DOC name
  File "${BIN}\doc\${name}"
!macroend

Section "Zobrin"
  SectionIn RO
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  !insertmacro ZOBRIN_PROGRAMS ZOBRIN_INSTALL_FILE
  File "${BIN}\README.txt"
  SetOutPath "$INSTDIR\doc"
  !insertmacro ZOBRIN_DOCS ZOBRIN_INSTALL_DOC
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Zobrin.lnk" "$INSTDIR\zobrin.exe" "" "$INSTDIR\zobrin.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Zobrin"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Norv"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zobrin.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The Arduino IDE integration, on by default: zobrin_arduino.exe adds the board "Zobrin 2.0" to
; every Arduino platform with the ATmega32U4 core that this user has (the IDE 1.8 in Program
; Files, the sketchbook, the Boards Manager's packages), in one marked block of each platform's
; local files; the uninstaller takes it out again, leaving those files as they were.
Section "Arduino IDE: the board Zobrin 2.0" SecArduino
  SetOutPath "$INSTDIR"
  File "${BIN}\zobrin_arduino.exe"
  File "${BIN}\zobrin_arduino_hook.exe"
  DetailPrint "zobrin_arduino.exe: adding the board Zobrin 2.0 to the Arduino platforms"
  nsExec::ExecToLog '"$INSTDIR\zobrin_arduino.exe"'
  Pop $0
  ; No platform yet (status 1) is no failure of the installation: the command can be run again
  ; later. Any other failure is: the user asked for the board and does not get it, silently
  ; with status 3.
  ${If} $0 == "1"
    DetailPrint "zobrin_arduino.exe ended with status $0: once the Arduino IDE and its AVR boards are installed, run $INSTDIR\zobrin_arduino.exe"
  ${ElseIf} $0 != "0"
    DetailPrint "zobrin_arduino.exe failed ($0): the board Zobrin 2.0 was not added to the Arduino IDE"
    MessageBox MB_OK|MB_ICONEXCLAMATION \
      "The board Zobrin 2.0 could not be added to the Arduino IDE (zobrin_arduino.exe: $0); the reason is in the details.$\n$\nThe Arduino tools cannot run programs from a folder with $\", { or } in its name." \
      /SD IDOK
    SetErrorLevel 3
  ${EndIf}
SectionEnd

; Last of all the sections: the size the list of installed programs shows, in KiB, of the
; program folder as installed.
Section "-Size"
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; 1 when this uninstaller's folder is the install in use (or none is registered): the entry in
; the installed programs, the shortcut and the Arduino board are its to remove.
Var ZobrinInUse

; First of the uninstaller's sections: nothing is removed, the Arduino platforms' files
; included, while a program of the folder runs.
Section "-un.Nothing running"
  Call un.ZobrinRunningProgram
  Pop $0
  ${If} $0 != ""
    ; Which an aborted uninstaller does not set of itself.
    SetErrorLevel 2
    Abort "$0 is running: nothing was removed."
  ${EndIf}
  Call un.ZobrinRegisteredFolder
  Pop $0
  Push $INSTDIR
  Call un.ZobrinFolderName
  Pop $1
  StrCpy $ZobrinInUse 1
  ${If} $0 != ""
  ${AndIf} $0 != $1
    StrCpy $ZobrinInUse 0
    DetailPrint "Zobrin is installed in $0: its entry in the installed programs, its Start-menu shortcut and its board in the Arduino platforms stay"
  ${EndIf}
SectionEnd

; Before the main uninstall section, which removes the folder once it is empty.
Section "un.Arduino IDE: the board Zobrin 2.0"
  ${If} $ZobrinInUse = 1
  ${AndIf} ${FileExists} "$INSTDIR\zobrin_arduino.exe"
    DetailPrint "zobrin_arduino.exe --remove: taking the board Zobrin 2.0 out of the Arduino platforms"
    nsExec::ExecToLog '"$INSTDIR\zobrin_arduino.exe" --remove'
    Pop $0
  ${EndIf}
  Delete "$INSTDIR\zobrin_arduino.exe"
  Delete "$INSTDIR\zobrin_arduino_hook.exe"
SectionEnd

!macro ZOBRIN_DELETE_FILE name
  Delete "$INSTDIR\${name}"
!macroend
!macro ZOBRIN_DELETE_DOC name
  Delete "$INSTDIR\doc\${name}"
!macroend

Section "Uninstall"
  SetShellVarContext all
  ${If} $ZobrinInUse = 1
    Delete "$SMPROGRAMS\Zobrin.lnk"
  ${EndIf}
  !insertmacro ZOBRIN_PROGRAMS ZOBRIN_DELETE_FILE
  Delete "$INSTDIR\README.txt"
  !insertmacro ZOBRIN_DOCS ZOBRIN_DELETE_DOC
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: anything the user put there stays.
  RMDir "$INSTDIR\doc"
  RMDir "$INSTDIR"
  ; The settings are those of the install in use too. Silent uninstalls keep them.
  ${If} $ZobrinInUse = 1
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
      "Also remove your Zobrin settings (window position and last file)?" /SD IDNO IDNO keep
      Call un.ZobrinRemoveUserSettings
    keep:
  ${EndIf}
SectionEnd
