#pragma once

#include "base/Status.h"

namespace lumenfold {

/// A status for an FFmpeg return value: 0 and positive values are success, AVERROR(errno)
/// becomes statusFromErrno(errno) (a full disk stays ENOSPC), a missing encoder, muxer or
/// feature ENOSYS, broken data EINVAL, end of stream EIO, anything else kStatusFail.
StatusCode statusFromAverror(int averror);

}  // namespace lumenfold
