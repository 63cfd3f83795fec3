#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/VideoMode.h"
#include "front/ControlIds.h"
#include "front/WindowGeometry.h"
#include "settings/AppSettings.h"
#include "settings/DataDirectoryChoice.h"

// The settings window without its toolkit: its controls, their initial values from the
// settings, and Save's checks and the edited settings they produce. Both front ends build
// their controls from kSettingsControls and run Save through applySettingsForm.
namespace lumenfold::front {

/// Title of the settings window, also the caption of its warnings.
inline constexpr std::string_view kSettingsTitle = "设置";
/// Client size of the settings window.
inline constexpr std::int32_t kSettingsWidth = 870;
inline constexpr std::int32_t kSettingsHeight = 590;

/// The kind of a settings control.
enum class SettingsControlKind {
    Label,          ///< static text
    InfoBox,        ///< bordered, centred static text (information only)
    CheckBox,       ///< automatic check box with tab stop
    Edit,           ///< bordered edit, horizontal scroll
    NumberEdit,     ///< bordered edit for digits only
    Button,         ///< push button
    DefaultButton,  ///< the default push button
    ComboBox,       ///< drop-down list
    DiskBar,        ///< the disk indicator's progress bar (0..100)
    DiskPercent,    ///< the disk indicator's centred percentage label
};

/// One control of the settings window.
struct SettingsControl {
    SettingsControlKind kind = SettingsControlKind::Label;
    const char* name = "";  ///< the Qt object name; empty for plain labels
    const char* text = "";  ///< UTF-8
    int id = 0;             ///< 0 for labels and the disk indicator
    PixelRect rect;         ///< client position; for combo boxes the opened list's height
};

/// Every control, row by row and left to right (creation and tab order).
extern const std::array<SettingsControl, 41> kSettingsControls;

/// Items of the combo boxes, in order.
inline constexpr std::array<const char*, 2> kScanModeItems = {"摄像头扫码", "扫码枪"};
inline constexpr std::array<const char*, 4> kIdleCameraItems = {"不关闭", "10分钟无操作",
                                                                "30分钟无操作", "1小时无操作"};
inline constexpr std::array<std::uint32_t, 4> kIdleCameraMinutes = {0, 10, 30, 60};
inline constexpr std::array<const char*, 2> kWatermarkColorItems = {"红色水印", "白色水印"};

/// What the controls hold: the form a front end reads on Save and fills at the start.
struct SettingsForm {
    std::string dataDirectory;  ///< the edit's text (UTF-8, untrimmed)
    bool highQualityOutput = false;
    bool deleteOldWhenLowSpace = false;
    bool zoomLabelOnScan = false;
    bool mirrorPreview = false;
    bool improveScanAccuracy = false;
    bool trackingWatermark = false;
    bool flipVertical = false;
    bool autoStartCamera = false;
    bool stopOnSpace = false;
    bool recordAudio = false;
    int scanMode = 0;        ///< kScanModeItems index
    int watermarkColor = 0;  ///< kWatermarkColorItems index
    int idleCamera = 0;      ///< kIdleCameraItems index
    int camera = -1;         ///< index in the camera list, -1 for none
    std::string maxRecordingSeconds;
    std::string duplicateScanSeconds;
    std::string retentionDays;
};

/// The controls' values at the start: the settings, the camera of preferredCamera (the last
/// of several that share it), else the first; none without cameras.
SettingsForm settingsFormFrom(const AppSettings& settings, const std::vector<CameraInfo>& cameras);

/// "--" or the used percentage followed by "%": the disk indicator's label.
std::string diskPercentText(std::optional<int> percent);

/// Save's checks in their order. Changes working step by step as Save does (the data
/// directory, the camera, the choices before the numbers are checked) and returns the
/// warning to show, or nothing when working is complete and ready to be written.
std::optional<std::string> applySettingsForm(const SettingsForm& form,
                                             const std::vector<CameraInfo>& cameras,
                                             const VolumeRootTest& volumeRoot,
                                             AppSettings& working);

}  // namespace lumenfold::front
