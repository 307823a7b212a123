; The Windows installer of sensorcfg: the programs, the Qt and MinGW DLLs they load, libpq and
; OpenSSL with Qt's PostgreSQL driver (sensorctl's database mode), the licence texts of Qt,
; PostgreSQL and OpenSSL, the three status pictures beside the program, a Start-menu entry whose working folder holds the
; pictures, and an uninstaller. Built by scripts/windows_installer.sh, which stages the files and
; passes:
;   /DVERSION=0.2.0  /DSTAGE=<staged files>  /DOUTFILE=<installer to write>
; A 64-bit installer for a 64-bit program: it writes the 64-bit Program Files and registry, and
; Wine runs it without a 32-bit Wine.
Target amd64-unicode
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\sensorcfg"

Name "sensorcfg ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\sensorcfg"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "sensorcfg"
    SetShellVarContext all
    SetOutPath "$INSTDIR"
    File "${STAGE}/*.exe"
    File "${STAGE}/*.dll"
    ; The status pictures: the program reads them from its working folder.
    File "${STAGE}/*.png"
    SetOutPath "$INSTDIR\platforms"
    File "${STAGE}/platforms/qwindows.dll"
    SetOutPath "$INSTDIR\styles"
    File "${STAGE}/styles/qwindowsvistastyle.dll"
    ; sensorctl looks for Qt's database drivers in sqldrivers beside itself.
    SetOutPath "$INSTDIR\sqldrivers"
    File "${STAGE}/sqldrivers/qsqlpsql.dll"
    SetOutPath "$INSTDIR\licenses"
    File /r "${STAGE}/licenses/*"
    ; Qt's own texts (the standard buttons) in Chinese, where the window looks for them.
    SetOutPath "$INSTDIR\translations"
    File "${STAGE}/translations/qtbase_zh_CN.qm"

    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; A shortcut's working folder is the output path when it is made: the pictures' folder.
    SetOutPath "$INSTDIR"
    CreateDirectory "$SMPROGRAMS\sensorcfg"
    CreateShortCut "$SMPROGRAMS\sensorcfg\sensorcfg.lnk" "$INSTDIR\sensorcfg.exe"
    CreateShortCut "$SMPROGRAMS\sensorcfg\Uninstall sensorcfg.lnk" "$INSTDIR\uninstall.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "sensorcfg"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\sensorcfg.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    Delete "$SMPROGRAMS\sensorcfg\sensorcfg.lnk"
    Delete "$SMPROGRAMS\sensorcfg\Uninstall sensorcfg.lnk"
    RMDir "$SMPROGRAMS\sensorcfg"

    Delete "$INSTDIR\platforms\qwindows.dll"
    RMDir "$INSTDIR\platforms"
    Delete "$INSTDIR\styles\qwindowsvistastyle.dll"
    RMDir "$INSTDIR\styles"
    Delete "$INSTDIR\sqldrivers\qsqlpsql.dll"
    RMDir "$INSTDIR\sqldrivers"
    ; The licence folders hold only the texts the installer put there.
    RMDir /r "$INSTDIR\licenses\Qt"
    RMDir /r "$INSTDIR\licenses\PostgreSQL"
    RMDir /r "$INSTDIR\licenses\OpenSSL"
    RMDir "$INSTDIR\licenses"
    Delete "$INSTDIR\translations\qtbase_zh_CN.qm"
    RMDir "$INSTDIR\translations"
    ; Only what the installer put there: the folder is ours.
    Delete "$INSTDIR\*.exe"
    Delete "$INSTDIR\*.dll"
    Delete "$INSTDIR\*.png"
    RMDir "$INSTDIR"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
