/*
 * Finds the length of an MP4 by hopping from box header to box header, without loading the media
 * data. The top-level walk looks for "moov", a second walk over its children looks for "mvhd", and
 * the duration there divided by its time scale gives the seconds. Both walks draw on one budget,
 * which also carries the stop token. Each box is checked against the end of its container before
 * its size is used, so an offset cannot run past that end.
 */
#include "evidence/Mp4Duration.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace lumenfold {
namespace {

// Nothing smaller can succeed: two 8-byte box headers plus the 20 payload bytes that
// readMovieHeader needs at the least make 36.
constexpr std::uint64_t kMinimumFileSize = 36;

#if defined(_WIN32)
// Shared for reading, writing and deletion: measuring a file never stands in the way of its
// writer or of the cleanup.
class ReadOnlyFile {
  public:
    explicit ReadOnlyFile(const std::filesystem::path& path)
        : handle_(::CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~ReadOnlyFile() {
        if (isOpen()) {
            ::CloseHandle(handle_);
        }
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

    std::optional<std::uint64_t> size() const {
        LARGE_INTEGER size{};
        // Only disk files have a meaningful size and can be read at an offset; pipes and consoles
        // are turned away here.
        if (::GetFileType(handle_) != FILE_TYPE_DISK || !::GetFileSizeEx(handle_, &size) ||
            size.QuadPart < 0) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(size.QuadPart);
    }

    // Reads exactly count bytes at offset.
    bool readAt(std::uint64_t offset, unsigned char* out, std::size_t count) const {
        std::size_t done = 0;
        while (done < count) {
            // The position travels with each request, so a read does not depend on where the
            // previous one ended.
            OVERLAPPED at{};
            const std::uint64_t position = offset + done;
            at.Offset = static_cast<DWORD>(position);
            at.OffsetHigh = static_cast<DWORD>(position >> 32);
            // ReadFile takes a 32-bit count, so a larger request is split into pieces of at most 1
            // GiB.
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
            DWORD got = 0;
            // Success with zero bytes means end of file; without this test the loop would never
            // finish on a file that is too short.
            if (!::ReadFile(handle_, out + done, want, &got, &at) || got == 0) {
                return false;
            }
            done += got;
        }
        return true;
    }

  private:
    HANDLE handle_;
};
#else
class ReadOnlyFile {
  public:
    explicit ReadOnlyFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}  // a FIFO must not block
    ~ReadOnlyFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    std::optional<std::uint64_t> size() const {
        struct stat info{};
        if (::fstat(fd_, &info) != 0 || info.st_size < 0) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(info.st_size);
    }

    // Reads exactly count bytes at offset.
    bool readAt(std::uint64_t offset, unsigned char* out, std::size_t count) const {
        std::size_t done = 0;
        while (done < count) {
            const ssize_t got =
                ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
            // Zero is the end of the file, a negative value an error. Both fail the read, since a
            // partly filled buffer must not be parsed.
            if (got <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

  private:
    int fd_;
};
#endif

// Most significant byte first, as MP4 stores its numbers: 00 00 01 00 gives 256. At most 8 bytes
// fit the result.
std::uint64_t bigEndian(const unsigned char* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

struct Box {
    std::array<char, 4> type{};
    std::uint64_t headerSize = 0;
    std::uint64_t size = 0;  // header included
};

// Counts the boxes of one file's walk and ends it on a stop request or at the bound.
class WalkBudget {
  public:
    explicit WalkBudget(std::stop_token stop) : stop_(std::move(stop)) {}

    // Takes one box from the budget; false when the walk must end now.
    bool next() {
        // The count is shared by the top level and every "moov" walked, so nesting cannot multiply
        // the bound.
        if (stop_.stop_requested() || visited_ >= kMp4MaxBoxesVisited) {
            return false;
        }
        ++visited_;
        return true;
    }

  private:
    std::stop_token stop_;
    std::uint64_t visited_ = 0;
};

// The box starting at offset inside [offset, end); nothing when it is malformed or runs past
// end. The caller guarantees at least 8 bytes remain.
std::optional<Box> readBox(const ReadOnlyFile& file, std::uint64_t offset, std::uint64_t end) {
    std::array<unsigned char, 16> header{};
    if (!file.readAt(offset, header.data(), 8)) {
        return std::nullopt;
    }
    const std::uint64_t remaining = end - offset;
    Box box;
    std::memcpy(box.type.data(), header.data() + 4, 4);
    const std::uint64_t size32 = bigEndian(header.data(), 4);
    // A 32-bit size of 1 means that the real size follows the type as a 64-bit number, which makes
    // the header 16 bytes long.
    if (size32 == 1) {
        if (remaining < 16 || !file.readAt(offset + 8, header.data() + 8, 8)) {
            return std::nullopt;
        }
        box.headerSize = 16;
        box.size = bigEndian(header.data() + 8, 8);
    } else if (size32 == 0) {
        // Size 0 means that the box reaches to the end of what contains it.
        box.headerSize = 8;
        box.size = remaining;
    } else {
        box.headerSize = 8;
        box.size = size32;
    }
    // Both walks rely on this. A size below the header, such as 4, would wrap the payload size,
    // and a size of 0 would keep the walk in place; a size beyond the remainder would make end -
    // offset wrap around.
    if (box.size < box.headerSize || box.size > remaining) {
        return std::nullopt;
    }
    return box;
}

// The array has five characters because the literal brings its terminating NUL; only the first
// four are compared.
bool isType(const Box& box, const char (&type)[5]) {
    return std::memcmp(box.type.data(), type, 4) == 0;
}

// (duration + scale / 2) / scale without overflow: the sum can exceed 64 bits.
std::uint64_t roundedSeconds(std::uint64_t duration, std::uint64_t scale) {
    // With duration 2500 and scale 1000, whole is 2 and rest is 500; 500 + 500 reaches the scale,
    // so the result is 3. The scale must not be 0, which the caller checks.
    const std::uint64_t whole = duration / scale;
    const std::uint64_t rest = duration % scale;
    return whole + ((rest + scale / 2) >= scale ? 1 : 0);
}

// NotFound lets the top-level walk go on to the next box; Failed ends it without a duration.
enum class HeaderResult { NotFound, Failed, Found };

// Reads the movie header box whose payload starts at offset.
HeaderResult readMovieHeader(const ReadOnlyFile& file, std::uint64_t offset,
                             std::uint64_t payloadSize, std::uint64_t& seconds) {
    std::array<unsigned char, 32> payload{};
    if (payloadSize < 1 || !file.readAt(offset, payload.data(), 1)) {
        return HeaderResult::Failed;
    }
    // Version 1 stores the two times before the scale in 8 bytes each instead of 4. After 4 bytes
    // of version and flags, the scale therefore sits at 4 + 8 + 8 = 20 instead of 4 + 4 + 4 = 12,
    // with the duration right behind it.
    const bool wide = payload[0] == 1;
    const std::uint64_t needed = wide ? 32 : 20;
    if (payloadSize < needed || !file.readAt(offset, payload.data(), needed)) {
        return HeaderResult::Failed;
    }
    const std::uint64_t scale = bigEndian(payload.data() + (wide ? 20 : 12), 4);
    const std::uint64_t duration =
        wide ? bigEndian(payload.data() + 24, 8) : bigEndian(payload.data() + 16, 4);
    if (scale == 0) {
        return HeaderResult::Failed;
    }
    // A recording shorter than half a second would round to 0 and is reported as 1.
    seconds = std::max<std::uint64_t>(1, roundedSeconds(duration, scale));
    return HeaderResult::Found;
}

// Walks the children of a "moov" box; a malformed child ends only this walk, a spent budget
// the whole one.
HeaderResult findMovieHeader(const ReadOnlyFile& file, std::uint64_t begin, std::uint64_t end,
                             WalkBudget& budget, std::uint64_t& seconds) {
    // Fewer than 8 bytes left cannot hold a header, so such a tail ends the walk quietly.
    for (std::uint64_t offset = begin; end - offset >= 8;) {
        if (!budget.next()) {
            return HeaderResult::Failed;
        }
        const std::optional<Box> child = readBox(file, offset, end);
        if (!child) {
            return HeaderResult::NotFound;
        }
        if (isType(*child, "mvhd")) {
            return readMovieHeader(file, offset + child->headerSize,
                                   child->size - child->headerSize, seconds);
        }
        offset += child->size;
    }
    return HeaderResult::NotFound;
}

}  // namespace

std::optional<std::uint64_t> readMp4DurationSeconds(const std::filesystem::path& path,
                                                    std::stop_token stop) {
    const ReadOnlyFile file(path);
    if (!file.isOpen()) {
        return std::nullopt;
    }
    // Taken once as the end of the walk; if the file shrinks meanwhile, readAt fails and no
    // duration is returned.
    const std::optional<std::uint64_t> fileSize = file.size();
    if (!fileSize || *fileSize < kMinimumFileSize) {
        return std::nullopt;
    }
    WalkBudget budget(std::move(stop));
    for (std::uint64_t offset = 0; *fileSize - offset >= 8;) {
        if (!budget.next()) {
            return std::nullopt;
        }
        const std::optional<Box> box = readBox(file, offset, *fileSize);
        if (!box) {
            return std::nullopt;
        }
        if (isType(*box, "moov")) {
            std::uint64_t seconds = 0;
            switch (findMovieHeader(file, offset + box->headerSize, offset + box->size, budget,
                                    seconds)) {
                case HeaderResult::Found:
                    return seconds;
                case HeaderResult::Failed:
                    return std::nullopt;
                case HeaderResult::NotFound:
                    // Leaves only the switch: the walk continues behind this "moov", and a later
                    // one may still hold the header.
                    break;
            }
        }
        offset += box->size;
    }
    return std::nullopt;
}

}  // namespace lumenfold
