/*
 * Parses the scene-set options shared by the scene tools. parseSetOption looks at one argument,
 * hands its value to parseNumber or parseGradeList, and changes the set only once the whole value
 * has parsed.
 */
#include "tools/scenes/SceneArgs.h"

#include <charconv>
#include <utility>

namespace lumenfold::scenes {

std::optional<int> parseNumber(std::string_view text, int minimum) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit, so the end check rejects "12x"; a value too large
    // for int sets error.
    if (error != std::errc() || end != text.data() + text.size() || value < minimum) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::vector<fixtures::SceneGrade>> parseGradeList(std::string_view text) {
    std::vector<fixtures::SceneGrade> grades;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // For the last name comma is npos, and substr clamps the huge count to the rest of the
        // text.
        const std::optional<fixtures::SceneGrade> grade =
            fixtures::parseGrade(text.substr(start, comma - start));
        if (!grade) {
            return std::nullopt;  // also an empty name: "", "easy,", "easy,,hard"
        }
        grades.push_back(*grade);
        if (comma == std::string_view::npos) {
            return grades;
        }
        start = comma + 1;
    }
}

SetOption parseSetOption(int argc, char** argv, int& i, fixtures::SceneSet& set) {
    const std::string_view arg = argv[i];
    // A trailing option without its value is reported as NotOne, leaving the caller to reject it
    // as unknown.
    if (i + 1 >= argc) {
        return SetOption::NotOne;
    }
    if (arg == "--per-grade" || arg == "--first") {
        const auto n = parseNumber(argv[i + 1], arg == "--first" ? 0 : 1);
        if (!n) {
            return SetOption::Bad;
        }
        (arg == "--first" ? set.firstIndex : set.perGrade) = *n;
    } else if (arg == "--grades") {
        auto list = parseGradeList(argv[i + 1]);
        if (!list) {
            return SetOption::Bad;
        }
        set.grades = std::move(*list);
    } else {
        return SetOption::NotOne;
    }
    // Steps onto the value; the caller's own loop increment then passes it.
    ++i;
    return SetOption::Taken;
}

}  // namespace lumenfold::scenes
