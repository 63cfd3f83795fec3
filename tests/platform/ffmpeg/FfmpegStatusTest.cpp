/*
 * Runs a table of return codes through statusFromAverror, once for reading and once for writing,
 * and compares both results with the expected status. Successes and errno values map alike on both
 * sides, while FFmpeg's own codes depend on the side.
 */
#include "platform/ffmpeg/FfmpegStatus.h"

#include <cerrno>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include "capture/CaptureStatus.h"

namespace lumenfold {
namespace {

struct Case {
    const char* name;
    int averror;
    StatusCode reading;
    StatusCode writing;
};

TEST(FfmpegStatus, EachSideMapsFfmpegCodesItsWay) {
    // AVERROR(e) is the negated errno on POSIX systems, so -4095 stands for errno 4095. FFmpeg's
    // own codes are negated four-byte tags far below that range, which keeps the two kinds apart.
    const Case cases[] = {
        {"success", 0, kStatusOk, kStatusOk},
        {"positive count", 17, kStatusOk, kStatusOk},
        {"full disk", AVERROR(ENOSPC), statusFromErrno(ENOSPC), statusFromErrno(ENOSPC)},
        {"missing file", AVERROR(ENOENT), statusFromErrno(ENOENT), statusFromErrno(ENOENT)},
        {"largest errno", -4095, statusFromErrno(4095), statusFromErrno(4095)},
        {"end of file", AVERROR_EOF, kStatusEndOfStream, statusFromErrno(EIO)},
        {"invalid data", AVERROR_INVALIDDATA, kStatusUnsupportedMedia, statusFromErrno(EINVAL)},
        {"no decoder", AVERROR_DECODER_NOT_FOUND, kStatusUnsupportedMedia, statusFromErrno(ENOSYS)},
        {"no muxer", AVERROR_MUXER_NOT_FOUND, kStatusUnsupportedMedia, statusFromErrno(ENOSYS)},
        {"other FFmpeg code", AVERROR_BUG, kStatusUnsupportedMedia, kStatusFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statusFromAverror(c.averror, AverrorSide::Reading), c.reading);
        EXPECT_EQ(statusFromAverror(c.averror, AverrorSide::Writing), c.writing);
    }
}

}  // namespace
}  // namespace lumenfold
