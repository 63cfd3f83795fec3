/*
 * Switches login autostart by writing or deleting one desktop entry. The overload without a folder
 * looks up the user's autostart folder and passes it to the other, which does the work. No state
 * is kept in memory: the entry on disk is the setting.
 */
#include "shell/Autostart.h"

#include <cerrno>
#include <optional>
#include <system_error>

#include "base/FilePublish.h"
#include "base/UserDirectories.h"
#include "shell/DesktopShortcut.h"

namespace lumenfold {

std::optional<std::filesystem::path> userAutostartDirectory() {
    const std::optional<std::filesystem::path> configHome = configHomeDirectory();
    if (!configHome) {
        return std::nullopt;
    }
    return *configHome / "autostart";
}

StatusCode applyAutostart(bool enabled, const std::filesystem::path& executable,
                          const std::filesystem::path& autostartDirectory) {
    const std::filesystem::path entry = autostartDirectory / kAutostartEntryName;
    if (!enabled) {
        std::error_code error;
        // remove returns false both for a missing entry and for an error; only the error code
        // tells the two apart.
        if (!std::filesystem::remove(entry, error)) {
            return error ? statusFromErrno(error.value()) : kStatusNothingToDo;
        }
        return syncDirectory(autostartDirectory);
    }
    if (executable.empty()) {
        return kStatusBadPathName;
    }
    std::optional<std::string> text = desktopLauncherText(executable, launcherIconFor(executable));
    if (!text) {
        return kStatusBadPathName;
    }
    *text += "X-GNOME-Autostart-enabled=true\n";
    std::error_code error;
    std::filesystem::create_directories(autostartDirectory, error);
    if (error) {
        return statusFromErrno(error.value());
    }
    // Staged in the entry's own folder, because a rename cannot cross file systems. That folder
    // must therefore exist before this line.
    StagingFile temporary = StagingFile::besideTarget(entry, 0644);
    temporary.write(*text);
    return temporary.publishReplacing(entry);
}

StatusCode applyAutostart(bool enabled, const std::filesystem::path& executable) {
    const std::optional<std::filesystem::path> directory = userAutostartDirectory();
    if (!directory) {
        // Without a config home there is no folder to work in, even for disabling.
        return statusFromErrno(ENOENT);
    }
    return applyAutostart(enabled, executable, *directory);
}

}  // namespace lumenfold
