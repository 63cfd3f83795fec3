#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumenfold {

/// The settings file's one section. Persisted: never rename.
inline constexpr std::string_view kSettingsSection = "application";

/// Directory of the running executable (from /proc/self/exe); the current working directory
/// when the system gives no usable path.
std::filesystem::path executableDirectory();

/// The directory part of an absolute executable path: the last component and the separators
/// before it are dropped, a root keeps its separator. Empty for a path without a separator.
std::string directoryOfExecutablePath(std::string_view executablePath);

/// Where the settings file and the opt-out markers live, and where evidence goes when the
/// settings name no data directory.
struct SettingsPlace {
    /// Folder of settings.ini and of markers such as no-desktop-shortcut.
    std::filesystem::path configDirectory;
    /// The data directory when the settings file has none.
    std::filesystem::path defaultDataDirectory;

    bool operator==(const SettingsPlace&) const = default;
};

/// A copy that keeps everything beside its executable (the build tree, a portable copy):
/// config/ and data/ under baseDirectory.
SettingsPlace portableSettingsPlace(const std::filesystem::path& baseDirectory);

/// An installed copy, whose executable's folder belongs to the system: settings in
/// configHome/lumenfold ($XDG_CONFIG_HOME, else ~/.config), evidence in home/Lumenfold.
SettingsPlace installedSettingsPlace(const std::filesystem::path& home,
                                     const std::filesystem::path& configHome);

/// True when this user may write into directory and it is no folder of the system's
/// (/usr and below, /bin, /sbin): a package manager owns those, even when root runs us.
bool isPortableDirectory(const std::filesystem::path& directory);

/// The place for an executable in executableDirectory: portable when isPortableDirectory,
/// else installed for the user (HOME, XDG_CONFIG_HOME); portable again when the user has no
/// home folder at all.
SettingsPlace settingsPlaceFor(const std::filesystem::path& executableDirectory);

/// settingsPlaceFor the running executable's folder.
SettingsPlace settingsPlace();

/// settings.ini in the place's config directory.
std::filesystem::path settingsFilePath(const SettingsPlace& place);

/// `config/settings.ini` under baseDirectory (the portable place).
std::filesystem::path settingsFilePath(const std::filesystem::path& baseDirectory);

/// settings.ini of the running executable's place.
std::filesystem::path settingsFilePath();

/// The text without leading and trailing white space: ASCII blank, tab, line feed, carriage
/// return, vertical tab and form feed, and every other Unicode White_Space character (no-break
/// and ideographic spaces included).
std::string_view trimWideSpace(std::string_view text);

/// A whole unsigned decimal number after trimming white space: an optional '+' or '-', then
/// digits only; a negative value wraps modulo 2^32. Nothing when empty, above 4294967295 in
/// magnitude, or when anything else is left over.
std::optional<std::uint32_t> parseSettingNumber(std::string_view text);

/// A stored flag text as a flag: with default true only "0" is false, with default false only
/// "1" is true.
bool settingFlagFromText(std::string_view stored, bool defaultValue);

/// The stored text of key in the settings section, or defaultText when the file, section or
/// key is missing or unreadable.
std::string readSettingText(const std::filesystem::path& file, std::string_view key,
                            std::string_view defaultText);

/// The stored number of key, or defaultValue when absent or not a whole number.
std::uint32_t readSettingNumber(const std::filesystem::path& file, std::string_view key,
                                std::uint32_t defaultValue);

/// The stored flag of key, read by the rule of its default (see settingFlagFromText).
bool readSettingFlag(const std::filesystem::path& file, std::string_view key, bool defaultValue);

/// Writes key in the settings section; true on success.
bool writeSettingText(const std::filesystem::path& file, std::string_view key,
                      std::string_view text);

}  // namespace lumenfold
