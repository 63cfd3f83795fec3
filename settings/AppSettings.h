#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "settings/SettingsFile.h"

namespace lumenfold {

// The texts of the three enumerated settings. Persisted in the settings file: never change.
inline constexpr std::string_view kScanModeCamera = "camera";
inline constexpr std::string_view kScanModeScanner = "scanner";
inline constexpr std::string_view kBusinessModeRecording = "recording";
inline constexpr std::string_view kBusinessModePhoto = "photo";
inline constexpr std::string_view kWatermarkColorRed = "red";
inline constexpr std::string_view kWatermarkColorWhite = "white";

/// Every user-adjustable setting. A plain value: the settings window edits a copy and threads
/// get copies of the fields they need. Each field is stored under a key of its own name.
/// After loadSettings the enumerations hold one of their texts, idleCameraMinutes is 0, 10, 30
/// or 60 with closeCameraWhenIdle == (minutes != 0), and the three numbers are in range;
/// every writer of the record keeps it so.
struct AppSettings {
    /// Root of the evidence store; empty until loaded (then the place's default).
    std::string dataDirectory;
    /// Identifier (device path) of the chosen camera; empty when none was chosen.
    std::string preferredCamera;
    /// Label of the chosen video mode; empty when none was chosen for the current camera.
    std::string preferredMode;
    /// Beep when a scan has started a recording.
    bool beepOnScan = true;
    /// Press the start button by itself once the main window exists.
    bool autoStartCamera = false;
    /// Record at twice the bit rate (recordings only; scanning is unchanged).
    bool highQualityOutput = false;
    /// Let the cleanup delete the oldest videos when the disk runs low.
    bool deleteOldWhenLowSpace = true;
    /// Zoom the preview onto the label when a recording starts.
    bool zoomLabelOnScan = false;
    /// Derived: true exactly when idleCameraMinutes is not 0.
    bool closeCameraWhenIdle = false;
    /// Minutes without user activity before the camera closes: 0 (never), 10, 30 or 60.
    std::uint32_t idleCameraMinutes = 0;
    /// Left-right flip of the preview.
    bool mirrorPreview = false;
    /// Upside-down flip of the preview.
    bool flipVertical = false;
    /// Confirm a camera read only when further frames read it again (fewer misreads, a frame
    /// or two later).
    bool improveScanAccuracy = false;
    /// Burn the tracking-number watermark into videos.
    bool trackingWatermark = true;
    /// Space in the main window ends the running recording.
    bool stopOnSpace = false;
    /// Record sound from the default microphone.
    bool recordAudio = false;
    /// kScanModeCamera or kScanModeScanner.
    std::string scanMode{kScanModeCamera};
    /// kBusinessModeRecording or kBusinessModePhoto.
    std::string businessMode{kBusinessModeRecording};
    /// kWatermarkColorRed or kWatermarkColorWhite.
    std::string watermarkColor{kWatermarkColorWhite};
    /// Days a video is kept: 1..90.
    std::uint32_t videoRetentionDays = 30;
    /// Longest recording in seconds: 5..86400.
    std::uint32_t maxRecordingSeconds = 30;
    /// Interval for repeated scans of one tracking number, in seconds: 0..60.
    std::uint32_t duplicateScanSeconds = 3;

    bool operator==(const AppSettings&) const = default;
};

/// True when maxRecordingSeconds is in 5..86400 and duplicateScanSeconds in 0..60; otherwise
/// errorText receives the message for the first bad value. Emptied on success.
bool validateRecordingLimits(std::uint32_t maxRecordingSeconds, std::uint32_t duplicateScanSeconds,
                             std::string& errorText);

/// Reads settings.ini of place; every missing or bad value falls back to its default, the
/// default data directory being place.defaultDataDirectory. Never fails.
AppSettings loadSettings(const SettingsPlace& place);

/// loadSettings of the portable place under baseDirectory (config/settings.ini, data/).
AppSettings loadSettings(const std::filesystem::path& baseDirectory);

/// loadSettings of the running executable's place.
AppSettings loadSettings();

/// Reads a settings text strictly, for a program that must not run on settings it cannot trust
/// (the replay); values are read as loadSettings reads them, dataDirectory empty when absent.
/// Nothing, with the reason in error, for text that is not UTF-8 or holds control characters
/// other than tab and line breaks, a line that is neither blank, a comment, a section header
/// nor key=value, no [application] section, and in that section a key the record does not
/// have, a number that is not whole, or a value loadSettings would replace (an enumeration
/// not one of its texts, a number out of its range or not written as the record writes it).
std::optional<AppSettings> parseSettings(std::string_view text, std::string& error);

/// parseSettings on the file at path (any name, any folder). The error names the file:
/// "settings file not found: PATH", "settings file is unreadable or too large: PATH",
/// "settings file cannot be read: PATH" or "bad settings file PATH: REASON".
std::optional<AppSettings> parseSettingsFile(const std::filesystem::path& file, std::string& error);

/// Checks the numeric ranges, creates the place's config directory and writes every key.
/// False with the message to show in errorText; keys written before a failed key stay
/// written. A file too large to be read is replaced whole by the record's keys. errorText is
/// empty on success.
bool saveSettings(const AppSettings& settings, std::string& errorText, const SettingsPlace& place);

/// saveSettings into the portable place under baseDirectory.
bool saveSettings(const AppSettings& settings, std::string& errorText,
                  const std::filesystem::path& baseDirectory);

/// saveSettings into the running executable's place.
bool saveSettings(const AppSettings& settings, std::string& errorText);

}  // namespace lumenfold
