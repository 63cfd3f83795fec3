/*
 * Converts the settings section of an INI file to an AppSettings record and back. Lenient loading
 * and strict parsing share settingsFrom, which asks a lookup callback for each key's text and
 * replaces what it cannot use without reporting it. Strict parsing therefore surrounds it with
 * checks: characters and line syntax before, and afterwards a comparison of stored texts with the
 * resulting record. Saving checks the numeric ranges before it touches the disk, then writes key
 * by key, or the whole section at once when the existing file is oversized.
 */
#include "settings/AppSettings.h"

#include "base/PathText.h"
#include "settings/IniFile.h"
#include "settings/SettingsFile.h"

#include <algorithm>
#include <array>
#include <functional>
#include <span>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "base/Utf8.h"

namespace lumenfold {
namespace {

// Key names equal the field names. Persisted: never rename.
constexpr std::string_view kDataDirectory = "dataDirectory";
// A new setting needs its name among these constants and in kKeys, a read in settingsFrom and an
// entry in saveSettings; a numeric one belongs in kNumberKeys too. Left out of kKeys, it would
// make parseSettings refuse the files that saveSettings writes.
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

// Every key of the record.
constexpr std::array<std::string_view, 22> kKeys = {kDataDirectory,         kPreferredCamera,
                                                    kPreferredMode,         kBeepOnScan,
                                                    kAutoStartCamera,       kHighQualityOutput,
                                                    kDeleteOldWhenLowSpace, kZoomLabelOnScan,
                                                    kCloseCameraWhenIdle,   kIdleCameraMinutes,
                                                    kMirrorPreview,         kFlipVertical,
                                                    kImproveScanAccuracy,   kTrackingWatermark,
                                                    kWatermarkColor,        kStopOnSpace,
                                                    kRecordAudio,           kScanMode,
                                                    kBusinessMode,          kVideoRetentionDays,
                                                    kMaxRecordingSeconds,   kDuplicateScanSeconds};
// The keys whose values are numbers.
constexpr std::array<std::string_view, 4> kNumberKeys = {
    kIdleCameraMinutes, kVideoRetentionDays, kMaxRecordingSeconds, kDuplicateScanSeconds};

// Business-mode texts of older versions.
constexpr std::string_view kLegacyShipping = "shipping";
constexpr std::string_view kLegacyReturn = "return";

// The defaults for retention, recording length and scan interval repeat the field initialisers of
// AppSettings. Changed in one place only, a default-constructed record and one loaded from an
// empty file would differ.
constexpr std::uint32_t kDefaultRetentionDays = 30;
constexpr std::uint32_t kMinRetentionDays = 1;
constexpr std::uint32_t kMaxRetentionDays = 90;
constexpr std::uint32_t kDefaultMaxRecordingSeconds = 30;
constexpr std::uint32_t kMinMaxRecordingSeconds = 5;
constexpr std::uint32_t kMaxMaxRecordingSeconds = 86400;
constexpr std::uint32_t kDefaultDuplicateScanSeconds = 3;
constexpr std::uint32_t kMaxDuplicateScanSeconds = 60;
// Has to be one of the values settingsFrom accepts (10, 30 or 60); anything else would be turned
// into 0 there and switch the idle closing off.
constexpr std::uint32_t kIdleMinutesWhenEnabled = 10;

// The limits are spelled out as digits in these messages, so a changed range constant needs its
// text changed as well.
constexpr std::string_view kMaxRecordingMessage = "视频录制最长必须在 5 到 86400 秒之间。";
constexpr std::string_view kDuplicateScanMessage = "同面单扫描间隔必须在 0 到 60 秒之间。";
constexpr std::string_view kRetentionMessage = "视频保存天数必须在 1 到 90 天之间。";
constexpr std::string_view kConfigDirectoryMessage =
    "无法创建配置目录，请把软件解压到普通可写目录。";
constexpr std::string_view kWriteMessage =
    "无法写入 config\\settings.ini，请把软件解压到普通可写目录。";

// The first choice doubles as the fallback, so the order of the arguments decides the default. The
// comparison is exact: "Red" is neither "white" nor "red" and yields "white" when white comes
// first.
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
    // No lower bound to test: the type is unsigned and 0 is an allowed interval.
    if (duplicateScanSeconds > kMaxDuplicateScanSeconds) {
        errorText = kDuplicateScanMessage;
        return false;
    }
    errorText.clear();
    return true;
}

namespace {

// The stored text of a key of the settings section, or nothing when it is absent.
using StoredValue = std::function<std::optional<std::string>(std::string_view key)>;

// The record from the stored texts of the settings section, every missing or unusable value
// at its default.
AppSettings settingsFrom(const StoredValue& stored, std::string_view defaultDataDirectory) {
    // The rules of readSettingText, readSettingFlag and readSettingNumber.
    const auto storedText = [&](std::string_view key, std::string_view defaultText) {
        // Only an absent key takes the default; a key stored with an empty text yields that empty
        // text.
        std::optional<std::string> value = stored(key);
        return value ? std::move(*value) : std::string(defaultText);
    };
    const auto storedFlag = [&](std::string_view key, bool defaultValue) {
        // The default goes in twice: as the text of an absent key, and as the fallback handed to
        // settingFlagFromText.
        return settingFlagFromText(storedText(key, defaultValue ? "1" : "0"), defaultValue);
    };
    const auto storedNumber = [&](std::string_view key, std::uint32_t defaultValue) {
        // A text that does not parse as a number ends at the default too, but a number out of
        // range passes through; each caller below has to limit it.
        return parseSettingNumber(storedText(key, std::to_string(defaultValue)))
            .value_or(defaultValue);
    };
    AppSettings s;
    s.dataDirectory = storedText(kDataDirectory, defaultDataDirectory);
    s.preferredCamera = storedText(kPreferredCamera, "");
    s.preferredMode = storedText(kPreferredMode, "");
    s.beepOnScan = storedFlag(kBeepOnScan, true);
    s.autoStartCamera = storedFlag(kAutoStartCamera, false);
    s.highQualityOutput = storedFlag(kHighQualityOutput, false);
    s.deleteOldWhenLowSpace = storedFlag(kDeleteOldWhenLowSpace, true);
    s.zoomLabelOnScan = storedFlag(kZoomLabelOnScan, false);
    // Provisional: this value picks the default for the minutes below and is then overwritten from
    // them, so it must be read first.
    s.closeCameraWhenIdle = storedFlag(kCloseCameraWhenIdle, false);

    // The stored flag only matters when the minutes are missing.
    const std::uint32_t minutes =
        storedNumber(kIdleCameraMinutes, s.closeCameraWhenIdle ? kIdleMinutesWhenEnabled : 0);
    // Other numbers are not rounded to a neighbour: a stored 15 becomes 0.
    s.idleCameraMinutes = minutes == 10 || minutes == 30 || minutes == 60 ? minutes : 0;
    // Keeps the two fields consistent, with the minutes winning. Flag 0 with minutes 30 loads as
    // true and 30; flag 1 with minutes 0 loads as false and 0; flag 1 without minutes loads as
    // true and 10.
    s.closeCameraWhenIdle = s.idleCameraMinutes != 0;

    s.mirrorPreview = storedFlag(kMirrorPreview, false);
    s.flipVertical = storedFlag(kFlipVertical, false);
    s.improveScanAccuracy = storedFlag(kImproveScanAccuracy, false);
    s.trackingWatermark = storedFlag(kTrackingWatermark, true);
    s.watermarkColor = oneOf(storedText(kWatermarkColor, kWatermarkColorWhite),
                             kWatermarkColorWhite, kWatermarkColorRed);
    s.stopOnSpace = storedFlag(kStopOnSpace, false);
    s.recordAudio = storedFlag(kRecordAudio, false);
    s.scanMode = oneOf(storedText(kScanMode, kScanModeCamera), kScanModeCamera, kScanModeScanner);

    std::string business = storedText(kBusinessMode, kBusinessModeRecording);
    // The old texts are translated before oneOf sees them, or "return" would fall back to
    // recording instead of photo. Only lenient loading accepts them: checkValues compares the
    // stored text with the translated one, so parseSettings refuses "shipping" and "return".
    if (business == kLegacyShipping) {
        business = kBusinessModeRecording;
    } else if (business == kLegacyReturn) {
        business = kBusinessModePhoto;
    }
    s.businessMode = oneOf(std::move(business), kBusinessModeRecording, kBusinessModePhoto);

    const std::uint32_t days = storedNumber(kVideoRetentionDays, kDefaultRetentionDays);
    // Out-of-range days move to the nearest limit rather than to the default: 0 becomes 1 and 400
    // becomes 90, while a text that is no number gives 30.
    s.videoRetentionDays = days < kMinRetentionDays   ? kMinRetentionDays
                           : days > kMaxRetentionDays ? kMaxRetentionDays
                                                      : days;

    s.maxRecordingSeconds = storedNumber(kMaxRecordingSeconds, kDefaultMaxRecordingSeconds);
    s.duplicateScanSeconds = storedNumber(kDuplicateScanSeconds, kDefaultDuplicateScanSeconds);
    std::string ignored;
    // One bad limit resets both. A stored maximum of 60 with an interval of 90 loads as 30 and 3,
    // although 60 alone was in range; usableLimit exists because of this.
    if (!validateRecordingLimits(s.maxRecordingSeconds, s.duplicateScanSeconds, ignored)) {
        s.maxRecordingSeconds = kDefaultMaxRecordingSeconds;
        s.duplicateScanSeconds = kDefaultDuplicateScanSeconds;
    }
    return s;
}

}  // namespace

AppSettings loadSettings(const SettingsPlace& place) {
    std::string content;  // stays empty when the file is missing or unreadable: all defaults
    // The result can be ignored because readIniFile empties content on every outcome but a
    // successful read, and a lookup in empty content finds no section.
    readIniFile(settingsFilePath(place), content);
    // The callback refers to the local content, which is sound because settingsFrom uses it only
    // during this call and does not keep it.
    return settingsFrom(
        [&](std::string_view key) { return findIniValue(content, kSettingsSection, key); },
        utf8FromPath(place.defaultDataDirectory));
}

AppSettings loadSettings(const std::filesystem::path& baseDirectory) {
    return loadSettings(portableSettingsPlace(baseDirectory));
}

AppSettings loadSettings() {
    return loadSettings(settingsPlace());
}

namespace {

// Text, tab and line breaks; no other control character.
bool isSettingsText(std::string_view text) {
    for (const char c : text) {
        // Where char is signed, the bytes of non-ASCII UTF-8 characters are negative and would
        // count as below 0x20; the cast keeps such text from being refused as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) {
            return false;
        }
    }
    return isValidUtf8(text);
}

// Case matters here, unlike in findIniValue. A key written "BeepOnScan" is found by loadSettings
// but is an unknown key to the strict check.
bool isOneOf(std::string_view key, std::span<const std::string_view> keys) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Checks every line: a section header, a comment or key=value, and in the settings section
// only the record's keys, numbers whole. False with the reason.
bool checkLines(std::string_view text, std::string& error) {
    // Headers are compared whole, case included, so a text whose only header is "[Application]"
    // ends in the missing-section error.
    const std::string header = "[" + std::string(kSettingsSection) + "]";
    std::istringstream lines{std::string(text)};
    std::string raw;
    int number = 0;
    bool inSettings = false;
    bool sawSettings = false;
    while (std::getline(lines, raw)) {
        // Counted before blank lines and comments are skipped, so that the number in an error
        // matches the line in an editor.
        ++number;
        const std::string_view line = trimWideSpace(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            // The line is not empty at this point, so front and back are valid. A lone "[" fails
            // here, since its last character is not "]".
            if (line.back() != ']') {
                error = "line " + std::to_string(number) + " is not a section header";
                return false;
            }
            // Set anew at each header: another section suspends the key checks and a repeated
            // settings header resumes them, while sawSettings stays true once set.
            inSettings = line == header;
            sawSettings = sawSettings || inSettings;
            continue;
        }
        // The first "=" separates key and value, so a value may contain more of them:
        // "dataDirectory=/a=b" has the value "/a=b".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            error = "line " + std::to_string(number) + " is not key=value";
            return false;
        }
        // Syntax is checked everywhere, but key names and numbers only inside the settings
        // section. Entries of other sections, or ahead of the first header, pass with any name.
        if (!inSettings) {
            continue;
        }
        const std::string_view key = trimWideSpace(line.substr(0, equals));
        const std::string_view value = trimWideSpace(line.substr(equals + 1));
        if (!isOneOf(key, kKeys)) {
            error = "unknown key \"" + std::string(key) + "\" on line " + std::to_string(number);
            return false;
        }
        // Tests only that the value is a number; ranges are judged later by checkValues.
        if (isOneOf(key, kNumberKeys) && !parseSettingNumber(value)) {
            error = "\"" + std::string(key) + "\" is not a whole number on line " +
                    std::to_string(number);
            return false;
        }
    }
    // Without this test an empty text, or one with foreign sections only, would pass and produce a
    // record made entirely of defaults.
    if (!sawSettings) {
        error = "no " + header + " section";
        return false;
    }
    return true;
}

