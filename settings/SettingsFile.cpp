/*
 * Decides which folders hold the settings and the data, and converts single settings between
 * stored text and typed values. The path functions narrow down to one SettingsPlace, from which
 * the settings file path is built. Number and flag readers both go through readSettingText,
 * handing it their default as text, so a missing key and a stored value take the same route
 * through parsing. No state is kept here.
 */
#include "settings/SettingsFile.h"

#include "settings/IniFile.h"

#include "base/UserDirectories.h"

#include <algorithm>
#include <array>

namespace lumenfold {
namespace {

// Unicode White_Space, UTF-8 encoded.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Returns the length in bytes, 1 to 3, or 0 when the text starts with no white space. No table
// entry is a prefix of another, so the table's order does not matter.
std::size_t leadingSpaceLength(std::string_view text) {
    for (std::string_view space : kWhiteSpace) {
        if (text.starts_with(space)) {
            return space.size();
        }
    }
    return 0;
}

// Whole sequences are compared, not single bytes: "à" is C3 A0 and stays, although a no-break
// space, C2 A0, ends in the same byte.
std::size_t trailingSpaceLength(std::string_view text) {
    for (std::string_view space : kWhiteSpace) {
        if (text.ends_with(space)) {
            return space.size();
        }
    }
    return 0;
}

}  // namespace

// Only '/' separates. "/opt/app" gives "/opt", "/app" gives "/", and a bare "app" gives an empty
// string.
std::string directoryOfExecutablePath(std::string_view executablePath) {
    const std::size_t slash = executablePath.rfind('/');
    if (slash == std::string_view::npos) {
        return {};
    }
    std::string_view directory = executablePath.substr(0, slash);
    // Repeated slashes would otherwise stay at the end: "/opt//app" is first cut to "/opt/", then
    // to "/opt".
    while (!directory.empty() && directory.back() == '/') {
        directory.remove_suffix(1);
    }
    return directory.empty() ? std::string("/") : std::string(directory);
}

SettingsPlace portableSettingsPlace(const std::filesystem::path& baseDirectory) {
    return {baseDirectory / "config", baseDirectory / "data"};
}

SettingsPlace installedSettingsPlace(const std::filesystem::path& home,
                                     const std::filesystem::path& configHome) {
    return {configHome / "lumenfold", home / "Lumenfold"};
}

SettingsPlace settingsPlaceFor(const std::filesystem::path& executableDirectory) {
    if (!isPortableDirectory(executableDirectory)) {
        const std::optional<std::filesystem::path> home = homeDirectory();
        const std::optional<std::filesystem::path> configHome = configHomeDirectory();
        // Both folders must be known, as an installed place needs each of them. If either is
        // missing, the folders beside the executable are used, just as for a portable copy.
        if (home && configHome) {
            return installedSettingsPlace(*home, *configHome);
        }
    }
    return portableSettingsPlace(executableDirectory);
}

SettingsPlace settingsPlace() {
    return settingsPlaceFor(executableDirectory());
}

std::filesystem::path settingsFilePath(const SettingsPlace& place) {
    return place.configDirectory / "settings.ini";
}

std::filesystem::path settingsFilePath(const std::filesystem::path& baseDirectory) {
    return settingsFilePath(portableSettingsPlace(baseDirectory));
}

std::filesystem::path settingsFilePath() {
    return settingsFilePath(settingsPlace());
}

// Each loop ends when the length is 0, which also covers text that has become empty. The result is
// a view into the caller's text and must not outlive it.
std::string_view trimWideSpace(std::string_view text) {
    while (const std::size_t length = leadingSpaceLength(text)) {
        text.remove_prefix(length);
    }
    while (const std::size_t length = trailingSpaceLength(text)) {
        text.remove_suffix(length);
    }
    return text;
}

std::optional<std::uint32_t> parseSettingNumber(std::string_view text) {
    const std::string_view trimmed = trimWideSpace(text);
    std::size_t pos = 0;
    bool negative = false;
    if (pos < trimmed.size() && (trimmed[pos] == '+' || trimmed[pos] == '-')) {
        negative = trimmed[pos] == '-';
        ++pos;
    }
    // Blank text or a lone sign has no digits and is no number, rather than 0.
    if (pos == trimmed.size()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (; pos < trimmed.size(); ++pos) {
        const char c = trimmed[pos];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after every digit keeps value within 32 bits before the next multiplication, so
        // it never exceeds 42949672959 and cannot wrap. "4294967295" passes, "4294967296" is
        // refused.
        if (value > UINT32_MAX) {
            return std::nullopt;
        }
    }
    const auto magnitude = static_cast<std::uint32_t>(value);
    // Unsigned-long semantics: "-5" is 2^32 - 5.
    return negative ? static_cast<std::uint32_t>(0u - magnitude) : magnitude;
}

// Only the exact opposite digit moves a flag off its default: with default true, "0" gives false
// while "no" or empty text stays true; with default false, only "1" gives true.
bool settingFlagFromText(std::string_view stored, bool defaultValue) {
    return defaultValue ? stored != "0" : stored == "1";
}

std::string readSettingText(const std::filesystem::path& file, std::string_view key,
                            std::string_view defaultText) {
    std::optional<std::string> value = readIniValue(file, kSettingsSection, key);
    // The default stands in only when no value is found; an empty value that is found is returned
    // empty.
    return value ? std::move(*value) : std::string(defaultText);
}

std::uint32_t readSettingNumber(const std::filesystem::path& file, std::string_view key,
                                std::uint32_t defaultValue) {
    const std::string text = readSettingText(file, key, std::to_string(defaultValue));
    // Text that is no number falls back to the default too, so the caller cannot tell it from a
    // missing key.
    return parseSettingNumber(text).value_or(defaultValue);
}

bool readSettingFlag(const std::filesystem::path& file, std::string_view key, bool defaultValue) {
    return settingFlagFromText(readSettingText(file, key, defaultValue ? "1" : "0"), defaultValue);
}

// Text that writeIniValue does not accept, such as one with a line break, gives false, so callers
// need to look at the result.
bool writeSettingText(const std::filesystem::path& file, std::string_view key,
                      std::string_view text) {
    return writeIniValue(file, kSettingsSection, key, text);
}

}  // namespace lumenfold
