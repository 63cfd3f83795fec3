#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "capture/VideoMode.h"
#include "settings/AppSettings.h"
#include "settings/SettingsFile.h"
#include "shell/EventSounds.h"

namespace lumenfold::win32 {

/// The settings window (class QuillmarkSettingsWindow) over owner, modal, on a copy of the
/// settings and the camera list: its controls are front::kSettingsControls, Save runs
/// front::applySettingsForm and writes the file of place. The edited settings when Save
/// succeeded; nothing after Cancel or the close box. sounds plays the scan-gun test's beeps
/// (null: MessageBeep).
std::optional<AppSettings> runSettingsWindow(HWND owner, HINSTANCE instance, AppSettings settings,
                                             std::vector<CameraInfo> cameras,
                                             const SettingsPlace& place, EventSounds* sounds);

/// The scan-gun test window (class QuillmarkScanGunTestWindow) over owner until it is closed.
void runScanGunTest(HWND owner, HINSTANCE instance, EventSounds* sounds);

/// "打开保存目录" of the settings and query windows: makes sure the data directory exists, then
/// opens it in Explorer; failures in message boxes over owner.
void openDataDirectory(HWND owner, const std::string& directory);

}  // namespace lumenfold::win32