// The text a stored recording limit is used as: the record resets both limits when either is
// out of range, so each is judged here against its own range, with the other at its default,
// for the error to name the bad one.
std::string usableLimit(const StoredValue& stored, std::string_view key) {
    const bool isMax = key == kMaxRecordingSeconds;
    const std::uint32_t fallback =
        isMax ? kDefaultMaxRecordingSeconds : kDefaultDuplicateScanSeconds;
    // Judging each limit alone puts the blame on the right key. With a maximum of 60 and an
    // interval of 90 the record holds 30 and 3; a comparison with the record would report the 60,
    // whereas here 60 comes back as "60" and only the interval differs, 90 against 3.
    const std::uint32_t value = parseSettingNumber(stored(key).value_or("")).value_or(fallback);
    std::string ignored;
    const bool usable = isMax
                            ? validateRecordingLimits(value, kDefaultDuplicateScanSeconds, ignored)
                            : validateRecordingLimits(kDefaultMaxRecordingSeconds, value, ignored);
    return std::to_string(usable ? value : fallback);
}

// Stored values that the record holds otherwise, which loadSettings would quietly replace.
bool checkValues(const StoredValue& stored, const AppSettings& read, std::string& error) {
    const auto mustBe = [&](std::string_view key, std::string_view readText) {
        const std::string text(trimWideSpace(stored(key).value_or("")));
        // An absent or empty value passes, since its default is legitimate. The comparison is on
        // text, not on numbers, so a retention of "030" is refused: the record would write "30".
        if (!text.empty() && text != readText) {
            error = "\"" + std::string(key) + "\" has an unusable value \"" + text + "\"";
            return false;
        }
        return true;
    };
    // Evaluation stops at the first mismatch, so the error names one key, the first in this order.
    return mustBe(kScanMode, read.scanMode) && mustBe(kBusinessMode, read.businessMode) &&
           mustBe(kWatermarkColor, read.watermarkColor) &&
           mustBe(kVideoRetentionDays, std::to_string(read.videoRetentionDays)) &&
           mustBe(kMaxRecordingSeconds, usableLimit(stored, kMaxRecordingSeconds)) &&
           mustBe(kDuplicateScanSeconds, usableLimit(stored, kDuplicateScanSeconds));
}

}  // namespace

