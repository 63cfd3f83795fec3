#include "settings/IniFile.h"

#include "base/Utf8.h"

#include <cstdint>
#include <vector>

#include "settings/IniFileSystem.h"

namespace lumenfold {

using ini_files::followLinks;
using ini_files::iniFileKind;
using ini_files::IniFileKind;
using ini_files::isWritable;
using ini_files::readWholeFile;
using ini_files::storeFile;

namespace {

constexpr std::string_view kIniBlank = " \t\r\v\f";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view trimIniBlank(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kIniBlank);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(kIniBlank);
    return text.substr(first, last - first + 1);
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

enum class LineKind { Other, Section, Entry };

struct Line {
    std::size_t begin = 0;       // first byte of the line
    std::size_t contentEnd = 0;  // end of the text, before "\r\n", "\n" or a lone "\r"
    std::size_t end = 0;         // after the line's terminator (or at the end of the content)
    LineKind kind = LineKind::Other;
    std::string_view name;   // section or key name
    std::string_view value;  // entries only
};

void classify(Line& line, std::string_view text) {
    const std::string_view t = trimIniBlank(text);
    if (t.empty() || t.front() == ';' || t.front() == '#') {
        return;
    }
    if (t.front() == '[') {
        const std::size_t close = t.find(']');
        line.kind = LineKind::Section;
        line.name = trimIniBlank(t.substr(1, close == std::string_view::npos ? close : close - 1));
        return;
    }
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) {
        return;
    }
    const std::string_view key = trimIniBlank(t.substr(0, eq));
    if (key.empty()) {
        return;
    }
    line.kind = LineKind::Entry;
    line.name = key;
    line.value = trimIniBlank(t.substr(eq + 1));
}

// Lines end at "\r\n", "\n" or a lone "\r": the writer refuses all three inside a value, so
// no value read here can hold one and fail to be written back.
std::vector<Line> splitLines(std::string_view content) {
    std::vector<Line> lines;
    std::size_t pos = content.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
    while (pos < content.size()) {
        Line line;
        line.begin = pos;
        const std::size_t lineBreak = content.find_first_of("\r\n", pos);
        line.contentEnd = lineBreak == std::string_view::npos ? content.size() : lineBreak;
        line.end = lineBreak == std::string_view::npos             ? content.size()
                   : content.substr(lineBreak).starts_with("\r\n") ? lineBreak + 2
                                                                   : lineBreak + 1;
        classify(line, content.substr(line.begin, line.contentEnd - line.begin));
        lines.push_back(line);
        pos = line.end;
    }
    return lines;
}

// Where the first section of that name starts and ends, as line indexes [header, end).
struct SectionSpan {
    std::size_t header = 0;
    std::size_t end = 0;
};

std::optional<SectionSpan> findSection(const std::vector<Line>& lines, std::string_view section) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != LineKind::Section ||
            !equalsIgnoringAsciiCase(lines[i].name, section)) {
            continue;
        }
        std::size_t end = i + 1;
        while (end < lines.size() && lines[end].kind != LineKind::Section) {
            ++end;
        }
        return SectionSpan{i, end};
    }
    return std::nullopt;
}

std::optional<std::size_t> findEntry(const std::vector<Line>& lines, SectionSpan span,
                                     std::string_view key) {
    for (std::size_t i = span.header + 1; i < span.end; ++i) {
        if (lines[i].kind == LineKind::Entry && equalsIgnoringAsciiCase(lines[i].name, key)) {
            return i;
        }
    }
    return std::nullopt;
}

// The file's own line ending, judged by its first line; "\n" for a file without one.
std::string_view lineEndingOf(std::string_view content) {
    const std::size_t newline = content.find('\n');
    return newline != std::string_view::npos && newline > 0 && content[newline - 1] == '\r'
               ? std::string_view("\r\n")
               : std::string_view("\n");
}

// What ends the file's last line before more is appended: a lone "\r" there is taken for a
// "\r\n" cut short and completed.
std::string_view terminatorFor(std::string_view text, std::string_view eol) {
    return text.ends_with('\r') ? std::string_view("\n") : eol;
}

// Cuts a valid UTF-8 text after at most maxUnits UTF-16 code units, never inside a code point.
std::string_view limitUtf16Units(std::string_view text, std::size_t maxUnits) {
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[pos]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::size_t needed = length == 4 ? 2 : 1;
        if (units + needed > maxUnits) {
            break;
        }
        units += needed;
        pos += length;
    }
    return text.substr(0, pos);
}

bool hasLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A name that reads back as itself: no blanks at its ends, no syntax characters.
bool isUsableName(std::string_view name, std::string_view forbidden) {
    return !name.empty() && isValidUtf8(name) && !hasLineBreakOrNul(name) &&
           trimIniBlank(name) == name && name.front() != '[' && name.front() != ';' &&
           name.front() != '#' && name.find_first_of(forbidden) == std::string_view::npos;
}

}  // namespace

