; Before the installer or the uninstaller changes anything, none of the programs in $INSTDIR may
; be running: Windows refuses to replace or remove a program file while it runs, so going on
; would leave new files beside an old program, or an old program that nothing removes.
;
; A program runs when its file cannot be opened for writing: Windows refuses that for the file
; of any running program, whoever runs it and in whichever session, and wine does the same. The
; loader's instance lock or its window would show only the loader, and only that of this user
; in this session. Opening for writing changes nothing in the file.
;
; Interactively the loader is offered to be closed (as its close box does, so it first ends
; what it is programming), and a program that cannot be closed from here is named, with Retry;
; silently (/S) nothing is asked and the caller fails.
;
; Defines ZobrinRunningProgram and un.ZobrinRunningProgram: push "" when none of the programs
; in $INSTDIR runs (any more), else the name of one that runs.

!define /ifndef WM_CLOSE 0x10
!define /ifndef PROCESS_QUERY_LIMITED_INFORMATION 0x1000

; Sets $R0 to the program's name when it runs; $R0 is left alone when it is already set.
!macro ZOBRIN_IF_RUNNING name
  ${If} $R0 == ""
  ${AndIf} ${FileExists} "$INSTDIR\${name}"
    ClearErrors
    FileOpen $R1 "$INSTDIR\${name}" a
    ${If} ${Errors}
      StrCpy $R0 "${name}"
    ${Else}
      FileClose $R1
    ${EndIf}
  ${EndIf}
!macroend

!macro ZOBRIN_RUNNING_FUNCTIONS un what
; $R0: the first program of $INSTDIR that runs, "" for none.
Function ${un}ZobrinFirstRunning
  StrCpy $R0 ""
  !insertmacro ZOBRIN_PROGRAMS ZOBRIN_IF_RUNNING
FunctionEnd

; $R2: the window of the loader started from $INSTDIR, 0 when there is none in this session
; (a copy started from elsewhere has a window of the same title and is left alone).
Function ${un}ZobrinLoaderWindow
  StrCpy $R2 0
  ${Do}
    FindWindow $R2 "wxWindowNR" "Zobrin" "" $R2
    ${If} $R2 = 0
      ${Break}
    ${EndIf}
    System::Call 'user32::GetWindowThreadProcessId(p R2, *i .R3) i'
    System::Call 'kernel32::OpenProcess(i ${PROCESS_QUERY_LIMITED_INFORMATION}, i 0, i R3) p .R4'
    ${If} $R4 P<> 0
      StrCpy $R5 ""
      System::Call 'kernel32::QueryFullProcessImageNameW(p R4, i 0, w .R5, *i ${NSIS_MAX_STRLEN}) i'
      System::Call 'kernel32::CloseHandle(p R4)'
      ${If} $R5 == "$INSTDIR\zobrin.exe"
        ${Break}
      ${EndIf}
    ${EndIf}
  ${Loop}
FunctionEnd

Function ${un}ZobrinRunningProgram
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  ${Do}
    Call ${un}ZobrinFirstRunning
    ${If} $R0 == ""
    ${OrIf} ${Silent}
      ${Break}
    ${EndIf}
    StrCpy $R2 0
    ${If} $R0 == "zobrin.exe"
      Call ${un}ZobrinLoaderWindow
    ${EndIf}
    ${If} $R2 P<> 0
      MessageBox MB_YESNO|MB_ICONQUESTION \
        "The Zobrin Loader is running. It has to be closed to ${what} Zobrin.$\n$\nClose the Zobrin Loader now?" \
        IDYES close
      ${Break}
      close:
      System::Call 'user32::PostMessageW(p R2, i ${WM_CLOSE}, p 0, p 0) i'
      ; It first ends a board it is programming: seconds at most. Thirty are waited for.
      StrCpy $R3 0
      ${DoWhile} $R3 < 60
        Sleep 500
        StrCpy $R0 ""
        !insertmacro ZOBRIN_IF_RUNNING zobrin.exe
        ${If} $R0 == ""
          ${Break}
        ${EndIf}
        IntOp $R3 $R3 + 1
      ${Loop}
    ${Else}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "$R0 in $INSTDIR is running (perhaps started by another user of this computer). It has to end before Zobrin can be ${what}d.$\n$\nEnd it, then choose Retry." \
        IDRETRY retry
      ${Break}
      retry:
    ${EndIf}
  ${Loop}
  StrCpy $R1 $R0
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Exch
  Pop $R0
  Exch $R1
FunctionEnd
!macroend
