#pragma once

#include "record/Mp4Sink.h"

struct AVFormatContext;

namespace lumenfold {

/// Puts the title and the creation time (UTC, microseconds) into an output's metadata; false
/// when memory ran out.
bool setFileTags(AVFormatContext* format, const Mp4Tags& tags);

}  // namespace lumenfold