std::optional<AppSettings> parseSettings(std::string_view text, std::string& error) {
    if (!isSettingsText(text)) {
        error = "not UTF-8 text";
        return std::nullopt;
    }
    // Has to come before settingsFrom, which would skip unknown keys and replace malformed numbers
    // without a word.
    if (!checkLines(text, error)) {
        return std::nullopt;
    }
    const StoredValue stored = [&](std::string_view key) {
        return findIniValue(text, kSettingsSection, key);
    };
    AppSettings settings = settingsFrom(stored, "");
    if (!checkValues(stored, settings, error)) {
        return std::nullopt;
    }
    // The checks leave error alone when they succeed, so a message from an earlier call is removed
    // here.
    error.clear();
    return settings;
}

std::optional<AppSettings> parseSettingsFile(const std::filesystem::path& file,
                                             std::string& error) {
    std::string text;
    // There is no default branch: a new IniFileRead outcome without its own case would go on to
    // parse the emptied text and be reported as a missing section.
    switch (readIniFile(file, text)) {
        case IniFileRead::Read:
            break;
        case IniFileRead::Missing:
        case IniFileRead::NotRegular:
            error = "settings file not found: " + utf8FromPath(file);
            return std::nullopt;
        case IniFileRead::TooLarge:
            error = "settings file is unreadable or too large: " + utf8FromPath(file);
            return std::nullopt;
        case IniFileRead::Failed:
            error = "settings file cannot be read: " + utf8FromPath(file);
            return std::nullopt;
    }
    std::string reason;
    std::optional<AppSettings> settings = parseSettings(text, reason);
    // On success error keeps what the caller had in it; the returned optional, not the text, tells
    // the outcome.
    if (!settings) {
        error = "bad settings file " + utf8FromPath(file) + ": " + reason;
    }
    return settings;
}

// Only the three numbers are checked. The enumerated texts and idleCameraMinutes are written as
// they stand, so the caller must hand over valid ones; the next load would replace others.
bool saveSettings(const AppSettings& settings, std::string& errorText, const SettingsPlace& place) {
    errorText.clear();
    // All range checks precede any disk access, so a refused record leaves the folder and file as
    // they were. Unlike loading, saving rejects a bad number instead of adjusting it.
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
    // The error code is tested rather than the return value, because create_directories also
    // returns false when the directory already exists.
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
        // The new file consists of this section alone; other sections and comments of the
        // oversized file are gone afterwards.
        if (!writeIniSection(file, kSettingsSection, all)) {
            errorText = kWriteMessage;
            return false;
        }
        return true;
    }
    // Stops at the first key that fails, which can leave new values ahead of old ones in the file.
    // The message is the same whichever key it was.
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
