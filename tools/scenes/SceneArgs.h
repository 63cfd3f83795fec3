#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "tools/fixtures/SceneGenerator.h"

namespace lumenfold::scenes {

/// A decimal number such as "40" that is at least minimum, or nothing.
std::optional<int> parseNumber(std::string_view text, int minimum);

/// A comma-separated list of grade names ("easy,hard"), or nothing when a name is unknown
/// or the list is empty.
std::optional<std::vector<fixtures::SceneGrade>> parseGradeList(std::string_view text);

enum class SetOption { NotOne, Taken, Bad };

/// Reads --per-grade N (N >= 1), --first N (N >= 0) or --grades LIST at argv[i] into set and
/// moves i past the value. NotOne for any other argument or one missing its value; Bad for a
/// value that does not parse.
SetOption parseSetOption(int argc, char** argv, int& i, fixtures::SceneSet& set);

}  // namespace lumenfold::scenes
