/*
 * Sorts an FFmpeg return value into three ranges: success, a negated errno, and FFmpeg's own tags.
 * Only the tags depend on the side, so the two helpers see nothing else.
 */
#include "platform/ffmpeg/FfmpegStatus.h"

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

#include "capture/CaptureStatus.h"

namespace lumenfold {
namespace {

// FFmpeg's own codes are negated four-character tags, far below any errno value.
constexpr int kLargestErrno = 4095;

StatusCode readingStatus(int averror) {
    return averror == AVERROR_EOF ? kStatusEndOfStream : kStatusUnsupportedMedia;
}

StatusCode writingStatus(int averror) {
    switch (averror) {
        case AVERROR_ENCODER_NOT_FOUND:
        case AVERROR_DECODER_NOT_FOUND:
        case AVERROR_MUXER_NOT_FOUND:
        case AVERROR_DEMUXER_NOT_FOUND:
        case AVERROR_PROTOCOL_NOT_FOUND:
        case AVERROR_OPTION_NOT_FOUND:
        case AVERROR_PATCHWELCOME:
            return statusFromErrno(ENOSYS);
        case AVERROR_INVALIDDATA:
            return statusFromErrno(EINVAL);
        case AVERROR_EOF:
            return statusFromErrno(EIO);
        default:
            return kStatusFail;
    }
}

}  // namespace

StatusCode statusFromAverror(int averror, AverrorSide side) {
    if (averror >= 0) {
        return kStatusOk;
    }
    // AVERROR(ENOSPC) is -28, so 28 passes and goes on as ENOSPC; AVERROR_EOF is -541478725, far
    // past the limit, and is left to the helper of its side.
    if (-averror <= kLargestErrno) {
        return statusFromErrno(-averror);
    }
    return side == AverrorSide::Reading ? readingStatus(averror) : writingStatus(averror);
}

}  // namespace lumenfold