std::optional<std::string> findIniValue(std::string_view content, std::string_view section,
                                        std::string_view key) {
    const std::vector<Line> lines = splitLines(content);
    const std::optional<SectionSpan> span = findSection(lines, section);
    if (!span) {
        return std::nullopt;
    }
    const std::optional<std::size_t> entry = findEntry(lines, *span, key);
    if (!entry) {
        return std::nullopt;
    }
    const std::string_view value = lines[*entry].value;
    if (!isStorableIniValue(value)) {
        return std::nullopt;
    }
    return std::string(limitUtf16Units(value, kIniValueMaxUnits));
}

std::string replaceIniValue(std::string_view content, std::string_view section,
                            std::string_view key, std::string_view value) {
    const std::vector<Line> lines = splitLines(content);
    const std::string_view eol = lineEndingOf(content);
    std::string entryText;
    entryText.append(key).append("=").append(value);

    std::string out;
    out.reserve(content.size() + entryText.size() + section.size() + 8);
    const std::optional<SectionSpan> span = findSection(lines, section);
    if (!span) {
        out.append(content);
        if (!out.empty() && out.back() != '\n') {
            out.append(terminatorFor(out, eol));
        }
        out.append("[").append(section).append("]").append(eol);
        out.append(entryText).append(eol);
        return out;
    }
    if (const std::optional<std::size_t> entry = findEntry(lines, *span, key)) {
        const Line& line = lines[*entry];
        out.append(content.substr(0, line.begin));
        out.append(entryText);
        out.append(content.substr(line.contentEnd));
        return out;
    }
    // After the section's last entry, so that trailing blank lines and comments that lead
    // into the next section stay where they are.
    std::size_t after = span->header;
    for (std::size_t i = span->header + 1; i < span->end; ++i) {
        if (lines[i].kind == LineKind::Entry) {
            after = i;
        }
    }
    const Line& anchor = lines[after];
    out.append(content.substr(0, anchor.end));
    if (anchor.end == content.size() && content.back() != '\n') {
        // The anchor was the file's last line, without a terminator or with a lone "\r".
        out.append(terminatorFor(out, eol));
    }
    out.append(entryText).append(eol);
    out.append(content.substr(anchor.end));
    return out;
}

IniFileRead readIniFile(const std::filesystem::path& file, std::string& content) {
    const IniFileRead read = readWholeFile(file, content);
    if (read != IniFileRead::Read) {
        content.clear();
    }
    return read;
}

std::optional<std::string> readIniValue(const std::filesystem::path& file, std::string_view section,
                                        std::string_view key) {
    std::string content;
    if (readWholeFile(file, content) != IniFileRead::Read) {
        return std::nullopt;
    }
    return findIniValue(content, section, key);
}

bool isStorableIniValue(std::string_view value) {
    return isValidUtf8(value) && !hasLineBreakOrNul(value);
}

bool writeIniValue(const std::filesystem::path& file, std::string_view section,
                   std::string_view key, std::string_view value) {
    if (!isUsableName(section, "]") || !isUsableName(key, "=") || !isStorableIniValue(value)) {
        return false;
    }
    const std::optional<std::filesystem::path> target = followLinks(file);
    if (!target) {
        return false;
    }
    std::string content;
    const IniFileRead read = readWholeFile(*target, content);
    if (read != IniFileRead::Read && read != IniFileRead::Missing) {
        return false;  // rewriting a file we could not read would lose its other lines
    }
    if (read == IniFileRead::Read && !isWritable(*target)) {
        return false;
    }
    return storeFile(*target, replaceIniValue(content, section, key, value));
}

bool isOversizedIniFile(const std::filesystem::path& file) {
    const IniFileKind kind = iniFileKind(file);
    return kind.regular && kind.size > kIniFileMaxBytes;
}

bool writeIniSection(const std::filesystem::path& file, std::string_view section,
                     std::span<const IniEntry> entries) {
    if (!isUsableName(section, "]")) {
        return false;
    }
    std::string content;
    content.append("[").append(section).append("]\n");
    for (const IniEntry& entry : entries) {
        if (!isUsableName(entry.key, "=") || !isStorableIniValue(entry.value)) {
            return false;
        }
        content.append(entry.key).append("=").append(entry.value).append("\n");
    }
    const std::optional<std::filesystem::path> target = followLinks(file);
    if (!target) {
        return false;
    }
    if (const IniFileKind kind = iniFileKind(*target);
        kind.exists && (!kind.regular || !isWritable(*target))) {
        return false;
    }
    return storeFile(*target, content);
}

}  // namespace lumenfold
