// Random and mutated INI texts thrown at the reader and the in-place writer. The seeds are
// fixed, so every run sees the same texts and a failure names the text that caused it.

#include "settings/IniFile.h"

#include "settings/AppSettings.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/Utf8.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/TestRandom.h"

namespace lumenfold {
namespace {

using test::TestRandom;

// UTF-8 byte order mark. The generators put it at the start of a text and also before headers on
// later lines, where it no longer marks the start of a file.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// What trimmed() strips from both ends of a value. '\n' is left out because it ends a line and so
// cannot be part of a value.
constexpr std::string_view kBlank = " \t\r\v\f";

// Section and key names the tests ask for; "K" and "k" are the same key.
const std::string_view kSections[] = {"application", "other", "Application"};
// The names are close on purpose: "k" is a prefix of "k2", and "a b" has a blank inside, so a
// prefix match or a key cut at its first blank would show up as a wrong value.
const std::string_view kKeys[] = {"k", "K", "j", "dataDirectory", "a b", "k2"};

// With validOnly the text is well-formed UTF-8 without a line break, which the write tests need
// because the value must fit on one line and read back. Blanks may still stand at either end, so
// those tests compare against trimmed(value). Picking no pieces gives the empty value.
std::string randomValueText(TestRandom& random, bool validOnly) {
    static const std::string_view pieces[] = {
        "v", "1", "/数据/证据", " ", "\t", "a=b", "[x]", ";", "#", "\xF0\x9F\x93\xA6", "=",
    };
    // "\xC3" is a lead byte without its continuation, "\xFF" never occurs in UTF-8, and
    // "\xED\xA0\x80" encodes a surrogate. The "\r" ends the line early, so the rest of the value
    // becomes a line of its own.
    static const std::string_view invalid[] = {"\xC3", "\xFF", "\xED\xA0\x80", "\r", "\0"};
    std::string out;
    const std::size_t count = random.below(5);
    for (std::size_t i = 0; i < count; ++i) {
        if (!validOnly && random.chance(10)) {
            out += std::string(random.pick(invalid));
        } else {
            out += random.pick(pieces);
        }
    }
    return out;
}

std::string randomBlank(TestRandom& random) {
    // The empty entry is listed twice, so entries without extra blanks come up more often than any
    // single kind of blank.
    static const std::string_view blanks[] = {"", "", " ", "\t", "  \t", "\v"};
    return std::string(random.pick(blanks));
}

// One line without its terminator.
std::string randomLine(TestRandom& random) {
    // Well-formed headers stand beside ones with blanks inside or outside the brackets, in another
    // case, with text after the bracket, with no name or with no closing bracket. The tests state
    // no expected reading for any of them; they only check properties that must hold either way.
    static const std::string_view headers[] = {
        "[application]", "[ application ]",      "[APPLICATION]", "[other]", "[application", "[]",
        "[app]lication", "[application] ; note", "  [other]  ",
    };
    static const std::string_view comments[] = {";k=c", "# j=2", "  ;x", ";[application]"};
    // Single bytes rather than strings, so NUL gets into the text, and the three bytes of the byte
    // order mark can turn up alone, out of order or complete.
    static const char garbage[] = {'\0', '\r', '[', ']',    '=',    ';',    '#',    ' ',   'k',
                                   'K',  'j',  'a', '\xC3', '\xFF', '\xEF', '\xBB', '\xBF'};
    // Three of the nine outcomes build an entry, so most texts hold something for the lookups to
    // find.
    switch (random.below(9)) {
        case 0:
            return std::string(random.pick(headers));
        case 1:
        case 2:
        case 3: {
            std::string key(random.pick(kKeys));
            if (random.chance(10)) {
                // "xk" ends in the known key "k", so a search that matched only the end of a key
                // would find it.
                key = "x" + key;  // a key nobody asks for
            }
            // Blanks may surround the key, the '=' and the value. The value may hold broken UTF-8
            // or a '\r', since validOnly is false here.
            return randomBlank(random) + key + randomBlank(random) + "=" + randomBlank(random) +
                   randomValueText(random, false) + randomBlank(random);
        }
        case 4:
            return std::string(random.pick(comments));
        case 5:
            return randomBlank(random);
        case 6: {
            std::string out;
            const std::size_t count = random.below(12);
            for (std::size_t i = 0; i < count; ++i) {
                out += random.pick(garbage);
            }
            return out;
        }
        case 7:
            return std::string(kBom) + std::string(random.pick(headers));
        default:
            return "k";  // an entry without '='
    }
}

// Builds a whole text from randomLine. No lines at all is a valid outcome and gives an empty text
// or a lone byte order mark.
std::string randomIniText(TestRandom& random) {
    static const std::string_view endings[] = {"\n", "\r\n", "\r", ""};
    std::string out = random.chance(10) ? std::string(kBom) : std::string();
    // One ending serves the whole text unless mixed is set. The empty ending glues neighbouring
    // lines together, for example "[other]" and "k=1" into "[other]k=1".
    const std::string_view fileEnding = random.pick(endings);
    const bool mixed = random.chance(20);
    const std::size_t lines = random.below(14);
    for (std::size_t i = 0; i < lines; ++i) {
        out += randomLine(random);
        // The last line sometimes stays unterminated, so the writer also meets texts where a new
        // line cannot simply be appended.
        if (i + 1 < lines || random.chance(70)) {
            out += mixed ? random.pick(endings) : fileEnding;
        }
    }
    return out;
}

// Byte-level damage: flips, inserted syntax characters, cut ranges, a truncated end.
std::string mutated(std::string text, TestRandom& random) {
    static const char specials[] = {'\n', '\r', '[', ']', '=', ';', ' ', '\0', '\xC3', '\xFF'};
    const std::size_t edits = 1 + random.below(4);
    for (std::size_t e = 0; e < edits; ++e) {
        // The position may equal text.size(), which insert, erase, resize and substr all accept.
        // An earlier edit can have emptied the text, and then the position is 0.
        const std::size_t at = text.empty() ? 0 : random.below(text.size() + 1);
        switch (random.below(5)) {
            case 0:
                if (at < text.size()) {
                    // Flips one bit. In 'k' (0x6B), bit 5 gives 'K' and bit 0 gives 'j', so a flip
                    // can rename one known key to another. Indexing needs the check above, because
                    // the position may be one past the last byte.
                    text[at] = static_cast<char>(text[at] ^ (1 << random.below(8)));
                }
                break;
            case 1:
                text.insert(at, 1, random.pick(specials));
                break;
            case 2:
                // erase() stops at the end of the text, so the count needs no limit of its own.
                text.erase(at, random.below(6));
                break;
            case 3:
                text.resize(at);
                break;
            default:
                // Repeats up to 19 bytes in place, which can duplicate keys or headers. substr()
                // returns a copy, so the insertion does not read from the text it is changing.
                text.insert(at, text.substr(at, random.below(20)));
                break;
        }
    }
    return text;
}

// Folds only ASCII letters and ignores the locale, so bytes of multi-byte characters must match
// exactly. Names of different length are unequal, because std::equal gets both end iterators.
bool sameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Returns a view into the argument, which must outlive the result. Blanks inside stay: " a b\t"
// gives "a b". A text of blanks alone gives an empty view.
std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// Line texts, each without its terminator ("\r\n", "\n" or a lone "\r"); a final terminator
// opens no further line.
std::vector<std::string_view> linesOf(std::string_view text) {
    // "a\r\n\nb" gives "a", "" and "b", while "a\n" gives only "a". The views leave out the
    // terminators, so onlyTheEntryChanged accepts an output that first ends an unterminated last
    // line and then appends to it.
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t brk = text.find_first_of("\r\n", pos);
        const std::size_t end = brk == std::string_view::npos ? text.size() : brk;
        lines.push_back(text.substr(pos, end - pos));
        // Without a further break, end is text.size(), substr(end) is empty, and the step of 1
        // moves pos past the end to stop the loop.
        pos = end + (text.substr(end).starts_with("\r\n") ? 2 : 1);
    }
    return lines;
}

// The writer's promise: the output is the input with the entry written over one line, inserted
// as one new line, or appended under a new section header; nothing else differs.
::testing::AssertionResult onlyTheEntryChanged(std::string_view before, std::string_view after,
                                               std::string_view header, std::string_view entry) {
    const std::vector<std::string_view> a = linesOf(before);
    const std::vector<std::string_view> b = linesOf(after);
    std::size_t i = 0;
    // Leaves i at the first line that differs, or at the length of the shorter list. The cases
    // below are told apart by the line counts and by what stands at i.
    while (i < a.size() && i < b.size() && a[i] == b[i]) {
        ++i;
    }
    const auto tailsEqual = [&](std::size_t fromA, std::size_t fromB) {
        // The length test must come first, because the std::equal call has no end iterator for b
        // and would otherwise read past it.
        return a.size() - fromA == b.size() - fromB &&
               std::equal(a.begin() + static_cast<std::ptrdiff_t>(fromA), a.end(),
                          b.begin() + static_cast<std::ptrdiff_t>(fromB));
    };
    if (b.size() == a.size() && i < b.size() && b[i] == entry && tailsEqual(i + 1, i + 1)) {
        return ::testing::AssertionSuccess();  // replaced in place
    }
    // From "[application]", "j=1" to "[application]", "k=v", "j=1", i is 1, b[1] is the entry, and
    // a from 1 equals b from 2. b[i] exists because i is at most a.size().
    if (b.size() == a.size() + 1 && b[i] == entry && tailsEqual(i, i + 1)) {
        return ::testing::AssertionSuccess();  // added to the section
    }
    // i == a.size() means the whole input survived as the beginning of the output. The two extra
    // lines must be the header and then the entry.
    if (b.size() == a.size() + 2 && i == a.size() && b[i] == header && b[i + 1] == entry) {
        return ::testing::AssertionSuccess();  // section appended
    }
    return ::testing::AssertionFailure() << "lines changed beyond the entry (first at " << i << ")";
}

::testing::Message describe(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value) {
    ::testing::Message message;
    // PrintToString quotes the text and escapes control bytes, so a failure shows exactly which
    // bytes caused it.
    message << "section " << section << ", key " << key << ", value "
            << ::testing::PrintToString(std::string(value)) << ", text "
            << ::testing::PrintToString(std::string(text));
    return message;
}

// Asks each text for each pair of section and key. Finding nothing is a valid answer; a value that
// is found must be storable, trimmed and within the length limit.
TEST(IniFuzz, ReaderHandsOutCleanValuesOrNothing) {
    TestRandom random(0x5EED'0001);
    for (int round = 0; round < 20000; ++round) {
        std::string text = randomIniText(random);
        if (random.chance(50)) {
            text = mutated(std::move(text), random);
        }
        if (random.chance(2)) {
            text.insert(random.below(text.size() + 1), random.bytes(random.below(64)));
        }
        for (std::string_view section : kSections) {
            for (std::string_view key : kKeys) {
                const std::optional<std::string> value = findIniValue(text, section, key);
                if (!value) {
                    continue;
                }
                // Whatever is read can be written back.
                ASSERT_TRUE(isStorableIniValue(*value)) << describe(text, section, key, *value);
                ASSERT_EQ(trimmed(*value), *value) << describe(text, section, key, *value);
                // The limit counts UTF-16 units, not bytes: the four-byte "\xF0\x9F\x93\xA6"
                // counts as two.
                ASSERT_LE(utf16Length(*value).value_or(0), kIniValueMaxUnits);
            }
        }
    }
}

TEST(IniFuzz, ReplacementReadsBackAndLeavesEverythingElse) {
    TestRandom random(0x5EED'0002);
    for (int round = 0; round < 6000; ++round) {
        std::string text = randomIniText(random);
        if (random.chance(40)) {
            text = mutated(std::move(text), random);
        }
        const std::string_view section = random.pick(kSections);
        const std::string_view key = random.pick(kKeys);
        const std::string value = randomValueText(random, true);

        const std::string replaced = replaceIniValue(text, section, key, value);

        // The line keeps the blanks of the value, but reading drops them: " v" is stored as "k= v"
        // and read back as "v".
        ASSERT_EQ(findIniValue(replaced, section, key), std::string(trimmed(value)))
            << describe(text, section, key, value);
        // Header and entry are expected in the caller's spelling, without blanks around '='.
        // Writing "K" over a line "k=1" therefore also changes the key's case.
        ASSERT_TRUE(onlyTheEntryChanged(text, replaced, "[" + std::string(section) + "]",
                                        std::string(key) + "=" + value))
            << describe(text, section, key, value);
        for (std::string_view otherSection : kSections) {
            for (std::string_view otherKey : kKeys) {
                // Names that differ only in case address the entry just written, so comparing them
                // with the old text would fail.
                if (sameName(otherSection, section) && sameName(otherKey, key)) {
                    continue;
                }
                // Compares the optionals, so an entry that was absent before must still be absent.
                ASSERT_EQ(findIniValue(replaced, otherSection, otherKey),
                          findIniValue(text, otherSection, otherKey))
                    << otherSection << "/" << otherKey << ": "
                    << describe(text, section, key, value);
            }
        }
        // Writing the same value again changes nothing.
        ASSERT_EQ(replaceIniValue(replaced, section, key, value), replaced)
            << describe(text, section, key, value);
    }
}

TEST(IniFuzz, FileWritesMatchTheTextReplacement) {
    test::TempDirectory dir;
    const std::filesystem::path file = dir / "settings.ini";
    TestRandom random(0x5EED'0003);
    for (int round = 0; round < 60; ++round) {
        const std::string text = mutated(randomIniText(random), random);
        const std::string_view key = random.pick(kKeys);
        const std::string value = randomValueText(random, true);
        test::writeFile(file, text);
        ASSERT_TRUE(writeIniValue(file, "application", key, value))
            << describe(text, "application", key, value);
        // replaceIniValue, tested above on its own, gives the expected bytes. The whole file must
        // match, terminators included.
        ASSERT_EQ(test::readFile(file), replaceIniValue(text, "application", key, value))
            << describe(text, "application", key, value);
        ASSERT_EQ(readIniValue(file, "application", key), std::string(trimmed(value)));
    }
}

// Reader and writer agree: a settings file, however damaged, loads into a record that saves.
TEST(IniFuzz, EveryLoadedRecordSaves) {
    test::TempDirectory dir;
    // The same layout that settingsFilePath gives for a base directory, since loading and saving
    // below are told only dir.path().
    const std::filesystem::path file = dir / "config" / "settings.ini";
    // The last name is the first in another case, so one text can hold the same setting several
    // times.
    static const std::string_view textKeys[] = {"dataDirectory", "preferredCamera", "preferredMode",
                                                "DATADIRECTORY"};
    static const std::string_view endings[] = {"\n", "\r\n", "\r", ""};
    TestRandom random(0x5EED'0004);
    for (int round = 0; round < 150; ++round) {
        std::string text = "[application]" + std::string(random.pick(endings));
        const std::size_t lines = 1 + random.below(6);
        for (std::size_t i = 0; i < lines; ++i) {
            text += random.chance(15)
                        ? randomLine(random)
                        : std::string(random.pick(textKeys)) + "=" + randomValueText(random, false);
            text += random.pick(endings);
        }
        if (random.chance(30)) {
            text = mutated(std::move(text), random);
        }
        test::writeFile(file, text);
        const AppSettings loaded = loadSettings(dir.path());
        std::string error;
        ASSERT_TRUE(saveSettings(loaded, error, dir.path()))
            << error << " " << ::testing::PrintToString(text);
        // Saving must not alter the record: whatever loading made of the damaged text has to come
        // back the same from the saved file.
        ASSERT_TRUE(loadSettings(dir.path()) == loaded) << ::testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace lumenfold
