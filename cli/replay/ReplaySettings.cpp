/*
 * Accepts a settings file only after two rounds of checks. The raw bytes come first: size, text
 * encoding, then line by line the sections, known keys and whole numbers. A file that passes is
 * copied into a temporary base folder and read by the application's loader, and selected loaded
 * fields are compared with the stored text to catch values the loader changed. The first failure
 * found decides the reason in error and leaves the result empty.
 */
#include "cli/replay/ReplaySettings.h"

#include <unistd.h>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "settings/SettingsFile.h"

namespace lumenfold::replay {
namespace {

constexpr std::uintmax_t kMaxSettingsBytes = 64 * 1024;

// Key names of the settings file; persisted, never change.
constexpr std::array<std::string_view, 22> kKeys{"dataDirectory",
                                                 "preferredCamera",
                                                 "preferredMode",
                                                 "beepOnScan",
                                                 "autoStartCamera",
                                                 "highQualityOutput",
                                                 "deleteOldWhenLowSpace",
                                                 "zoomLabelOnScan",
                                                 "closeCameraWhenIdle",
                                                 "idleCameraMinutes",
                                                 "mirrorPreview",
                                                 "flipVertical",
                                                 "improveScanAccuracy",
                                                 "trackingWatermark",
                                                 "stopOnSpace",
                                                 "recordAudio",
                                                 "scanMode",
                                                 "businessMode",
                                                 "watermarkColor",
                                                 "videoRetentionDays",
                                                 "maxRecordingSeconds",
                                                 "duplicateScanSeconds"};

// Each of these must also stand in kKeys, because checkLines refuses unknown keys before it looks
// at numbers.
constexpr std::array<std::string_view, 4> kNumberKeys{
    "idleCameraMinutes", "videoRetentionDays", "maxRecordingSeconds", "duplicateScanSeconds"};

bool isUtf8Text(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
                return false;
            }
            ++i;
            continue;
        }
        // The lead byte gives the sequence length: 0xE5 starts three bytes, 0xC3 two. 0x80 to 0xBF
        // are continuation bytes and 0xC0 and 0xC1 could only start overlong forms, so these get 0
        // and are refused.
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        // Lead bytes above 0xF4 would encode past U+10FFFF. The size test catches a sequence cut
        // off at the end of the text and keeps the loop below inside the buffer.
        if (length == 0 || c > 0xF4 || i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

bool isKnownKey(std::string_view key) {
    for (std::string_view k : kKeys) {
        if (k == key) {
            return true;
        }
    }
    return false;
}

bool isNumberKey(std::string_view key) {
    for (std::string_view k : kNumberKeys) {
        if (k == key) {
            return true;
        }
    }
    return false;
}

// Checks every line; false with the reason.
bool checkLines(std::string_view text, std::string& error) {
    std::istringstream lines{std::string(text)};
    std::string raw;
    int number = 0;
    bool inApplication = false;
    bool sawApplication = false;
    while (std::getline(lines, raw)) {
        ++number;
        // The views line, key and value all point into raw, so they hold only until the next
        // getline; the error texts copy what they need.
        const std::string_view line = trimWideSpace(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']') {
                error = "line " + std::to_string(number) + " is not a section header";
                return false;
            }
            // The match is exact, so "[Application]" counts as some other section. A later header
            // switches key checking off or on again, while sawApplication stays true once set.
            inApplication = line == "[application]";
            sawApplication = sawApplication || inApplication;
            continue;
        }
        // Tested before the section is considered, so a line without '=' is refused in other
        // sections too. The first '=' splits the line, which leaves further ones in the value:
        // "a=b=c" gives key "a" and value "b=c".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            error = "line " + std::to_string(number) + " is not key=value";
            return false;
        }
        if (!inApplication) {
            continue;
        }
        const std::string_view key = trimWideSpace(line.substr(0, equals));
        const std::string_view value = trimWideSpace(line.substr(equals + 1));
        if (!isKnownKey(key)) {
            error = "unknown key \"" + std::string(key) + "\" on line " + std::to_string(number);
            return false;
        }
        if (isNumberKey(key) && !parseSettingNumber(value)) {
            error = "\"" + std::string(key) + "\" is not a whole number on line " +
                    std::to_string(number);
            return false;
        }
    }
    if (!sawApplication) {
        error = "no [application] section";
        return false;
    }
    return true;
}

