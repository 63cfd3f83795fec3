#pragma once

// Window class names and control identifiers of every window, for both front ends. The Win32
// windows register these classes and give their controls these ids; the Qt windows carry them
// as object names and as the integer property ui::kControlIdProperty.
namespace lumenfold::front {

/// Window class of the main window.
inline constexpr char kMainWindowClass[] = "QuillmarkNativeMvp";
/// Window class of the settings window.
inline constexpr char kSettingsWindowClass[] = "QuillmarkSettingsWindow";
/// Window class of the scan-gun test window.
inline constexpr char kScanGunTestWindowClass[] = "QuillmarkScanGunTestWindow";
/// Window class of the evidence query window.
inline constexpr char kQueryWindowClass[] = "QuillmarkQueryWindow";

/// Command identifiers of the main window's buttons.
enum MainControlId : int {
    kStartStopId = 1003,
    kRecordingModeId = 1004,
    kPhotoModeId = 1005,
    kQueryId = 1006,
    kSettingsId = 1007,
};

/// Control identifiers of the settings window.
enum SettingsControlId : int {
    kDataDirectoryEditId = 2101,
    kChooseDirectoryId = 2102,
    kAutoStartCameraId = 2104,
    kHighQualityOutputId = 2105,
    kDeleteOldWhenLowSpaceId = 2106,
    kZoomLabelOnScanId = 2107,
    kIdleCameraId = 2108,
    kMirrorPreviewId = 2109,
    kFlipVerticalId = 2110,
    kTrackingWatermarkId = 2111,
    kStopOnSpaceId = 2112,
    kRecordAudioId = 2113,
    kRetentionDaysId = 2114,
    kScanModeId = 2115,
    kScanGunTestId = 2116,
    kImproveScanAccuracyId = 2117,
    kWatermarkColorId = 2118,
    kCameraId = 2119,
    kMaxRecordingSecondsId = 2120,
    kDuplicateScanSecondsId = 2121,
    kSaveId = 2122,
    kCancelId = 2123,
};

/// Control identifiers of the evidence query window.
enum QueryControlId : int {
    kQueryEditId = 2201,
    kSearchId = 2202,
    kResultListId = 2203,
    kOpenFileId = 2204,
    kSaveAsId = 2205,
    kShowInFolderId = 2206,
    kAllHistoryId = 2207,
    kOpenDataDirectoryId = 2208,
};

/// Control identifiers of the scan-gun test window.
enum ScanGunTestControlId : int {
    kScanGunEditId = 2301,
    kScanGunClearId = 2302,
    kScanGunCloseId = 2303,
};

/// Timer of the main window's 16 ms poll.
inline constexpr int kPollTimerId = 1;
/// Period of the main window's poll, milliseconds.
inline constexpr int kPollMilliseconds = 16;
/// Timer of the settings window's disk indicator.
inline constexpr int kDiskProbeTimerId = 7;
/// Period of the disk indicator, milliseconds.
inline constexpr int kDiskProbeMilliseconds = 1000;

}  // namespace lumenfold::front
