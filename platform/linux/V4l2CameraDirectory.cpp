/*
 * Finds cameras by scanning a folder for numbered video nodes, and opens one of them as a media
 * source. Listing opens a node briefly to ask its driver what it is, then identifies it by a link
 * that leads to it or by its own path. Opening takes such a string back, so what the listing
 * stores as symbolicLink has to remain a path that can be opened. The source shares ownership of
 * the opened device and hands it to the readers it creates.
 */
#include "platform/linux/V4l2CameraDirectory.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <utility>

#include "platform/linux/V4l2Device.h"
#include "platform/linux/V4l2Helpers.h"
#include "platform/linux/V4l2SourceReader.h"

namespace lumenfold {
namespace {

/// N of a name "video<N>", or nothing.
std::optional<unsigned> videoNumber(const std::string& name) {
    constexpr std::string_view prefix = "video";
    if (name.size() <= prefix.size() || !name.starts_with(prefix)) {
        return std::nullopt;
    }
    unsigned number = 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    // The digits must run to the very end of the name: video10 gives 10, while video1x and video-1
    // give nothing, as does a number too large for unsigned.
    const auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end != last) {
        return std::nullopt;
    }
    return number;
}

class V4l2MediaSource final : public MediaSource {
  public:
    explicit V4l2MediaSource(std::shared_ptr<v4l2::Device> device) : device_(std::move(device)) {}

    std::unique_ptr<SourceReader> createReader(const SourceReaderSettings& settings,
                                               std::shared_ptr<SourceReaderCallback> callback,
                                               MediaStatus& status) override {
        // After shutdown the source holds no device, so a late request fails here instead of
        // passing a null device on to the reader.
        if (!device_) {
            status = MediaStatus::failure("Create source reader", kStatusUnexpected);
            return nullptr;
        }
        return createV4l2Reader(device_, settings, std::move(callback), status);
    }

    // Readers keep the device open until they are gone as well.
    void shutdown() override { device_.reset(); }

  private:
    std::shared_ptr<v4l2::Device> device_;
};

}  // namespace

std::vector<std::filesystem::path> videoNodes(const std::filesystem::path& directory,
                                              std::error_code& error) {
    std::vector<std::pair<unsigned, std::filesystem::path>> numbered;
    std::filesystem::directory_iterator it(directory, error);
    // A folder that is absent or unreadable leaves error set, which is how the caller tells it
    // from a folder without video nodes.
    if (error) {
        return {};
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) {
            return {};
        }
        if (const auto number = videoNumber(it->path().filename().string())) {
            numbered.emplace_back(*number, it->path());
        }
    }
    // Directory entries come in no particular order, and sorting them as text would put video10
    // before video2, so the parsed number decides.
    std::sort(numbered.begin(), numbered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::filesystem::path> nodes;
    nodes.reserve(numbered.size());
    for (auto& entry : numbered) {
        nodes.push_back(std::move(entry.second));
    }
    return nodes;
}

std::string stableIdentifier(const std::filesystem::path& node,
                             const std::filesystem::path& linkDirectory) {
    std::error_code error;
    std::vector<std::filesystem::path> links;
    // A missing link folder sets error at once, so the loop does not run and the node's own path
    // is returned.
    for (std::filesystem::directory_iterator it(linkDirectory, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_symlink(error) && !error) {
            links.push_back(it->path());
        }
    }
    std::sort(links.begin(), links.end());
    for (const auto& link : links) {
        std::error_code same;
        // The comparison follows the link and looks at the files themselves, so relative links
        // match too. A dangling link matches nothing and is passed over.
        if (std::filesystem::equivalent(link, node, same) && !same) {
            return link.string();
        }
    }
    return node.string();
}

V4l2CameraDirectory::V4l2CameraDirectory(V4l2DirectoryOptions options)
    : options_(std::move(options)) {}

MediaStatus V4l2CameraDirectory::listDevices(std::vector<DeviceEntry>& devices) {
    devices.clear();
    std::error_code error;
    const std::vector<std::filesystem::path> nodes = videoNodes(options_.deviceDirectory, error);
    if (error) {
        return MediaStatus::failure("Scan video device nodes", statusFromErrno(error.value()));
    }
    for (const auto& node : nodes) {
        // The descriptor closes at the end of each pass, so the listing leaves no node open. A
        // node that cannot be opened costs only its own entry.
        v4l2::UniqueFd fd = v4l2::openNode(node.string());
        if (!fd.valid()) {
            const std::string reason = systemMessage(v4l2::lastErrnoStatus());
            std::fprintf(stderr, "capture: %s skipped: %s\n", node.c_str(), reason.c_str());
            continue;
        }
        const auto caps = v4l2::queryCapabilities(fd.get());
        // Metadata nodes, output devices and files that are no device are not cameras.
        if (!caps || !v4l2::isVideoCapture(caps->capabilities)) {
            continue;
        }
        DeviceEntry entry;
        if (!caps->card.empty()) {
            entry.friendlyName = caps->card;
        }
        entry.symbolicLink = stableIdentifier(node, options_.stableLinkDirectory);
        devices.push_back(std::move(entry));
    }
    return MediaStatus::ok();
}

MediaStatus V4l2CameraDirectory::openSource(const std::string& symbolicLink,
                                            std::unique_ptr<MediaSource>& source) {
    source.reset();
    std::shared_ptr<v4l2::Device> device;
    MediaStatus status = v4l2::openDevice(symbolicLink, device);
    if (status.failed()) {
        return status;
    }
    source = std::make_unique<V4l2MediaSource>(std::move(device));
    return MediaStatus::ok();
}

}  // namespace lumenfold
