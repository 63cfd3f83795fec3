#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "settings/IniFile.h"

// The settings file's own file-system steps, one source per system (IniFileSystemPosix.cpp,
// IniFileSystemWin32.cpp); IniFile.cpp keeps the format and the rules.
namespace lumenfold::ini_files {

/// What is at a path.
struct IniFileKind {
    bool exists = false;
    bool regular = false;
    std::uint64_t size = 0;
};
IniFileKind iniFileKind(const std::filesystem::path& file);

/// The file a write must land in: the final target of settings.ini when that is a symbolic
/// link (a shared profile), so that the link stays and the target gets the new text. A
/// dangling link leads to the file it names, which the write creates. Nothing for a loop.
std::optional<std::filesystem::path> followLinks(std::filesystem::path path);

/// The whole file, when it is a regular file of at most kIniFileMaxBytes; never blocks on a
/// pipe or device in its place.
IniFileRead readWholeFile(const std::filesystem::path& file, std::string& out);

/// Puts content into target (links already followed): published over it where a rename keeps
/// the replacement atomic, else rewritten in place.
bool storeFile(const std::filesystem::path& target, std::string_view content);

/// Whether this process may write the existing file (a rename would replace a read-only one
/// too; the profile operation refuses to).
bool isWritable(const std::filesystem::path& file);

}  // namespace lumenfold::ini_files
