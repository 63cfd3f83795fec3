#pragma once

#include "base/Status.h"

namespace lumenfold {

/// Which way FFmpeg was used when it failed: what its own codes mean to the caller differs.
enum class AverrorSide {
    Reading,  ///< demuxing and decoding a file (the file camera, clips, images)
    Writing,  ///< encoding, muxing and remuxing a recording
};

/// A status for an FFmpeg return value. 0 and positive values are success; AVERROR(errno)
/// becomes statusFromErrno(errno) on either side (a full disk stays ENOSPC). FFmpeg's own
/// codes: when reading, the end of the file is kStatusEndOfStream and anything else (invalid
/// data, unknown codec) kStatusUnsupportedMedia; when writing, a missing encoder, muxer or
/// feature is ENOSYS, broken data EINVAL, the end of a stream EIO, anything else kStatusFail.
StatusCode statusFromAverror(int averror, AverrorSide side = AverrorSide::Writing);

}  // namespace lumenfold
