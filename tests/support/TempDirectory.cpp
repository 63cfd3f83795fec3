#include "tests/support/TempDirectory.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumenfold::test {

namespace fs = std::filesystem;

TempDirectory::TempDirectory() {
    std::string pattern = (fs::temp_directory_path() / "lumenfold-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDirectory::~TempDirectory() {
    std::error_code error;
    for (const auto& path : restricted_) {
        fs::permissions(path, fs::perms(0755), error);
    }
    // Tests may also leave read-only folders of their own; open them up so that removal works.
    for (auto it = fs::recursive_directory_iterator(path_, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code ignored;
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, error);
}

fs::path TempDirectory::write(const fs::path& relative, std::string_view bytes) {
    const fs::path path = path_ / relative;
    writeFile(path, bytes);
    return path;
}

fs::path TempDirectory::makeDirectory(const fs::path& relative) {
    const fs::path path = path_ / relative;
    fs::create_directories(path);
    return path;
}

void TempDirectory::restrict(const fs::path& relative, fs::perms permissions) {
    const fs::path path = path_ / relative;
    restricted_.push_back(path);
    fs::permissions(path, permissions);
}

ScopedEnvironment::ScopedEnvironment(const char* name, const std::optional<std::string>& value)
    : name_(name) {
    if (const char* old = std::getenv(name)) {
        old_ = old;
    }
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    if (old_) {
        ::setenv(name_, old_->c_str(), 1);
    } else {
        ::unsetenv(name_);
    }
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& file, std::string_view content) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

std::vector<std::string> entryNames(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void setLastWrite(const fs::path& path, std::chrono::system_clock::time_point when) {
    fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

void setLastWrite(const fs::path& path, std::chrono::sys_seconds when) {
    const timespec times[2] = {{0, UTIME_OMIT}, {when.time_since_epoch().count(), 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        throw std::runtime_error("cannot set the time of " + path.string());
    }
}

std::chrono::sys_seconds lastWriteSeconds(const fs::path& path) {
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) {
        throw std::runtime_error("cannot read the time of " + path.string());
    }
    return std::chrono::sys_seconds(std::chrono::seconds(info.st_mtim.tv_sec));
}

std::chrono::sys_seconds localTimeSeconds(int year, int month, int day, int hour, int minute,
                                          int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::chrono::sys_seconds(std::chrono::seconds(std::mktime(&tm)));
}

std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute,
                                                int second, int millisecond) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) +
           std::chrono::milliseconds(millisecond);
}

std::function<std::chrono::system_clock::time_point()> sequenceClock(
    std::vector<std::chrono::system_clock::time_point> readings) {
    auto state = std::make_shared<
        std::pair<std::vector<std::chrono::system_clock::time_point>, std::size_t>>(
        std::move(readings), 0);
    return [state] {
        auto& [values, next] = *state;
        const auto value = values[std::min(next, values.size() - 1)];
        ++next;
        return value;
    };
}

std::optional<bool> runInChild(const std::function<bool()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        return std::nullopt;
    }
    if (pid == 0) {
        ::_exit(body() ? 1 : 0);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        return std::nullopt;
    }
    return WEXITSTATUS(status) == 1;
}

void dropFilePrivilegesInChild() {
    if (::geteuid() != 0) {
        return;
    }
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        ::_exit(2);
    }
}

namespace {

// Capabilities are per thread on Linux: dropping them here leaves the test process alone.
bool dropFileAccessOverride() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

bool canList(const fs::path& directory) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        return false;
    }
    ::closedir(dir);
    return true;
}

}  // namespace

bool runWithPermissionChecks(const fs::path& refusedProbe, const std::function<void()>& work) {
    bool ran = false;
    std::thread thread([&] {
        if ((::geteuid() == 0 && !dropFileAccessOverride()) || canList(refusedProbe)) {
            return;
        }
        work();
        ran = true;
    });
    thread.join();
    return ran;
}

}  // namespace lumenfold::test
