// The image-folder side of the file camera.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "base/PathText.h"
#include "capture/CaptureStatus.h"
#include "platform/ffmpeg/FfmpegInput.h"
#include "platform/ffmpeg/FfmpegStatus.h"
#include "platform/ffmpeg/FileFrames.h"

namespace lumenfold {
namespace {

constexpr std::array<std::string_view, 10> kImageExtensions{
    ".jpg", ".jpeg", ".png", ".bmp", ".ppm", ".pgm", ".pnm", ".tif", ".tiff", ".webp"};

std::string lowerExtension(const std::filesystem::path& file) {
    std::string extension = utf8FromPath(file.extension());
    // tolower is undefined for negative values, so the bytes of a UTF-8 name go in as unsigned
    // char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

bool isJpeg(const std::filesystem::path& file) {
    const std::string extension = lowerExtension(file);
    return extension == ".jpg" || extension == ".jpeg";
}

// Reads in 64 KiB chunks, so the size need not be known beforehand. clear keeps the capacity,
// which lets out be reused from image to image; after a failure it may hold part of the file.
StatusCode readWholeFile(const std::filesystem::path& file, std::vector<std::uint8_t>& out) {
    std::FILE* stream = std::fopen(file.c_str(), "rbe");
    if (stream == nullptr) {
        return statusFromErrno(errno != 0 ? errno : EIO);
    }
    StatusCode status = kStatusOk;
    out.clear();
    try {
        std::uint8_t chunk[65536];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) {
            out.insert(out.end(), chunk, chunk + got);
        }
    } catch (const std::bad_alloc&) {
        status = kStatusOutOfMemory;
    }
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart.
    if (status == kStatusOk && std::ferror(stream) != 0) {
        status = statusFromErrno(EIO);
    }
    std::fclose(stream);
    return status;
}

/// Decodes the first picture of an image file.
MediaStatus decodeImage(const std::filesystem::path& file, ffmpeg::Input& input, AVPacket* packet,
                        AVFrame* picture) {
    MediaStatus status = input.open(file, true, true);
    if (status.failed()) {
        return status;
    }
    const int result = input.decodeFrame(packet, picture);
    if (result < 0) {
        return MediaStatus::failure("avcodec_receive_frame",
                                    statusFromAverror(result, AverrorSide::Reading));
    }
    return MediaStatus::ok();
}

// open must succeed before next is called: it lists and sorts the files once and fixes the single
// type. Images added to the folder later are not seen, even after a rewind.
class ImageFolderFrames final : public FileFrames {
  public:
    ImageFolderFrames(std::filesystem::path folder, FrameRate rate)
        : folder_(std::move(folder)), rate_(rate.given() ? rate : FrameRate{5, 1}) {}

    MediaStatus open();

    const std::vector<NativeType>& types() const override { return types_; }

    // Only checks the index, as there is nothing to choose: after open types_ has one entry, so 0
    // passes and 1 is refused.
    MediaStatus select(std::uint32_t index) override {
        return index < types_.size()
                   ? MediaStatus::ok()
                   : MediaStatus::failure("Select file camera type", kStatusInvalidArgument);
    }

    StatusCode next(std::vector<std::uint8_t>& out, bool& ended) override;

    MediaStatus rewind() override {
        index_ = 0;
        return MediaStatus::ok();
    }

  private:
    std::filesystem::path folder_;
    FrameRate rate_;
    std::vector<std::filesystem::path> files_;
    // One PNG among the JPEGs makes this false, and then the JPEGs are decoded to RGB32 as well.
    bool allJpeg_ = false;
    std::vector<NativeType> types_;
    // The next file to deliver; equal to files_.size() once the last one has been handed out.
    std::size_t index_ = 0;
    ffmpeg::PacketPtr packet_ = ffmpeg::makePacket();
    ffmpeg::AvFramePtr picture_ = ffmpeg::makeFrame();
    ffmpeg::ScalerPtr scaler_;
};

MediaStatus ImageFolderFrames::open() {
    // The two were allocated by the member initializers, which have no way to return a status.
    if (!packet_ || !picture_) {
        return MediaStatus::failure("av_packet_alloc", kStatusOutOfMemory);
    }
    std::error_code error;
    // increment(error) is used because a plain ++ would throw when reading the folder fails.
    for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end;
         it.increment(error)) {
        const std::string extension = lowerExtension(it->path());
        // Kept apart from error, so an entry whose type can't be read is skipped instead of ending
        // the loop.
        std::error_code typeError;
        if (it->is_regular_file(typeError) &&
            std::find(kImageExtensions.begin(), kImageExtensions.end(), extension) !=
                kImageExtensions.end()) {
            files_.push_back(it->path());
        }
    }
    if (error) {
        return MediaStatus::failure("Read image folder", statusFromErrno(error.value()));
    }
    // From here on files_ is not empty, which files_.front() below relies on.
    if (files_.empty()) {
        return MediaStatus::failure("Read image folder", statusFromErrno(ENOENT));
    }
    // The iterator's order is unspecified. Names compare as text, so img10.png comes before
    // img2.png; numbered images need leading zeros to play in numeric order.
    std::sort(files_.begin(), files_.end(), [](const auto& a, const auto& b) {
        return utf8FromPath(a.filename()) < utf8FromPath(b.filename());
    });
    allJpeg_ = std::all_of(files_.begin(), files_.end(), isJpeg);

    ffmpeg::Input input;
    // Decoded even when the files are delivered as they are, since the frame size comes from the
    // picture. index_ stays 0, so next still delivers this image.
    const MediaStatus first = decodeImage(files_.front(), input, packet_.get(), picture_.get());
    if (first.failed()) {
        return first;
    }
    NativeType type;
    type.subtype = allJpeg_ ? kSubtypeMjpeg : kSubtypeRgb32;
    type.hasFrameSize = true;
    type.width = static_cast<std::uint32_t>(picture_->width);
    type.height = static_cast<std::uint32_t>(picture_->height);
    type.hasFrameRate = true;
    type.rateNumerator = rate_.numerator;
    type.rateDenominator = rate_.denominator;
    av_frame_unref(picture_.get());
    types_.push_back(type);
    return MediaStatus::ok();
}

// With three files, calls one to three deliver indices 0 to 2 and the fourth sets ended, leaving
// out untouched. index_ moves on before the file is read, so a call after a failure takes the
// following image.
StatusCode ImageFolderFrames::next(std::vector<std::uint8_t>& out, bool& ended) {
    ended = index_ >= files_.size();
    if (ended) {
        return kStatusOk;
    }
    const std::filesystem::path& file = files_[index_++];
    if (allJpeg_) {
        return readWholeFile(file, out);
    }
    ffmpeg::Input input;
    const MediaStatus decoded = decodeImage(file, input, packet_.get(), picture_.get());
    if (decoded.failed()) {
        return decoded.code;
    }
    // The first image's size is the target: after a 640x480 image, a 1280x720 one also comes out
    // at 640x480.
    const NativeType& type = types_.front();
    const StatusCode converted =
        ffmpeg::convertPicture(*picture_, type.subtype, type.width, type.height, scaler_, out);
    av_frame_unref(picture_.get());
    return converted;
}

}  // namespace

std::unique_ptr<FileFrames> openImageFolder(const std::filesystem::path& path, FrameRate rate,
                                            MediaStatus& status) {
    auto frames = std::make_unique<ImageFolderFrames>(path, rate);
    status = frames->open();
    if (status.failed()) {
        return nullptr;
    }
    return frames;
}

}  // namespace lumenfold
