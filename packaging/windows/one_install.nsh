; One install at a time. The entry in the list of installed programs, the Start-menu shortcut
; and the board in the Arduino platforms are shared by every folder Zobrin was ever installed
; in, and they belong to the folder the entry names:
; - an install into another folder first removes the one the entry names, with that folder's
;   own uninstaller (silently under /S; interactively after saying so, with Cancel), so that
;   no second folder is left with programs that nothing updates;
; - an uninstaller run from any other folder (as one left in a copy of the install) removes its
;   own files only, and leaves the entry, the shortcut, the board and the user's settings to the
;   install they belong to.
;
; Defines ZobrinFolderName, ZobrinRegisteredFolder (and their un. forms) and
; ZobrinRemoveOtherInstall. Needs UNINSTALL_KEY, ZobrinRunningProgram and LogicLib.

!macro ZOBRIN_ONE_INSTALL_FUNCTIONS un
; FOLDER (on the stack) as the file system names it, for comparing: its long name when it
; exists, without a separator at the end (C:\ stays). NSIS compares text without case, as the
; file system compares names.
Function ${un}ZobrinFolderName
  Exch $R0
  Push $R1
  Push $R2
  ${Do}
    StrCpy $R1 $R0 1 -1
    StrLen $R2 $R0
    ${If} $R1 == "\"
    ${AndIf} $R2 > 3
      IntOp $R2 $R2 - 1
      StrCpy $R0 $R0 $R2
    ${Else}
      ${Break}
    ${EndIf}
  ${Loop}
  System::Call 'kernel32::GetLongPathNameW(w R0, w .R1, i ${NSIS_MAX_STRLEN}) i .R2'
  ${If} $R2 > 0
  ${AndIf} $R2 < ${NSIS_MAX_STRLEN}
    StrCpy $R0 $R1
  ${EndIf}
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd

; Pushes the folder the list of installed programs names, as ZobrinFolderName gives it, or ""
; when it names none.
Function ${un}ZobrinRegisteredFolder
  Push $R0
  ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R0 != ""
    Push $R0
    Call ${un}ZobrinFolderName
    Pop $R0
  ${EndIf}
  Exch $R0
FunctionEnd
!macroend

!insertmacro ZOBRIN_ONE_INSTALL_FUNCTIONS ""
!insertmacro ZOBRIN_ONE_INSTALL_FUNCTIONS "un."

; Before anything is installed: the install in another folder goes. Pushes "" when it went (or
; there was none), else why not, with the error level set: a program there runs or its
; uninstaller failed (2), or the user cancelled (1). Nothing is changed then.
Function ZobrinRemoveOtherInstall
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $3 ""
  Call ZobrinRegisteredFolder
  Pop $0
  Push $INSTDIR
  Call ZobrinFolderName
  Pop $1
  ${If} $0 != ""
  ${AndIf} $0 != $1
    ${If} ${FileExists} "$0\uninstall.exe"
      MessageBox MB_OKCANCEL|MB_ICONINFORMATION \
        "Zobrin is installed in $0. It will be removed from there, so that the one install is the one in $INSTDIR." \
        /SD IDOK IDOK remove
        SetErrorLevel 1
        StrCpy $3 "Nothing was installed."
        Goto done
      remove:
      ; The other folder's programs are checked as this one's are: interactively the loader is
      ; offered to be closed.
      StrCpy $1 $INSTDIR
      StrCpy $INSTDIR $0
      Call ZobrinRunningProgram
      Pop $2
      StrCpy $INSTDIR $1
      ${If} $2 != ""
        SetErrorLevel 2
        StrCpy $3 "$2 in $0 is running: nothing was installed."
        Goto done
      ${EndIf}
      DetailPrint "Removing the install in $0"
      ; Run in place, so that its status is its own; it then leaves itself, removed below.
      ClearErrors
      ExecWait '"$0\uninstall.exe" /S _?=$0' $2
      ${If} ${Errors}
      ${OrIf} $2 != 0
        SetErrorLevel 2
        StrCpy $3 "The uninstaller in $0 failed (status $2): nothing was installed."
        Goto done
      ${EndIf}
      Delete "$0\uninstall.exe"
      RMDir "$0"
    ${Else}
      DetailPrint "The install in $0 has no uninstaller: its folder is left as it is"
    ${EndIf}
  ${EndIf}
  done:
  StrCpy $0 $3
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
