#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumenfold {

// A small profile-file (INI) reader and writer, UTF-8, standing in for the platform's
// "read one key" and "write one key" operations. Section and key names compare ASCII
// case-insensitively; blanks around names and values are not part of them; lines whose first
// non-blank character is ';' or '#' are comments; "\r\n", "\n" and a lone "\r" end a line.
// Only the first section of a name counts.

/// Longest value handed out, in UTF-16 code units; longer values are cut at a code point.
inline constexpr std::size_t kIniValueMaxUnits = 32767;

/// Largest file read. Ours holds a few dozen short lines; anything far larger is not a
/// settings file and is treated as unreadable rather than loaded into memory.
inline constexpr std::size_t kIniFileMaxBytes = std::size_t{1} << 20;

/// One key and its value, for writeIniSection.
struct IniEntry {
    std::string_view key;
    std::string_view value;
};

/// Whether writeIniValue accepts the value: valid UTF-8 without line breaks or NUL. Every value
/// findIniValue hands out is one.
bool isStorableIniValue(std::string_view value);

/// The value of key in section within an INI text, or nothing when the section or key is
/// missing or the value is not storable (invalid UTF-8, a NUL).
std::optional<std::string> findIniValue(std::string_view content, std::string_view section,
                                        std::string_view key);

/// The INI text with key in section set to value: an existing entry is replaced in place
/// (keeping its line ending), a missing one is added after the section's last entry, a missing
/// section is appended. Every other line stays byte for byte.
std::string replaceIniValue(std::string_view content, std::string_view section,
                            std::string_view key, std::string_view value);

/// What readIniFile found at a path.
enum class IniFileRead {
    Read,        ///< the whole text
    Missing,     ///< nothing at the path
    NotRegular,  ///< a directory, FIFO, device or socket, which is no settings file
    TooLarge,    ///< larger than kIniFileMaxBytes
    Failed,      ///< it could not be opened or read
};

/// Reads the whole file (links followed) into content, which stays empty unless the outcome is
/// Read. The file is opened without blocking, so a FIFO in its place cannot hold the reader up.
IniFileRead readIniFile(const std::filesystem::path& file, std::string& content);

/// Reads one key from the file; nothing when the file is missing, unreadable, not a regular
/// file or larger than kIniFileMaxBytes, or as above.
std::optional<std::string> readIniValue(const std::filesystem::path& file, std::string_view section,
                                        std::string_view key);

/// Writes one key into the file, creating the file (not its directory) when missing. A
/// symbolic link is written through: the link stays and its final target gets the new text.
/// The new content goes to a temporary file beside the target that is then renamed over it, so
/// a failure leaves the old file whole. Two cases are rewritten in place instead (truncated and
/// written again, not atomic: a crash or failed write leaves it empty or cut short): a file
/// with further hard links, which a rename would leave holding the old text, and a writable
/// file whose folder refuses the temporary file. False when the file cannot be read (too
/// large included) or written, is read-only, or when the value is not storable.
bool writeIniValue(const std::filesystem::path& file, std::string_view section,
                   std::string_view key, std::string_view value);

/// Whether the file (links followed) is a regular file too large for readIniValue and
/// writeIniValue.
bool isOversizedIniFile(const std::filesystem::path& file);

/// Replaces the whole file with one section holding the entries in order, written the way
/// writeIniValue writes (links followed, atomic rename or the same in-place fallbacks). For a
/// file that can no longer be read, so that it can be written again. False when the file
/// exists but is not a regular file or is read-only, when it cannot be written, or when a name
/// or value is not usable.
bool writeIniSection(const std::filesystem::path& file, std::string_view section,
                     std::span<const IniEntry> entries);

}  // namespace lumenfold
