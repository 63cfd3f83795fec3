#!/usr/bin/env bash
# The Win32 windows under Wine in Xvfb, photographed: the settings, scan-gun test and query
# windows on their own (lumenfold-wingallery); then, when the application is built, the main
# window: the no-camera path, a file camera, a scan-gun line that starts a recording, the
# recording saved, and the secondary windows opened from it.
#   window-under-wine.sh BUILD_DIR SHOTS_DIR [CLIP]
# BUILD_DIR is the Windows build tree (win32/lumenfold-wingallery.exe, lumenfold-windrive.exe,
# win32/lumenfold.exe);
# the Wine prefix and the portable settings live in BUILD_DIR/window-test. Runs inside the
# build environment (Wine, Xvfb, python3, fonts-noto-cjk, fonts-wine).
set -euo pipefail

BUILD=$(cd "$1" && pwd)
SHOTS=$(mkdir -p "$2" && cd "$2" && pwd)
CLIP=${3:+$(cd "$(dirname "$3")" && pwd)/$(basename "$3")}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

WORK=$BUILD/window-test
rm -rf "$WORK/app"
mkdir -p "$WORK/app/config" "$WORK/data"
export WINEPREFIX=$WORK/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cp "$BUILD/win32/lumenfold-wingallery.exe" "$BUILD/win32/lumenfold-windrive.exe" "$WORK/app/"
APP=$WORK/app
# No desktop shortcut: the prefix's desktop is the user's home under Wine.
touch "$APP/config/no-desktop-shortcut"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1
    # CJK text: Wine has no "Microsoft YaHei UI", and its "MS Shell Dlg" and Tahoma (the
    # title bars') lack the glyphs. The virtual desktop draws the window frames.
    cat >"$WORK/fonts.reg" <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]
"MS Shell Dlg"="Noto Sans CJK SC"
"MS Shell Dlg 2"="Noto Sans CJK SC"
"Microsoft YaHei UI"="Noto Sans CJK SC"
"Tahoma"="Noto Sans CJK SC"

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="1600x1000"
REG
    wine regedit "$WORK/fonts.reg" >/dev/null 2>&1
    wineserver -w
fi

