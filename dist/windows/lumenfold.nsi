; The Windows installer of Lumenfold (makensis, NSIS 3).
;
;   makensis -DSTAGE=DIR -DOUTFILE=FILE -DVERSION=X.Y.Z dist/windows/lumenfold.nsi
;
; STAGE holds what is installed: lumenfold-replay.exe, lumenfold-evidence.exe, lumenfold.exe
; (the window; installed when the build made it), lumenfold.ico and sample\ (the bench clip and
; its settings). scripts/dev windows lays it out and runs the installer under Wine.
;
; The program keeps its settings and evidence beside the executable (config\ and data\), so the
; installer makes those two folders writable for the computer's users. The desktop shortcut is
; the program's own (made at its first start unless config\no-desktop-shortcut exists); the
; uninstaller removes it only when it still points at this installation. Settings and evidence
; stay when Lumenfold is uninstalled.

!ifndef STAGE
!error "define STAGE, OUTFILE and VERSION (see the top of this file)"
!endif
!ifndef OUTFILE
!error "define STAGE, OUTFILE and VERSION (see the top of this file)"
!endif
!ifndef VERSION
!error "define STAGE, OUTFILE and VERSION (see the top of this file)"
!endif

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!define PRODUCT "Lumenfold"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumenfold"
!define EXE "lumenfold.exe"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Lumenfold developers"

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define MUI_ICON "${STAGE}/lumenfold.ico"
!define MUI_UNICON "${STAGE}/lumenfold.ico"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!if /FileExists "${STAGE}/${EXE}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!endif
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The pages speak the language of Windows' own user interface when it is Chinese or English;
; on any other the first one, Chinese.
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

LangString WRITABLE_FAILED ${LANG_SIMPCHINESE} "无法让所有用户写入 $INSTDIR\$0（$1）。请以管理员身份为此文件夹授予写入权限。"
LangString WRITABLE_FAILED ${LANG_ENGLISH} "Could not make $INSTDIR\$0 writable for all users ($1). Grant write access to that folder as an administrator."
LangString UNINSTALL_KEEPS ${LANG_SIMPCHINESE} "设置（config）与证据（data）保留在 $INSTDIR 中。"
LangString UNINSTALL_KEEPS ${LANG_ENGLISH} "The settings (config) and the evidence (data) are kept in $INSTDIR."

Function .onInit
    SetShellVarContext all
FunctionEnd

; Grants the computer's users (the well-known group S-1-5-32-545, named in any language) the
; right to change the folder $INSTDIR\$0 and what is created in it.
Function MakeWritable
    CreateDirectory "$INSTDIR\$0"
    nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR\$0" /grant *S-1-5-32-545:(OI)(CI)M'
    Pop $1
    ${If} $1 != 0
        DetailPrint "$(WRITABLE_FAILED)"
    ${EndIf}
FunctionEnd

Section "Lumenfold" SecMain
    SectionIn RO
    SetOutPath "$INSTDIR"
!if /FileExists "${STAGE}/${EXE}"
    File "${STAGE}/${EXE}"
!endif
    File "${STAGE}/lumenfold-replay.exe"
    File "${STAGE}/lumenfold-evidence.exe"
    File "${STAGE}/lumenfold.ico"
    SetOutPath "$INSTDIR\sample"
    File "${STAGE}/sample/bench-clip.avi"
    File "${STAGE}/sample/bench-clip.ini"
    SetOutPath "$INSTDIR"

    StrCpy $0 "config"
    Call MakeWritable
    StrCpy $0 "data"
    Call MakeWritable

!if /FileExists "${STAGE}/${EXE}"
    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
!endif

    WriteUninstaller "$INSTDIR\uninstall.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Lumenfold developers"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\lumenfold.ico"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The size shown in Add/Remove Programs (kilobytes), from what was installed.
Section "-size"
    SectionGetSize ${SecMain} $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

!define CLSID_SHELL_LINK "{00021401-0000-0000-C000-000000000046}"
!define IID_SHELL_LINK_W "{000214F9-0000-0000-C000-000000000046}"
!define IID_PERSIST_FILE "{0000010b-0000-0000-C000-000000000046}"

; The target of the shell link $0, in $1 ("" when it cannot be read). Through IShellLinkW and
; IPersistFile: QueryInterface is method 0, Release 2, IPersistFile::Load 5, GetPath 3.
Function un.LinkTarget
    Push $2
    Push $3
    Push $4
    StrCpy $1 ""
    System::Call "ole32::CoCreateInstance(g '${CLSID_SHELL_LINK}', p 0, i 1, g '${IID_SHELL_LINK_W}', *p .r2) i .r4"
    ${If} $4 = 0
        System::Call "$2->0(g '${IID_PERSIST_FILE}', *p .r3) i .r4"
        ${If} $4 = 0
            System::Call "$3->5(w r0, i 0) i .r4"
            ${If} $4 = 0
                System::Call "$2->3(w .r1, i ${NSIS_MAX_STRLEN}, p 0, i 0) i .r4"
                ${If} $4 <> 0
                    StrCpy $1 ""
                ${EndIf}
            ${EndIf}
            System::Call "$3->2()"
        ${EndIf}
        System::Call "$2->2()"
    ${EndIf}
    Pop $4
    Pop $3
    Pop $2
FunctionEnd

Section "Uninstall"
    SetShellVarContext all
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"

    ; The shortcut the program put on the desktop of the user who uninstalls, when it still
    ; leads here; one that leads elsewhere is the user's.
    SetShellVarContext current
    StrCpy $0 "$DESKTOP\${PRODUCT}.lnk"
    ${If} ${FileExists} "$0"
        Call un.LinkTarget
        ${If} $1 == "$INSTDIR\${EXE}"
            Delete "$0"
        ${EndIf}
    ${EndIf}
    SetShellVarContext all

    Delete "$INSTDIR\${EXE}"
    Delete "$INSTDIR\lumenfold-replay.exe"
    Delete "$INSTDIR\lumenfold-evidence.exe"
    Delete "$INSTDIR\lumenfold.ico"
    Delete "$INSTDIR\sample\bench-clip.avi"
    Delete "$INSTDIR\sample\bench-clip.ini"
    RMDir "$INSTDIR\sample"
    Delete "$INSTDIR\uninstall.exe"
    ; Empty folders go; settings and evidence stay.
    RMDir "$INSTDIR\config"
    RMDir "$INSTDIR\data"
    RMDir "$INSTDIR"
    ${If} ${FileExists} "$INSTDIR\*.*"
        DetailPrint "$(UNINSTALL_KEEPS)"
    ${EndIf}
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
