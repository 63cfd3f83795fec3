#include "settings/AppSettings.h"

#include "settings/IniFile.h"
#include "settings/SettingsFile.h"

#include <system_error>
#include <utility>
#include <vector>

namespace lumenfold {
namespace {

// Key names equal the field names. Persisted: never rename.
constexpr std::string_view kDataDirectory = "dataDirectory";
constexpr std::string_view kPreferredCamera = "preferredCamera";
constexpr std::string_view kPreferredMode = "preferredMode";
constexpr std::string_view kBeepOnScan = "beepOnScan";
constexpr std::string_view kAutoStartCamera = "autoStartCamera";
constexpr std::string_view kHighQualityOutput = "highQualityOutput";
constexpr std::string_view kDeleteOldWhenLowSpace = "deleteOldWhenLowSpace";
constexpr std::string_view kZoomLabelOnScan = "zoomLabelOnScan";
constexpr std::string_view kCloseCameraWhenIdle = "closeCameraWhenIdle";
constexpr std::string_view kIdleCameraMinutes = "idleCameraMinutes";
constexpr std::string_view kMirrorPreview = "mirrorPreview";
constexpr std::string_view kFlipVertical = "flipVertical";
constexpr std::string_view kImproveScanAccuracy = "improveScanAccuracy";
constexpr std::string_view kTrackingWatermark = "trackingWatermark";
constexpr std::string_view kWatermarkColor = "watermarkColor";
constexpr std::string_view kStopOnSpace = "stopOnSpace";
constexpr std::string_view kRecordAudio = "recordAudio";
constexpr std::string_view kScanMode = "scanMode";
constexpr std::string_view kBusinessMode = "businessMode";
constexpr std::string_view kVideoRetentionDays = "videoRetentionDays";
constexpr std::string_view kMaxRecordingSeconds = "maxRecordingSeconds";
constexpr std::string_view kDuplicateScanSeconds = "duplicateScanSeconds";

// Business-mode texts of older versions.
constexpr std::string_view kLegacyShipping = "shipping";
constexpr std::string_view kLegacyReturn = "return";

constexpr std::uint32_t kDefaultRetentionDays = 30;
constexpr std::uint32_t kMinRetentionDays = 1;
constexpr std::uint32_t kMaxRetentionDays = 90;
constexpr std::uint32_t kDefaultMaxRecordingSeconds = 30;
constexpr std::uint32_t kMinMaxRecordingSeconds = 5;
constexpr std::uint32_t kMaxMaxRecordingSeconds = 86400;
constexpr std::uint32_t kDefaultDuplicateScanSeconds = 3;
constexpr std::uint32_t kMaxDuplicateScanSeconds = 60;
constexpr std::uint32_t kIdleMinutesWhenEnabled = 10;

constexpr std::string_view kMaxRecordingMessage = "视频录制最长必须在 5 到 86400 秒之间。";
constexpr std::string_view kDuplicateScanMessage = "同面单扫描间隔必须在 0 到 60 秒之间。";
constexpr std::string_view kRetentionMessage = "视频保存天数必须在 1 到 90 天之间。";
constexpr std::string_view kConfigDirectoryMessage =
    "无法创建配置目录，请把软件解压到普通可写目录。";
constexpr std::string_view kWriteMessage =
    "无法写入 config\\settings.ini，请把软件解压到普通可写目录。";

std::string oneOf(std::string text, std::string_view first, std::string_view second) {
    return text == first || text == second ? std::move(text) : std::string(first);
}

std::string flagText(bool value) {
    return value ? "1" : "0";
}

}  // namespace

bool validateRecordingLimits(std::uint32_t maxRecordingSeconds, std::uint32_t duplicateScanSeconds,
                             std::string& errorText) {
    if (maxRecordingSeconds < kMinMaxRecordingSeconds ||
        maxRecordingSeconds > kMaxMaxRecordingSeconds) {
        errorText = kMaxRecordingMessage;
        return false;
    }
    if (duplicateScanSeconds > kMaxDuplicateScanSeconds) {
        errorText = kDuplicateScanMessage;
        return false;
    }
    errorText.clear();
    return true;
}

AppSettings loadSettings(const SettingsPlace& place) {
    const std::filesystem::path file = settingsFilePath(place);
    AppSettings s;
    s.dataDirectory = readSettingText(file, kDataDirectory, place.defaultDataDirectory.string());
    s.preferredCamera = readSettingText(file, kPreferredCamera, "");
    s.preferredMode = readSettingText(file, kPreferredMode, "");
    s.beepOnScan = readSettingFlag(file, kBeepOnScan, true);
    s.autoStartCamera = readSettingFlag(file, kAutoStartCamera, false);
    s.highQualityOutput = readSettingFlag(file, kHighQualityOutput, false);
    s.deleteOldWhenLowSpace = readSettingFlag(file, kDeleteOldWhenLowSpace, true);
    s.zoomLabelOnScan = readSettingFlag(file, kZoomLabelOnScan, false);
    s.closeCameraWhenIdle = readSettingFlag(file, kCloseCameraWhenIdle, false);

    // The stored flag only matters when the minutes are missing.
    const std::uint32_t minutes = readSettingNumber(
        file, kIdleCameraMinutes, s.closeCameraWhenIdle ? kIdleMinutesWhenEnabled : 0);
    s.idleCameraMinutes = minutes == 10 || minutes == 30 || minutes == 60 ? minutes : 0;
    s.closeCameraWhenIdle = s.idleCameraMinutes != 0;

    s.mirrorPreview = readSettingFlag(file, kMirrorPreview, false);
    s.flipVertical = readSettingFlag(file, kFlipVertical, false);
    s.improveScanAccuracy = readSettingFlag(file, kImproveScanAccuracy, false);
    s.trackingWatermark = readSettingFlag(file, kTrackingWatermark, true);
    s.watermarkColor = oneOf(readSettingText(file, kWatermarkColor, kWatermarkColorWhite),
                             kWatermarkColorWhite, kWatermarkColorRed);
    s.stopOnSpace = readSettingFlag(file, kStopOnSpace, false);
    s.recordAudio = readSettingFlag(file, kRecordAudio, false);
    s.scanMode =
        oneOf(readSettingText(file, kScanMode, kScanModeCamera), kScanModeCamera, kScanModeScanner);

    std::string business = readSettingText(file, kBusinessMode, kBusinessModeRecording);
    if (business == kLegacyShipping) {
        business = kBusinessModeRecording;
    } else if (business == kLegacyReturn) {
        business = kBusinessModePhoto;
    }
    s.businessMode = oneOf(std::move(business), kBusinessModeRecording, kBusinessModePhoto);

    const std::uint32_t days = readSettingNumber(file, kVideoRetentionDays, kDefaultRetentionDays);
    s.videoRetentionDays = days < kMinRetentionDays   ? kMinRetentionDays
                           : days > kMaxRetentionDays ? kMaxRetentionDays
                                                      : days;

    s.maxRecordingSeconds =
        readSettingNumber(file, kMaxRecordingSeconds, kDefaultMaxRecordingSeconds);
    s.duplicateScanSeconds =
        readSettingNumber(file, kDuplicateScanSeconds, kDefaultDuplicateScanSeconds);
    std::string ignored;
    if (!validateRecordingLimits(s.maxRecordingSeconds, s.duplicateScanSeconds, ignored)) {
        s.maxRecordingSeconds = kDefaultMaxRecordingSeconds;
        s.duplicateScanSeconds = kDefaultDuplicateScanSeconds;
    }
    return s;
}

AppSettings loadSettings(const std::filesystem::path& baseDirectory) {
    return loadSettings(portableSettingsPlace(baseDirectory));
}

AppSettings loadSettings() {
    return loadSettings(settingsPlace());
}

bool saveSettings(const AppSettings& settings, std::string& errorText, const SettingsPlace& place) {
    errorText.clear();
    if (!validateRecordingLimits(settings.maxRecordingSeconds, settings.duplicateScanSeconds,
                                 errorText)) {
        return false;
    }
    if (settings.videoRetentionDays < kMinRetentionDays ||
        settings.videoRetentionDays > kMaxRetentionDays) {
        errorText = kRetentionMessage;
        return false;
    }
    const std::filesystem::path file = settingsFilePath(place);
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) {
        errorText = kConfigDirectoryMessage;
        return false;
    }
    // Write order; it differs from the record only in watermarkColor.
    const std::pair<std::string_view, std::string> entries[] = {
        {kDataDirectory, settings.dataDirectory},
        {kPreferredCamera, settings.preferredCamera},
        {kPreferredMode, settings.preferredMode},
        {kBeepOnScan, flagText(settings.beepOnScan)},
        {kAutoStartCamera, flagText(settings.autoStartCamera)},
        {kHighQualityOutput, flagText(settings.highQualityOutput)},
        {kDeleteOldWhenLowSpace, flagText(settings.deleteOldWhenLowSpace)},
        {kZoomLabelOnScan, flagText(settings.zoomLabelOnScan)},
        {kCloseCameraWhenIdle, flagText(settings.closeCameraWhenIdle)},
        {kIdleCameraMinutes, std::to_string(settings.idleCameraMinutes)},
        {kMirrorPreview, flagText(settings.mirrorPreview)},
        {kFlipVertical, flagText(settings.flipVertical)},
        {kImproveScanAccuracy, flagText(settings.improveScanAccuracy)},
        {kTrackingWatermark, flagText(settings.trackingWatermark)},
        {kWatermarkColor, settings.watermarkColor},
        {kStopOnSpace, flagText(settings.stopOnSpace)},
        {kRecordAudio, flagText(settings.recordAudio)},
        {kScanMode, settings.scanMode},
        {kBusinessMode, settings.businessMode},
        {kVideoRetentionDays, std::to_string(settings.videoRetentionDays)},
        {kMaxRecordingSeconds, std::to_string(settings.maxRecordingSeconds)},
        {kDuplicateScanSeconds, std::to_string(settings.duplicateScanSeconds)},
    };
    // A file too large to read loaded as defaults and cannot be edited key by key; it is
    // replaced whole by the record, or every later save would fail too.
    if (isOversizedIniFile(file)) {
        std::vector<IniEntry> all;
        for (const auto& [key, value] : entries) {
            all.push_back({key, value});
        }
        if (!writeIniSection(file, kSettingsSection, all)) {
            errorText = kWriteMessage;
            return false;
        }
        return true;
    }
    for (const auto& [key, value] : entries) {
        if (!writeSettingText(file, key, value)) {
            errorText = kWriteMessage;
            return false;
        }
    }
    return true;
}

bool saveSettings(const AppSettings& settings, std::string& errorText,
                  const std::filesystem::path& baseDirectory) {
    return saveSettings(settings, errorText, portableSettingsPlace(baseDirectory));
}

bool saveSettings(const AppSettings& settings, std::string& errorText) {
    return saveSettings(settings, errorText, settingsPlace());
}

}  // namespace lumenfold
