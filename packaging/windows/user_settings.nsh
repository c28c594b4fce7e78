; un.ZobrinRemoveUserSettings: removes the loader's settings of the user who asked for the
; uninstall. The uninstaller runs elevated, and when a standard user gave an administrator's
; password it runs as that administrator, whose HKCU is not the asking user's. That user is the
; one logged on to this session (the desktop the uninstaller was started from): the session's
; user name gives the account's SID, and the user's hive, loaded while the user is logged on,
; is HKEY_USERS\<SID>. When that cannot be learnt, HKCU is all there is.

!define /ifndef WTS_CURRENT_SESSION -1
!define /ifndef WTSUserName 5
!define /ifndef WTSDomainName 7
!define /ifndef SECURITY_MAX_SID_SIZE 68

; $R0: the string SID of the user logged on to this session, "" when unknown.
Function un.ZobrinSessionUserSid
  StrCpy $R0 ""
  StrCpy $R1 ""
  StrCpy $R2 ""
  System::Call 'wtsapi32::WTSQuerySessionInformationW(p 0, i ${WTS_CURRENT_SESSION}, i ${WTSUserName}, *p .R3, *i .R4) i .R5'
  ${If} $R5 <> 0
    System::Call '*$R3(&w${NSIS_MAX_STRLEN} .R1)'
    System::Call 'wtsapi32::WTSFreeMemory(p R3)'
  ${EndIf}
  System::Call 'wtsapi32::WTSQuerySessionInformationW(p 0, i ${WTS_CURRENT_SESSION}, i ${WTSDomainName}, *p .R3, *i .R4) i .R5'
  ${If} $R5 <> 0
    System::Call '*$R3(&w${NSIS_MAX_STRLEN} .R2)'
    System::Call 'wtsapi32::WTSFreeMemory(p R3)'
  ${EndIf}
  ${If} $R1 == ""
    Return
  ${EndIf}
  ${If} $R2 != ""
    StrCpy $R1 "$R2\$R1"
  ${EndIf}
  System::Alloc ${SECURITY_MAX_SID_SIZE}
  Pop $R3
  System::Call 'advapi32::LookupAccountNameW(p 0, w R1, p R3, *i ${SECURITY_MAX_SID_SIZE}, w .R4, *i ${NSIS_MAX_STRLEN}, *i .R5) i .R6'
  ${If} $R6 <> 0
    System::Call 'advapi32::ConvertSidToStringSidW(p R3, *p .R4) i .R6'
    ${If} $R6 <> 0
      System::Call '*$R4(&w${NSIS_MAX_STRLEN} .R0)'
      System::Call 'kernel32::LocalFree(p R4)'
    ${EndIf}
  ${EndIf}
  System::Free $R3
FunctionEnd

Function un.ZobrinRemoveUserSettings
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  Call un.ZobrinSessionUserSid
  ; A hive that is not loaded has no keys to list.
  ClearErrors
  ${If} $R0 != ""
    EnumRegKey $R2 HKU "$R0" 0
  ${EndIf}
  ${If} $R0 != ""
  ${AndIfNot} ${Errors}
    DetailPrint "Removing the settings of $R1"
    DeleteRegKey HKU "$R0\${SETTINGS_KEY}"
    DeleteRegKey /ifempty HKU "$R0\Software\Norv"
  ${Else}
    DeleteRegKey HKCU "${SETTINGS_KEY}"
    DeleteRegKey /ifempty HKCU "Software\Norv"
  ${EndIf}
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd
