/*
 * Gives the user a desktop launcher at start-up unless a marker, an existing entry or the
 * executable's own location rules it out. Control runs from ensureDesktopShortcutAtStart through
 * ensureDesktopShortcut, which checks the marker and finds the desktop folder, to
 * createShortcutIfMissing, which composes the text and publishes it under its final name. Failures
 * travel as status codes, many of them built from errno, so errno has to be read before another
 * call can change it.
 */
#include "shell/DesktopShortcut.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <system_error>
#include <vector>

#include "base/FilePublish.h"
#include "base/Utf8.h"

namespace lumenfold {

namespace {

// Large enough for any path the kernel hands out; a result that fills it counts as cut off.
constexpr std::size_t kExecutablePathBuffer = 32768;

// The icon name the launcher asks the desktop's icon theme for.
constexpr std::string_view kIconName = "lumenfold";

// Call it directly after the failing call, since any library call in between may overwrite errno.
StatusCode lastErrorStatus() {
    return statusFromErrno(errno);
}

std::optional<std::filesystem::path> homeDirectory() {
    // An unset, empty or relative HOME is passed over in favour of the password database, whose
    // folder must be absolute too.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home);
    }
    // getpwuid_r stores the strings of the entry in this buffer, so pw_dir is valid only while the
    // buffer lives; the returned path is a copy.
    std::array<char, 16384> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

// The value of XDG_DESKTOP_DIR in a user-dirs.dirs text, as xdg-user-dirs writes it:
// XDG_DESKTOP_DIR="$HOME/Desktop" or an absolute path in quotes, backslash escaping one
// character. Nothing when the key is missing or its value has another form.
std::optional<std::filesystem::path> desktopFromUserDirs(const std::string& text,
                                                         const std::filesystem::path& home) {
    // The loop runs to the end of the text, so the last well-formed line wins, as it would if a
    // shell read the file.
    std::optional<std::filesystem::path> found;
    std::size_t start = 0;
    // A last line without a line feed sets end to the text's size and start to one past it, which
    // ends the loop. An empty text gives one empty line, which is skipped.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        constexpr std::string_view kKey = "XDG_DESKTOP_DIR";
        if (!line.starts_with(kKey)) {
            continue;
        }
        line.remove_prefix(kKey.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        // A longer key that merely begins with kKey, such as XDG_DESKTOP_DIRS, is turned away here
        // because no '=' follows.
        if (!line.starts_with("=")) {
            continue;
        }
        line.remove_prefix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        if (!line.starts_with("\"")) {
            continue;
        }
        line.remove_prefix(1);
        std::string value;
        bool relativeToHome = false;
        if (line.starts_with("$HOME")) {
            line.remove_prefix(5);
            relativeToHome = true;
            // Only a slash or the closing quote may follow, so "$HOMEwork" is not taken for the
            // home folder plus "work".
            if (!line.empty() && line.front() != '/' && line.front() != '"') {
                continue;
            }
        } else if (!line.starts_with("/")) {
            continue;
        }
        bool closed = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            // The escaped character is taken as it stands, so \" does not close the value. A
            // backslash that ends the line has nothing to escape and is kept; the line is then
            // dropped for lack of a closing quote.
            if (line[i] == '\\' && i + 1 < line.size()) {
                value.push_back(line[++i]);
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value.push_back(line[i]);
            }
        }
        if (!closed) {
            continue;
        }
        if (relativeToHome) {
            // Appending a path that starts with a slash would replace home altogether.
            // "$HOME/Desktop" leaves "/Desktop" here, which becomes "Desktop" and then
            // home/Desktop; "$HOME/" leaves nothing and means home itself.
            while (!value.empty() && value.front() == '/') {
                value.erase(value.begin());
            }
            found = value.empty() ? home : home / value;
        } else {
            found = std::filesystem::path(value);
        }
    }
    return found;
}

// The text of a small configuration file; empty when it cannot be read. user-dirs.dirs is a
// few hundred bytes; anything past the limit is not a file of that kind.
std::string readSmallFile(const std::filesystem::path& file) {
    constexpr std::size_t kLimit = 1 << 20;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string text;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the end of the file and keeps the text. A read error or a total above 1048576
        // bytes clears it, so a caller gets the whole file or nothing, never a part.
        if (n <= 0 || text.size() + static_cast<std::size_t>(n) > kLimit) {
            if (n != 0) {
                text.clear();
            }
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// A value of type string in a desktop entry: backslash escaped, control characters refused.
std::optional<std::string> entryString(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Without the cast, the bytes of non-ASCII UTF-8 characters would be negative where char
        // is signed, and would be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return std::nullopt;
        }
        if (c == '\\') {
            out += "\\\\";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// One Exec argument: quoted, with the characters the quoting reserves escaped and '%' doubled
// (it starts field codes). The string escaping of the value applies on top.
std::optional<std::string> execArgument(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted.push_back('\\');
            quoted.push_back(c);
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted.push_back(c);
        }
    }
    quoted.push_back('"');
    // This has to come after the quoting, so that the backslashes added above are doubled as well:
    // a '$' in the path becomes \$ above and \\$ in the file, and one backslash ends up as four.
    return entryString(quoted);
}

// Compares device and inode instead of spelling, so symbolic links and different notations of one
// folder match. If either path cannot be examined, the answer is false.
bool sameDirectory(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat first{};
    struct stat second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

std::optional<std::filesystem::path> userDesktopDirectory(StatusCode& status) {
    const std::optional<std::filesystem::path> home = homeDirectory();
    if (!home) {
        status = statusFromErrno(ENOENT);
        return std::nullopt;
    }
    std::filesystem::path configHome = *home / ".config";
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        configHome = xdg;
    }
    // An unreadable user-dirs.dirs arrives as empty text, holds no key and so leads to the Desktop
    // folder under home, like a file without the key.
    std::filesystem::path desktop =
        desktopFromUserDirs(readSmallFile(configHome / "user-dirs.dirs"), *home)
            .value_or(*home / "Desktop");
    struct stat info{};
    // stat follows symbolic links, so a desktop folder that is a link to a directory is accepted.
    if (::stat(desktop.c_str(), &info) != 0) {
        status = lastErrorStatus();
        return std::nullopt;
    }
    if (!S_ISDIR(info.st_mode)) {
        status = statusFromErrno(ENOTDIR);
        return std::nullopt;
    }
    status = kStatusOk;
    return desktop;
}

std::filesystem::path runningExecutablePath() {
    std::vector<char> buffer(kExecutablePathBuffer);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long path without an error and adds no terminator, so a full buffer is
    // treated as cut off and the length alone bounds the string.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return {};
    }
    return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

std::optional<std::string> desktopLauncherText(const std::filesystem::path& executable) {
    const std::string path = executable.string();
    if (!isValidUtf8(path)) {
        return std::nullopt;
    }
    const std::optional<std::string> exec = execArgument(path);
    // Path is a plain string, not a command line, so it gets neither quotes nor doubled percent
    // signs: a folder /opt/a%b stays as it is here but appears as /opt/a%%b in Exec.
    const std::optional<std::string> folder = entryString(executable.parent_path().string());
    if (!exec || !folder) {
        return std::nullopt;
    }
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Version=1.0\n";
    text += "Name=Lumenfold\n";
    text += "Comment=Lumenfold\n";
    text += "Exec=" + *exec + "\n";
    text += "Path=" + *folder + "\n";
    text += "Icon=" + std::string(kIconName) + "\n";
    text += "Terminal=false\n";
    return text;
}

std::string newBracedGuid() {
    std::random_device source;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t word = source();
        for (std::size_t j = 0; j < 4; ++j) {
            bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
        }
    }
    // The masks keep the other bits random: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8
    // becomes 0xBF. The third group thus starts with 4 and the fourth with 8, 9, A or B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 1
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string text = "{";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    text.push_back('}');
    return text;
}

StatusCode createShortcutIfMissing(const std::filesystem::path& executable,
                                   const std::filesystem::path& desktop) {
    if (sameDirectory(executable.parent_path(), desktop)) {
        return kStatusNothingToDo;
    }
    const std::filesystem::path shortcut = desktop / kDesktopShortcutName;
    struct stat info{};
    // lstat looks at the entry itself, so even a dangling symbolic link counts as present and is
    // left alone.
    if (::lstat(shortcut.c_str(), &info) == 0) {
        return kStatusNothingToDo;
    }
    // Only ENOENT proves that the name is free; after any other error its state is unknown, so
    // nothing is written.
    if (errno != ENOENT) {
        return lastErrorStatus();
    }
    const std::optional<std::string> text = desktopLauncherText(executable);
    if (!text) {
        return kStatusBadPathName;
    }
    // Launchers are started by the desktop only when they are executable. The temporary file
    // is removed on every path that does not publish it.
    StagingFile temporary = StagingFile::at(desktop / (newBracedGuid() + ".tmp"), 0755);
    temporary.write(*text);
    const StatusCode status = temporary.publish(shortcut);
    // The lstat above and this publish are separate steps, so an entry can appear between them;
    // publishing without replacing turns that into EEXIST.
    if (status == statusFromErrno(EEXIST)) {
        return kStatusNothingToDo;  // another start made it meanwhile
    }
    return isFailure(status) ? status : kStatusOk;
}

StatusCode ensureDesktopShortcut(const std::filesystem::path& baseDirectory,
                                 const std::filesystem::path& executable) {
    const std::filesystem::path marker = baseDirectory / "config" / kNoDesktopShortcutMarker;
    struct stat info{};
    if (::lstat(marker.c_str(), &info) == 0) {
        return kStatusNothingToDo;
    }
    // A config that is a file holds no marker either.
    if (errno != ENOENT && errno != ENOTDIR) {
        // With an error such as denied access the marker may well exist, so the step stops instead
        // of overriding a possible opt-out.
        return lastErrorStatus();
    }
    StatusCode status = kStatusOk;
    const std::optional<std::filesystem::path> desktop = userDesktopDirectory(status);
    if (!desktop) {
        return status;
    }
    // Tested only after the marker and the desktop folder, so an opt-out still gives
    // kStatusNothingToDo when the path is unknown.
    if (executable.empty()) {
        return kStatusBadPathName;
    }
    return createShortcutIfMissing(executable, *desktop);
}

namespace {

// The executable's folder, as the settings use it; the current folder when unknown.
std::filesystem::path baseOf(const std::filesystem::path& executable) {
    // The overload with an error code does not throw for a system error but returns an empty path,
    // which makes the marker's path relative.
    std::error_code error;
    return executable.empty() ? std::filesystem::current_path(error) : executable.parent_path();
}

}  // namespace

StatusCode ensureDesktopShortcut() {
    // Read once, so that the marker's folder and the launcher's target come from the same path.
    const std::filesystem::path executable = runningExecutablePath();
    return ensureDesktopShortcut(baseOf(executable), executable);
}

StatusCode ensureDesktopShortcutAtStart(const std::filesystem::path& baseDirectory,
                                        const std::filesystem::path& executable) {
    // Holds a failure until the call has returned a result of its own.
    StatusCode status = kStatusFail;
    try {
        status = ensureDesktopShortcut(baseDirectory, executable);
    } catch (const std::exception&) {
        status = kStatusFail;  // out of memory on the way; the start must not end here
    }
    if (isFailure(status)) {
        std::fputs("desktop_shortcut: creation failed; startup continues\n", stderr);
    }
    return status;
}

StatusCode ensureDesktopShortcutAtStart() {
    const std::filesystem::path executable = runningExecutablePath();
    return ensureDesktopShortcutAtStart(baseOf(executable), executable);
}

}  // namespace lumenfold