// Values the loader would quietly replace by a default.
bool checkRanges(const std::filesystem::path& file, const AppSettings& loaded, std::string& error) {
    // Compares as text, so a number must be stored just as std::to_string writes it: "060" is
    // refused although it means 60. An empty stored text is skipped, which leaves the loader's
    // choice in place.
    auto mustBe = [&](std::string_view key, std::string_view loadedText) {
        const std::string stored = std::string(trimWideSpace(readSettingText(file, key, "")));
        if (!stored.empty() && stored != loadedText) {
            error = "\"" + std::string(key) + "\" has an unusable value \"" + stored + "\"";
            return false;
        }
        return true;
    };
    // The && chain stops at the first mismatch, so error names that key and is not overwritten by
    // a later one.
    return mustBe("scanMode", loaded.scanMode) && mustBe("businessMode", loaded.businessMode) &&
           mustBe("watermarkColor", loaded.watermarkColor) &&
           mustBe("videoRetentionDays", std::to_string(loaded.videoRetentionDays)) &&
           mustBe("maxRecordingSeconds", std::to_string(loaded.maxRecordingSeconds)) &&
           mustBe("duplicateScanSeconds", std::to_string(loaded.duplicateScanSeconds));
}

}  // namespace

std::optional<AppSettings> readReplaySettings(const std::filesystem::path& file,
                                              std::string& error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        error = "settings file not found: " + file.string();
        return std::nullopt;
    }
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    // ec is tested first because size holds no usable value after a failure. The limit is checked
    // before the buffer is allocated; exactly 65536 bytes still pass.
    if (ec || size > kMaxSettingsBytes) {
        error = "settings file is unreadable or too large: " + file.string();
        return std::nullopt;
    }
    // Binary mode keeps the bytes read in step with file_size. A file that shrank in between makes
    // the read come up short and fail; an empty one reads fine and is refused later for its
    // missing section.
    std::ifstream in(file, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
        error = "settings file cannot be read: " + file.string();
        return std::nullopt;
    }
    std::string reason;
    if (!isUtf8Text(text)) {
        reason = "not UTF-8 text";
    } else {
        // The result can be ignored because each path of checkLines that returns false also fills
        // reason, which is tested next. A new failure path must do the same or the file would be
        // accepted.
        checkLines(text, reason);
    }
    if (!reason.empty()) {
        error = "bad settings file " + file.string() + ": " + reason;
        return std::nullopt;
    }

    // The application's own loader reads config/settings.ini under a base folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "lumenfold-replay-XXXXXX");
    // mkdtemp creates the folder and replaces the XXXXXX inside pattern itself, so base can be
    // taken from pattern only after this call. On failure there is no folder to remove yet.
    if (mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make a temporary folder for the settings";
        return std::nullopt;
    }
    const std::filesystem::path base = pattern;
    // A failure here needs no test of its own: without the config folder the copy below fails as
    // well and sets ec again.
    std::filesystem::create_directories(base / "config", ec);
    const std::filesystem::path copy = settingsFilePath(base);
    std::filesystem::copy_file(file, copy, ec);
    std::optional<AppSettings> settings;
    if (ec) {
        error = "cannot copy the settings file: " + ec.message();
    } else {
        settings = loadSettings(base);
        // reason is still empty at this point, since any earlier reason has already returned. The
        // check reads the same copy the loader read, so both sides of the comparison come from the
        // same bytes.
        if (!checkRanges(copy, *settings, reason)) {
            error = "bad settings file " + file.string() + ": " + reason;
            settings.reset();
        }
    }
    // Both outcomes after mkdtemp pass through here, so avoid an early return above. The settings
    // are already held in memory, and a failed removal does not change the result.
    std::filesystem::remove_all(base, ec);
    return settings;
}

}  // namespace lumenfold::replay
