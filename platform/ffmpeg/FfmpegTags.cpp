/*
 * Fills the dictionary that the muxer reads while writing the header, so it has to run before
 * avformat_write_header.
 */
#include "platform/ffmpeg/FfmpegTags.h"

#include <chrono>
#include <format>

extern "C" {
#include <libavformat/avformat.h>
}

namespace lumenfold {

bool setFileTags(AVFormatContext* format, const Mp4Tags& tags) {
    // Flooring to microseconds fixes %T at six decimals, as in 12:00:00.250000.
    const auto when = std::chrono::floor<std::chrono::microseconds>(tags.creationTime);
    const std::string creation = std::format("{:%FT%T}Z", when);
    return av_dict_set(&format->metadata, "title", tags.title.c_str(), 0) >= 0 &&
           av_dict_set(&format->metadata, "creation_time", creation.c_str(), 0) >= 0;
}

}  // namespace lumenfold