drive() { wine "$APP/lumenfold-windrive.exe" "$@"; }
winpath() { echo "Z:${1//\//\\}"; }
shot() {
    sleep "${2:-1}"
    drive shot "$(winpath "$WORK/$1.bmp")"
    python3 "$HERE/bmp2png.py" "$WORK/$1.bmp" "$SHOTS/$1.png"
    echo "window-test: $SHOTS/$1.png"
}
settings() {
    cat >"$APP/config/settings.ini" <<INI
[application]
dataDirectory=$(winpath "$WORK/data")
scanMode=$1
recordAudio=0
zoomLabelOnScan=1
maxRecordingSeconds=60
autoStartCamera=0
INI
}
status_line() { drive texts QuillmarkNativeMvp | sed -n '$p' | cut -f2; }
wait_exit() {
    local pid=$1
    for _ in $(seq 1 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    wait "$pid"
}

# The secondary windows on their own. Evidence to list: a video and a photo in the store.
settings scanner
mkdir -p "$WORK/data/videos/2026-12-18/SF1234567890" "$WORK/data/photos/2026-12-18/YT9876543210"
head -c 150000 /dev/urandom >"$WORK/data/videos/2026-12-18/SF1234567890/20261218-103000-123_SF1234567890.mp4"
head -c 2048 /dev/urandom >"$WORK/data/photos/2026-12-18/YT9876543210/20261218-104500-000_YT9876543210.png"
wine "$APP/lumenfold-wingallery.exe" settings "$(winpath "$APP")" &
pid=$!
drive wait QuillmarkSettingsWindow 60
drive texts QuillmarkSettingsWindow | tee "$WORK/settings.txt"
grep -q '高画质输出（只影响录像，不改变扫码链路）' "$WORK/settings.txt"
shot settings 3
drive click QuillmarkSettingsWindow 2123
wait_exit $pid

wine "$APP/lumenfold-wingallery.exe" scan-gun-test &
pid=$!
drive wait QuillmarkScanGunTestWindow 60
drive typeto QuillmarkScanGunTestWindow 2301 SF1234567890
sleep 1
drive texts QuillmarkScanGunTestWindow | tee "$WORK/scan-gun-test.txt"
grep -q '测试成功：SF1234567890' "$WORK/scan-gun-test.txt"
shot scan-gun-test
drive close QuillmarkScanGunTestWindow
wait_exit $pid

wine "$APP/lumenfold-wingallery.exe" query "$(winpath "$WORK/data")" &
pid=$!
drive wait QuillmarkQueryWindow 60
sleep 2
drive texts QuillmarkQueryWindow | tee "$WORK/query.txt"
grep -q '显示 2 条证据' "$WORK/query.txt"
shot query
drive close QuillmarkQueryWindow
wait_exit $pid
echo "window-test: settings, scan-gun test and query windows: ok"

if [ -z "$CLIP" ] || [ ! -f "$BUILD/win32/lumenfold.exe" ]; then
    echo "window-test: no application or clip: the main window is not tried"
    exit 0
fi
cp "$BUILD/win32/lumenfold.exe" "$APP/"
rm -rf "$WORK/data"
mkdir -p "$WORK/data"

# 1. No camera: Wine lists none. The button offers "重新检测" and the message box comes once.
settings camera
wine "$APP/lumenfold.exe" &
pid=$!
drive wait QuillmarkNativeMvp 60
drive wait '#32770' 30
drive texts QuillmarkNativeMvp | tee "$WORK/no-camera.txt"
grep -q '重新检测' "$WORK/no-camera.txt"
grep -q '未发现摄像头，请检查设备连接' "$WORK/no-camera.txt"
shot main-no-camera 2
drive close '#32770'
sleep 1
drive close QuillmarkNativeMvp
wait_exit $pid
echo "window-test: no camera: ok"

# 2. The bench clip as the camera, scan-gun mode: start, type a line, the recording starts;
# stop, the video is saved.
settings scanner
wine "$APP/lumenfold.exe" --camera-file "$(winpath "$CLIP")" &
pid=$!
drive wait QuillmarkNativeMvp 60
sleep 2
drive click QuillmarkNativeMvp 1003
sleep 4
shot main-camera
drive type SF1234567890
sleep 1
status=$(status_line)
echo "window-test: status after the scan-gun line: $status"
case $status in *'录制单号：SF1234567890'*) ;; *) echo "window-test: no recording" >&2; exit 1 ;; esac
shot main-recording 0
sleep 4

# 3. The settings window and its scan-gun test.
drive click QuillmarkNativeMvp 1007
drive wait QuillmarkSettingsWindow 20
shot main-settings 2
drive click QuillmarkSettingsWindow 2116
drive wait QuillmarkScanGunTestWindow 20
shot main-scan-gun-test
drive close QuillmarkScanGunTestWindow
sleep 1
drive click QuillmarkSettingsWindow 2123
sleep 1

# 4. Stop: the recording is saved. Then the query window lists it.
drive click QuillmarkNativeMvp 1003
sleep 3
status=$(status_line)
echo "window-test: status after stop: $status"
find "$WORK/data" -name '*SF1234567890*.mp4' | tee "$WORK/saved.txt"
[ -s "$WORK/saved.txt" ] || { echo "window-test: no saved video" >&2; exit 1; }
drive click QuillmarkNativeMvp 1006
drive wait QuillmarkQueryWindow 20
shot main-query 3
drive texts QuillmarkQueryWindow | tee "$WORK/main-query.txt"
drive close QuillmarkQueryWindow
sleep 1
drive close QuillmarkNativeMvp
wait_exit $pid
echo "window-test: file camera, scan-gun line, recording saved: ok"
