#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>

namespace lumenfold {

/// Most box headers read in one file. Real files reach their movie header within a handful
/// (a fragmented one: two); a damaged file of tiny boxes would otherwise be walked for minutes.
inline constexpr std::uint64_t kMp4MaxBoxesVisited = 10'000;

/// Whole seconds of an MP4 file's movie header ("moov"/"mvhd", versions 0 and 1), rounded
/// half up and at least 1; nothing for unreadable, truncated or malformed files. Reads only
/// the box headers it walks past, so the "moov" box may sit anywhere at the top level. Gives
/// up (nothing) when a stop is requested, checked before every box, or after
/// kMp4MaxBoxesVisited boxes.
std::optional<std::uint64_t> readMp4DurationSeconds(const std::filesystem::path& path,
                                                    std::stop_token stop = {});

}  // namespace lumenfold
