/*
 * Checks the settings helpers at three levels: turning stored text into numbers, flags and trimmed
 * text, reading and writing entries under "[application]" in a file, and choosing the folders for
 * settings and data. The conversions run through tables of input and expected result, while the
 * file checks use a temporary directory. The folder tests share a fixture that points HOME and
 * XDG_CONFIG_HOME into such a directory, so the expected paths do not depend on the user who runs
 * them. Cases tied to system folders are compiled per platform, and the read-only case is skipped
 * where permissions cannot be enforced.
 */
#include "settings/SettingsFile.h"

#include "tests/support/TempDirectory.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace lumenfold {
namespace {

using test::TempDirectory;
using test::writeFile;

// After trimming, the whole text must be an optional sign followed by decimal digits. The digits
// must fit into 32 bits before the sign is applied, and a minus then wraps: "-5" gives 4294967296
// - 5 = 4294967291, while "-4294967296" is rejected although it would wrap to 0.
TEST(ParseSettingNumber, WholeTrimmedDecimalWithWrap) {
    struct Case {
        std::string text;
        // nullopt means that the text is no number, which keeps it apart from a stored 0.
        std::optional<std::uint32_t> expected;
    };
    // Literals are split before "45" because a hex escape takes in all hex digits that follow, so
    // "\x80" and "45" would run together. The NUL case passes its length, since a plain literal
    // would end at the NUL and test "45" instead.
    const Case cases[] = {
        {"0", 0u},
        {"45", 45u},
        {"007", 7u},
        {"+45", 45u},
        {"-0", 0u},
        {"-1", 4294967295u},
        {"-5", 4294967291u},
        {"-4294967295", 1u},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"-4294967296", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {" \t45\r\n\v\f", 45u},
        {"\xE3\x80\x80"
         "45"
         "\xC2\xA0",
         45u},  // ideographic, no-break space
        {"\xE2\x80\x83\xE2\x80\xAF"
         "45"
         "\xC2\x85",
         45u},  // em, narrow no-break, NEL
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"- 5", std::nullopt},
        {"45d", std::nullopt},
        {"4 5", std::nullopt},
        {"0x2D", std::nullopt},
        {"4.5", std::nullopt},
        {"1e3", std::nullopt},
        {"\xEF\xBC\x94\xEF\xBC\x95", std::nullopt},  // full-width digits
        {"45\xE2\x80\x8B", std::nullopt},            // zero-width space is not space
        {std::string("45\0", 3), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseSettingNumber(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(TrimWideSpace, KeepsInnerSpaceAndOtherCharacters) {
    // Tabs, ideographic spaces and no-break spaces go at both ends, while the ideographic space
    // between the letters stays.
    EXPECT_EQ(trimWideSpace("\xE3\x80\x80 a \xE3\x80\x80 b\t\xC2\xA0"), "a \xE3\x80\x80 b");
    EXPECT_EQ(trimWideSpace("\xE3\x80\x80\xC2\xA0 "), "");
    // The comma (E3 80 81) shares its first two bytes with the ideographic space (E3 80 80), so
    // trimming has to compare whole characters, not single bytes.
    EXPECT_EQ(trimWideSpace("\xE3\x80\x81x"), "\xE3\x80\x81x");  // ideographic comma stays
}

// Only the exact texts "1" and "0" decide a flag; any other text gives the default. Nothing is
// trimmed or read as a number, so "01", "00" and a "1" after a no-break space also fall back to
// it.
TEST(SettingFlag, TwoKindsByDefault) {
    struct Case {
        std::string stored;
        bool defaultTrue;   // result for a flag that defaults to true
        bool defaultFalse;  // result for a flag that defaults to false
    };
    const Case cases[] = {
        {"1", true, true},
        {"0", false, false},
        {"", true, false},
        {"yes", true, false},
        {"true", true, false},
        {"false", true, false},
        {"01", true, false},
        {"00", true, false},
        {"2", true, false},
        {"\xC2\xA0"
         "1",
         true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settingFlagFromText(c.stored, true), c.defaultTrue) << c.stored;
        EXPECT_EQ(settingFlagFromText(c.stored, false), c.defaultFalse) << c.stored;
    }
}

TEST(ReadSetting, DefaultsWhenAbsentAndStoredTextOtherwise) {
    TempDirectory dir;
    const std::filesystem::path file = dir.path() / "settings.ini";
    // The file does not exist yet, so each read must return its fallback. The largest 32-bit
    // number must come through unchanged.
    EXPECT_EQ(readSettingText(file, "k", "fallback"), "fallback");
    EXPECT_EQ(readSettingNumber(file, "n", 4294967295u), 4294967295u);
    EXPECT_TRUE(readSettingFlag(file, "t", true));
    EXPECT_FALSE(readSettingFlag(file, "f", false));

    // The first "k" stands under "[other]" and must not be found. "bad" is present but no number,
    // and "t" is present but empty.
    writeFile(file, "[other]\nk=elsewhere\n[application]\nk=stored\nn=  12 \nbad=12s\nt=\nf=1\n");
    EXPECT_EQ(readSettingText(file, "k", "fallback"), "stored");
    EXPECT_EQ(readSettingText(file, "missing", "fallback"), "fallback");
    EXPECT_EQ(readSettingNumber(file, "n", 7), 12u);
    // Text that does not parse counts like a missing entry: "12s" gives the fallback 7, not 12.
    EXPECT_EQ(readSettingNumber(file, "bad", 7), 7u);
    EXPECT_EQ(readSettingNumber(file, "missing", 7), 7u);
    EXPECT_TRUE(readSettingFlag(file, "t", true));
    EXPECT_TRUE(readSettingFlag(file, "f", false));

    ASSERT_TRUE(writeSettingText(file, "k", "written"));
    // The fallback is empty here, so a lost entry could not pass for the written one.
    EXPECT_EQ(readSettingText(file, "k", ""), "written");
    // Only the "k" under "[application]" may change. The blanks around 12 and the "k" of the other
    // section stay as they were.
    EXPECT_EQ(test::readFile(file),
              "[other]\nk=elsewhere\n[application]\nk=written\nn=  12 \nbad=12s\nt=\nf=1\n");
}

TEST(ExecutablePaths, DirectoryOfExecutablePath) {
    struct Case {
        std::string path;
        std::string expected;
    };
    // The slashes before the file name go as well, but the root keeps one, so "//lumenfold" gives
    // "/". Doubled slashes further up stay. A bare name has no directory and gives an empty text.
    const Case cases[] = {
        {"/opt/lumenfold/bin/lumenfold", "/opt/lumenfold/bin"},
        {"/lumenfold", "/"},
        {"//lumenfold", "/"},
        {"/opt//bin//lumenfold", "/opt//bin"},
        {"/opt/数据/lumenfold", "/opt/数据"},
        {"lumenfold", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(directoryOfExecutablePath(c.path), c.expected) << c.path;
    }
}

TEST(ExecutablePaths, ExecutableDirectoryHoldsThisTestAndTheSettingsFileIsBesideIt) {
    const std::filesystem::path directory = executableDirectory();
    EXPECT_TRUE(directory.is_absolute());
#if defined(_WIN32)
    // Ties this test to the name of its executable, so renaming the build target means changing
    // the name here too.
    EXPECT_TRUE(std::filesystem::is_regular_file(directory / "settings_tests.exe")) << directory;
#else
    EXPECT_TRUE(std::filesystem::is_regular_file(directory / "settings_tests")) << directory;
#endif
    EXPECT_EQ(settingsFilePath(), directory / "config" / "settings.ini");
    EXPECT_EQ(settingsFilePath("/srv/app"), std::filesystem::path("/srv/app/config/settings.ini"));
}

// Where the settings live: beside a portable copy, in the user's folders for an installed one.
class SettingsPlaceTest : public ::testing::Test {
  protected:
    // Only "home" is created. The "xdg" folder stays absent, because the tests compare the chosen
    // paths and need no folder there.
    SettingsPlaceTest()
        : home_("HOME", (directory / "home").string()),
          configHome_("XDG_CONFIG_HOME", (directory / "xdg").string()) {
        directory.makeDirectory("home");
    }

    // Must stay the first member: the two below build their values from it, and members are
    // initialised in the order of their declaration. On destruction the environment guards go
    // first, while the directory still exists.
    TempDirectory directory;
    test::ScopedEnvironment home_;
    test::ScopedEnvironment configHome_;
};

TEST_F(SettingsPlaceTest, PortableAndInstalledLayouts) {
    EXPECT_EQ(portableSettingsPlace("/opt/Lumenfold"),
              (SettingsPlace{"/opt/Lumenfold/config", "/opt/Lumenfold/data"}));
    // The two arguments are the home folder and the configuration folder. Settings go to
    // "lumenfold" under the second, data to "Lumenfold" under the first.
    EXPECT_EQ(installedSettingsPlace("/home/packer", "/home/packer/.config"),
              (SettingsPlace{"/home/packer/.config/lumenfold", "/home/packer/Lumenfold"}));
    // For a place, only the file name is added. The "config" level belongs to the portable layout
    // and is already part of its configDirectory.
    EXPECT_EQ(settingsFilePath(installedSettingsPlace("/home/packer", "/cfg")),
              std::filesystem::path("/cfg/lumenfold/settings.ini"));
}

#if !defined(_WIN32)  // Linux system folders and XDG variables; Windows has its own case below
TEST_F(SettingsPlaceTest, SystemFoldersAreNeverPortable) {
    struct Case {
        const char* directory;
        bool portable;
    };
    // "/usr/bin/../bin" names the same folder as "/usr/bin", so comparing the path as written
    // would not be enough.
    const Case cases[] = {
        {"/usr/bin", false},        {"/usr/local/bin", false}, {"/usr", false},
        {"/usr/bin/../bin", false}, {"/bin", false},           {"/sbin", false},
    };
    for (const Case& c : cases) {
        // Root may write there, and these tests run as root: the folder rule decides.
        EXPECT_EQ(isPortableDirectory(c.directory), c.portable) << c.directory;
    }
    // An existing writable folder outside the system folders is portable; one that does not exist
    // is not.
    EXPECT_TRUE(isPortableDirectory(directory.makeDirectory("app")));
    EXPECT_FALSE(isPortableDirectory(directory / "missing"));
}
#endif

TEST_F(SettingsPlaceTest, WritableFolderKeepsTheSettingsBesideTheExecutable) {
    const std::filesystem::path app = directory.makeDirectory("app");
    // The fixture sets both HOME and XDG_CONFIG_HOME, yet a writable program folder wins over
    // them.
    EXPECT_EQ(settingsPlaceFor(app), portableSettingsPlace(app));
}

#if !defined(_WIN32)  // Linux system folders and XDG variables; Windows has its own case below
TEST_F(SettingsPlaceTest, InstalledCopyUsesTheUsersFolders) {
    EXPECT_EQ(settingsPlaceFor("/usr/bin"),
              (SettingsPlace{directory / "xdg/lumenfold", directory / "home/Lumenfold"}));
    // Without XDG_CONFIG_HOME (or with a relative one) the settings go to ~/.config.
    for (const std::optional<std::string>& config :
         {std::optional<std::string>(), std::optional<std::string>("relative/cfg")}) {
        // Replaces the fixture's value for one pass of the loop; an empty optional removes the
        // variable.
        test::ScopedEnvironment unset("XDG_CONFIG_HOME", config);
        EXPECT_EQ(settingsPlaceFor("/usr/bin").configDirectory,
                  directory / "home/.config/lumenfold");
    }
}
#endif

#if defined(_WIN32)
// Program Files and the Windows folder hold the program, never its settings; the settings of
// an installed copy go to the roaming application data folder and the profile.
TEST_F(SettingsPlaceTest, ProgramFilesIsAnInstalledCopy) {
    const std::filesystem::path programs = std::filesystem::path(std::getenv("ProgramFiles"));
    EXPECT_FALSE(isPortableDirectory(programs / "Lumenfold"));
    EXPECT_FALSE(isPortableDirectory(std::filesystem::path(std::getenv("SystemRoot"))));
    const SettingsPlace place = settingsPlaceFor(programs / "Lumenfold");
    EXPECT_EQ(place.configDirectory, std::filesystem::path(std::getenv("APPDATA")) / "lumenfold");
    // Only the last part is compared, since the profile folder above it differs between users.
    EXPECT_EQ(place.defaultDataDirectory.filename(), "Lumenfold");
}
#endif

TEST_F(SettingsPlaceTest, ReadOnlyFolderIsAnInstalledCopy) {
    const std::filesystem::path app = directory.makeDirectory("app");
    // Read and search permission without write, so the folder exists but cannot take a settings
    // file.
    directory.restrict("app", std::filesystem::perms(0555));
    directory.makeDirectory("probe");
    // A folder without any permission bits can be opened only by a process that bypasses the
    // checks, as root does on Linux.
    directory.restrict("probe", std::filesystem::perms::none);
    std::optional<SettingsPlace> place;
    const bool ran =
        test::runWithPermissionChecks(directory / "probe", [&] { place = settingsPlaceFor(app); });
    // Must come before the assertion on place, which may still be empty when the helper reports
    // that it could not enforce the checks.
    if (!ran) {
        GTEST_SKIP() << "permission checks cannot be enforced here";
    }
    ASSERT_TRUE(place);
    EXPECT_EQ(*place, (SettingsPlace{directory / "xdg/lumenfold", directory / "home/Lumenfold"}));
}

}  // namespace
}  // namespace lumenfold
