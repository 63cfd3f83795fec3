/*
 * Tests reading, checking and writing the application's settings.ini on real temporary folders.
 * Two ways of reading are held apart: loadSettings forgives and returns corrected values or
 * defaults, while parseSettings refuses a doubtful text and says why. Saving is compared byte for
 * byte, including what it leaves alone in an existing file and what remains after a failure. Most
 * tests are tables whose rows change a record of defaults into the expected one; cases about
 * permissions and size limits run in a child process, so the test process keeps its own rights.
 */
#include "settings/AppSettings.h"

#include "settings/IniFile.h"
#include "settings/SettingsFile.h"
#include "tests/support/TempDirectory.h"

#include <csignal>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

namespace lumenfold {

// Readable failure messages: every field by name.
void PrintTo(const AppSettings& s, std::ostream* out) {
    *out << "{dataDirectory=" << s.dataDirectory << " preferredCamera=" << s.preferredCamera
         << " preferredMode=" << s.preferredMode << " beepOnScan=" << s.beepOnScan
         << " autoStartCamera=" << s.autoStartCamera << " highQualityOutput=" << s.highQualityOutput
         << " deleteOldWhenLowSpace=" << s.deleteOldWhenLowSpace
         << " zoomLabelOnScan=" << s.zoomLabelOnScan
         << " closeCameraWhenIdle=" << s.closeCameraWhenIdle
         << " idleCameraMinutes=" << s.idleCameraMinutes << " mirrorPreview=" << s.mirrorPreview
         << " flipVertical=" << s.flipVertical << " improveScanAccuracy=" << s.improveScanAccuracy
         << " trackingWatermark=" << s.trackingWatermark << " stopOnSpace=" << s.stopOnSpace
         << " recordAudio=" << s.recordAudio << " scanMode=" << s.scanMode
         << " businessMode=" << s.businessMode << " watermarkColor=" << s.watermarkColor
         << " videoRetentionDays=" << s.videoRetentionDays
         << " maxRecordingSeconds=" << s.maxRecordingSeconds
         << " duplicateScanSeconds=" << s.duplicateScanSeconds << "}";
}

namespace {

using test::entryNames;
using test::readFile;
using test::runInChild;
using test::TempDirectory;
using test::writeFile;

// Exact texts, since callers receive them through the error argument. The range messages are
// shared by the validation and the save tests, which ties both functions to one wording.
const std::string kMaxRecordingMessage = "视频录制最长必须在 5 到 86400 秒之间。";
const std::string kDuplicateScanMessage = "同面单扫描间隔必须在 0 到 60 秒之间。";
const std::string kRetentionMessage = "视频保存天数必须在 1 到 90 天之间。";
const std::string kConfigDirectoryMessage = "无法创建配置目录，请把软件解压到普通可写目录。";
const std::string kWriteMessage = "无法写入 config\\settings.ini，请把软件解压到普通可写目录。";

class SettingsTest : public ::testing::Test {
  protected:
    // Declaration order matters: base refers into dir, and file is built from base, so each must
    // be initialised after the one before it.
    TempDirectory dir;
    const std::filesystem::path& base = dir.path();
    // Only a path at first; neither the config folder nor the file exists until a test or a save
    // creates it.
    std::filesystem::path file = base / "config" / "settings.ini";

    // The record a load gives when the file holds nothing of use.
    AppSettings loadedDefaults() const {
        // Loading differs from a default-constructed record in one field: the record itself leaves
        // dataDirectory empty, a load without an entry for it gives the data folder under base.
        AppSettings s;
        s.dataDirectory = (base / "data").string();
        return s;
    }
};

TEST(AppSettingsRecord, DefaultConstructedHoldsTheDefaults) {
    const AppSettings s;
    EXPECT_EQ(s.dataDirectory, "");
    EXPECT_EQ(s.preferredCamera, "");
    EXPECT_EQ(s.preferredMode, "");
    EXPECT_TRUE(s.beepOnScan);
    EXPECT_FALSE(s.autoStartCamera);
    EXPECT_FALSE(s.highQualityOutput);
    EXPECT_TRUE(s.deleteOldWhenLowSpace);
    EXPECT_FALSE(s.zoomLabelOnScan);
    EXPECT_FALSE(s.closeCameraWhenIdle);
    EXPECT_EQ(s.idleCameraMinutes, 0u);
    EXPECT_FALSE(s.mirrorPreview);
    EXPECT_FALSE(s.flipVertical);
    EXPECT_FALSE(s.improveScanAccuracy);
    EXPECT_TRUE(s.trackingWatermark);
    EXPECT_FALSE(s.stopOnSpace);
    EXPECT_FALSE(s.recordAudio);
    EXPECT_EQ(s.scanMode, "camera");
    EXPECT_EQ(s.businessMode, "recording");
    EXPECT_EQ(s.watermarkColor, "white");
    EXPECT_EQ(s.videoRetentionDays, 30u);
    EXPECT_EQ(s.maxRecordingSeconds, 30u);
    EXPECT_EQ(s.duplicateScanSeconds, 3u);
}

TEST(ValidateRecordingLimits, RangesAndMessages) {
    struct Case {
        std::uint32_t maxSeconds;
        std::uint32_t duplicateSeconds;
        std::string message;  // empty when valid
    };
    // Both ends of each range are accepted: 5 and 86400 seconds for a recording, 0 and 60 for the
    // interval between scans. The neighbours 4, 86401 and 61 are refused.
    const Case cases[] = {
        {5, 0, ""},
        {86400, 60, ""},
        {30, 3, ""},
        {4, 3, kMaxRecordingMessage},
        {0, 3, kMaxRecordingMessage},
        {86401, 3, kMaxRecordingMessage},
        {4294967295u, 3, kMaxRecordingMessage},  // a wrapped negative
        {30, 61, kDuplicateScanMessage},
        {30, 4294967295u, kDuplicateScanMessage},
        {4, 61, kMaxRecordingMessage},  // the first bad value is reported
    };
    for (const Case& c : cases) {
        // Starts with old text so that a valid pair must clear the message and not merely leave it
        // alone.
        std::string error = "stale";
        EXPECT_EQ(validateRecordingLimits(c.maxSeconds, c.duplicateSeconds, error),
                  c.message.empty())
            << c.maxSeconds << " " << c.duplicateSeconds;
        EXPECT_EQ(error, c.message) << c.maxSeconds << " " << c.duplicateSeconds;
    }
}

TEST_F(SettingsTest, NoFileGivesDefaultsAndCreatesNothing) {
    EXPECT_EQ(loadSettings(base), loadedDefaults());
    // Loading must not create the config folder as a side effect.
    EXPECT_TRUE(entryNames(base).empty());
}

// Each row writes one application section and states just the fields that should differ from the
// loaded defaults; the whole record is then compared, so an unexpected change in another field
// fails too.
TEST_F(SettingsTest, LoadCorrections) {
    struct Case {
        const char* name;
        std::string lines;                         // entries of the application section
        std::function<void(AppSettings&)> expect;  // applied to the loaded defaults
    };
    // Each kind of setting has its own correction. Retention is clamped: 0 becomes 1, 365 becomes
    // 90, and -1 ends at the upper limit. Unknown choices fall back to a default and matching is
    // case-sensitive, so Red gives white. A number followed by a letter counts as no number and
    // yields the default.
    const Case cases[] = {
        {"empty section", "", [](AppSettings&) {}},
        {"empty data directory stays empty", "dataDirectory=\n",
         [](AppSettings& s) { s.dataDirectory = ""; }},
        {"relative data directory stays", "dataDirectory=evidence\n",
         [](AppSettings& s) { s.dataDirectory = "evidence"; }},
        {"camera and mode as stored",
         "preferredCamera=/dev/v4l/by-id/usb-cam-video-index0\npreferredMode=1280x720@30.0 MJPG\n",
         [](AppSettings& s) {
             s.preferredCamera = "/dev/v4l/by-id/usb-cam-video-index0";
             s.preferredMode = "1280x720@30.0 MJPG";
         }},
        {"idle minutes missing, close flag set", "closeCameraWhenIdle=1\n",
         [](AppSettings& s) {
             // Idle minutes decide and the flag follows them. The stored flag matters just when
             // the minutes are missing or unparsable: with closeCameraWhenIdle=1 they become 10. A
             // readable but unsupported 15 becomes 0 instead, which also clears the flag.
             s.idleCameraMinutes = 10;
             s.closeCameraWhenIdle = true;
         }},
        {"idle 15 becomes 0 whatever the flag says",
         "closeCameraWhenIdle=1\nidleCameraMinutes=15\n", [](AppSettings&) {}},
        {"idle 30 sets the flag", "closeCameraWhenIdle=0\nidleCameraMinutes=30\n",
         [](AppSettings& s) {
             // The file says closeCameraWhenIdle=0, yet 30 minutes switch it on: the stored flag
             // loses against a supported number.
             s.idleCameraMinutes = 30;
             s.closeCameraWhenIdle = true;
         }},
        {"idle 60", "idleCameraMinutes=60\n",
         [](AppSettings& s) {
             s.idleCameraMinutes = 60;
             s.closeCameraWhenIdle = true;
         }},
        {"idle unparsable with flag set falls back to 10",
         "closeCameraWhenIdle=1\nidleCameraMinutes=ten\n",
         [](AppSettings& s) {
             s.idleCameraMinutes = 10;
             s.closeCameraWhenIdle = true;
         }},
        {"idle 0 clears the flag", "closeCameraWhenIdle=1\nidleCameraMinutes=0\n",
         [](AppSettings&) {}},
        {"empty beepOnScan is true, yes is not 1", "beepOnScan=\nrecordAudio=yes\n",
         [](AppSettings&) {}},
        {"flags off and on",
         "beepOnScan=0\ndeleteOldWhenLowSpace=0\ntrackingWatermark=0\nautoStartCamera=1\n"
         "highQualityOutput=1\nzoomLabelOnScan=1\nmirrorPreview=1\nflipVertical=1\n"
         "improveScanAccuracy=1\nstopOnSpace=1\nrecordAudio=1\n",
         [](AppSettings& s) {
             // Each flag is set opposite to its default, so a key that is not read, or is read
             // into the wrong field, shows up.
             s.beepOnScan = false;
             s.deleteOldWhenLowSpace = false;
             s.trackingWatermark = false;
             s.autoStartCamera = true;
             s.highQualityOutput = true;
             s.zoomLabelOnScan = true;
             s.mirrorPreview = true;
             s.flipVertical = true;
             s.improveScanAccuracy = true;
             s.stopOnSpace = true;
             s.recordAudio = true;
         }},
        {"business mode return is photo", "businessMode=return\n",
         [](AppSettings& s) { s.businessMode = "photo"; }},
        {"business mode shipping is recording", "businessMode=shipping\n", [](AppSettings&) {}},
        {"business mode Photo is recording", "businessMode=Photo\n", [](AppSettings&) {}},
        {"business mode photo", "businessMode=photo\n",
         [](AppSettings& s) { s.businessMode = "photo"; }},
        {"scan mode scanner", "scanMode=scanner\n", [](AppSettings& s) { s.scanMode = "scanner"; }},
        {"scan mode Scanner is camera", "scanMode=Scanner\n", [](AppSettings&) {}},
        {"watermark red", "watermarkColor=red\n", [](AppSettings& s) { s.watermarkColor = "red"; }},
        {"watermark Red is white", "watermarkColor=Red\n", [](AppSettings&) {}},
        {"watermark blue is white", "watermarkColor=blue\n", [](AppSettings&) {}},
        {"retention 0 is 1", "videoRetentionDays=0\n",
         [](AppSettings& s) { s.videoRetentionDays = 1; }},
        {"retention 365 is 90", "videoRetentionDays=365\n",
         [](AppSettings& s) { s.videoRetentionDays = 90; }},
        {"retention minus one is 90", "videoRetentionDays=-1\n",
         [](AppSettings& s) { s.videoRetentionDays = 90; }},
        {"retention 45 in wide blanks", "videoRetentionDays=\xE3\x80\x80 45\t\xC2\xA0\n",
         [](AppSettings& s) { s.videoRetentionDays = 45; }},
        {"retention 45 with a letter is the default", "videoRetentionDays=45d\n",
         [](AppSettings&) {}},
        {"retention empty is the default", "videoRetentionDays=\n", [](AppSettings&) {}},
        {"limits 4 and 10 both reset", "maxRecordingSeconds=4\nduplicateScanSeconds=10\n",
         [](AppSettings&) {}},
        {"limits at their maximum kept", "maxRecordingSeconds=86400\nduplicateScanSeconds=0\n",
         [](AppSettings& s) {
             // The two limits are judged as a pair: with 600 and 61 the interval is out of range
             // and both go back to 30 and 3. An unparsable number is replaced before that check,
             // so 10min becomes 30 and a valid interval of 7 beside it survives.
             s.maxRecordingSeconds = 86400;
             s.duplicateScanSeconds = 0;
         }},
        {"limits at their minimum kept", "maxRecordingSeconds=5\nduplicateScanSeconds=60\n",
         [](AppSettings& s) {
             s.maxRecordingSeconds = 5;
             s.duplicateScanSeconds = 60;
         }},
        {"one second over the recording limit resets both",
         "maxRecordingSeconds=86401\nduplicateScanSeconds=0\n", [](AppSettings&) {}},
        {"one second over the interval resets both",
         "maxRecordingSeconds=600\nduplicateScanSeconds=61\n", [](AppSettings&) {}},
        {"a bad recording limit falls back to its default alone",
         "maxRecordingSeconds=10min\nduplicateScanSeconds=7\n",
         [](AppSettings& s) { s.duplicateScanSeconds = 7; }},
    };
    for (const Case& c : cases) {
        // The comment line in front makes each row also show that text ahead of the section does
        // no harm.
        writeFile(file, "; user notes\n[application]\n" + c.lines);
        AppSettings expected = loadedDefaults();
        c.expect(expected);
        EXPECT_EQ(loadSettings(base), expected) << c.name;
    }
}

#if !defined(_WIN32)  // FIFOs, permission bits and forked children (POSIX)
// Damaged content must lead to a usable record: entries that can still be read count, the others
// take their defaults, and nothing may block or throw.
TEST_F(SettingsTest, GarbledTruncatedOrHugeFilesGiveDefaults) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        // Rows with NUL bytes need the s suffix; a plain literal converted to std::string would
        // end at the first NUL and test less than it shows.
        std::string content;
        std::function<void(AppSettings&)> expect;  // applied to the loaded defaults
        std::uintmax_t padTo = 0;                  // zeros appended up to this size
    };
    const std::string entries = "[application]\nvideoRetentionDays=45\nscanMode=scanner\n";
    const auto entriesRead = [](AppSettings& s) {
        s.videoRetentionDays = 45;
        s.scanMode = "scanner";
    };
    // A cut can leave a valid-looking value: maxRecordingSeconds=1 is below 5, so the pair is
    // reset and the intact interval of 7 is lost with it. A comment of 900,000 characters still
    // fits under the size limit, while one byte over kIniFileMaxBytes makes the loader ignore the
    // whole file, even entries at its start.
    const Case cases[] = {
        {"binary garbage",
         "\x00\xFF\xFE[\x01\x80=\n\xC3\x28]]==\r\r\n\x00videoRetentionDays\xFF=7"s,
         [](AppSettings&) {}},
        {"entries without a section", "videoRetentionDays=45\nscanMode=scanner\n",
         [](AppSettings&) {}},
        {"cut inside the section header", "; notes\n[applicat", [](AppSettings&) {}},
        {"cut inside a key name", "[application]\nvideoRetentionDays=45\nscanMo",
         [](AppSettings& s) { s.videoRetentionDays = 45; }},
        {"cut inside a multi-byte character",
         "[application]\nvideoRetentionDays=45\ndataDirectory=/srv/\xE8\xAF",
         [](AppSettings& s) { s.videoRetentionDays = 45; }},
        {"cut inside a number resets both limits",
         "[application]\nduplicateScanSeconds=7\nmaxRecordingSeconds=1", [](AppSettings&) {}},
        {"NUL bytes inside values", "[application]\nvideoRetentionDays=4\0\nscanMode=scanner\0\n"s,
         [](AppSettings&) {}},
        {"long comment before the entries", "; " + std::string(900'000, 'x') + "\n" + entries,
         entriesRead},
        {"larger than any settings file", entries, [](AppSettings&) {}, kIniFileMaxBytes + 1},
    };
    for (const Case& c : cases) {
        writeFile(file, c.content);
        if (c.padTo != 0) {
            // Grows the file without writing the zeros, which keeps the oversized case cheap.
            std::filesystem::resize_file(file, c.padTo);  // sparse
        }
        AppSettings expected = loadedDefaults();
        c.expect(expected);
        EXPECT_EQ(loadSettings(base), expected) << c.name;
    }

    // A file that may not be read, in folders that may be.
    writeFile(file, entries);
    std::filesystem::permissions(base, std::filesystem::perms(0755));
    std::filesystem::permissions(file.parent_path(), std::filesystem::perms(0755));
    std::filesystem::permissions(file, std::filesystem::perms::none);
    // A privileged user is not held back by permission bits, so the load runs after file
    // privileges are dropped. This happens in a child because the test process needs its own
    // rights for the steps that follow.
    const std::optional<bool> unreadableGivesDefaults = runInChild([&] {
        test::dropFilePrivilegesInChild();
        return loadSettings(base) == loadedDefaults();
    });
    // The child's answer is optional; comparing it with true also fails when there is no answer.
    EXPECT_EQ(unreadableGivesDefaults, true);

    // Removing needs write access to the folder, not to the file, so the missing permission bits
    // do not matter here.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_EQ(loadSettings(base), loadedDefaults()) << "settings.ini is a directory";

    // Opening a FIFO for reading would wait for a writer that never comes.
    std::filesystem::remove(file);
    // Stops the test here on failure: without the FIFO the next load would find no file and pass
    // for the wrong reason.
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    EXPECT_EQ(loadSettings(base), loadedDefaults()) << "settings.ini is a FIFO";
    std::string error;
    // Saving has to refuse the FIFO too. The type check below shows that it was not replaced by a
    // regular file.
    EXPECT_FALSE(saveSettings(AppSettings{}, error, base));
    EXPECT_EQ(error, kWriteMessage);
    EXPECT_EQ(std::filesystem::status(file).type(), std::filesystem::file_type::fifo);
}
#endif

TEST_F(SettingsTest, CorrectionsAreNotWrittenBack) {
    // Both values are corrected on loading, 365 to 90 and return to photo, yet the file must keep
    // its bytes until somebody saves.
    const std::string content = "[application]\nvideoRetentionDays=365\nbusinessMode=return\n";
    writeFile(file, content);
    const AppSettings loaded = loadSettings(base);
    EXPECT_EQ(loaded.videoRetentionDays, 90u);
    EXPECT_EQ(readFile(file), content);
}

// A record with every field away from its default.
AppSettings changedSettings() {
    // The values also have to pass the corrections of a load unchanged, or the round-trip
    // comparisons would fail. That is why they sit on permitted choices and limits, such as 90
    // days, 86400 seconds and an interval of 0.
    AppSettings s;
    // A space and non-ASCII characters check that the path is written and read back without
    // quoting or loss.
    s.dataDirectory = "/srv/证据 数据";
    s.preferredCamera = "/dev/v4l/by-id/usb-cam-video-index0";
    s.preferredMode = "1920x1080@30.0 MJPG";
    s.beepOnScan = false;
    s.autoStartCamera = true;
    s.highQualityOutput = true;
    s.deleteOldWhenLowSpace = false;
    s.zoomLabelOnScan = true;
    // Flag and minutes must agree, because a load derives the flag from the minutes.
    s.closeCameraWhenIdle = true;
    s.idleCameraMinutes = 60;
    s.mirrorPreview = true;
    s.flipVertical = true;
    s.improveScanAccuracy = true;
    s.trackingWatermark = false;
    s.stopOnSpace = true;
    s.recordAudio = true;
    s.scanMode = "scanner";
    s.businessMode = "photo";
    s.watermarkColor = "red";
    s.videoRetentionDays = 90;
    s.maxRecordingSeconds = 86400;
    s.duplicateScanSeconds = 0;
    return s;
}

// The expected file for changedSettings, in the order in which keys are written. A new setting
// needs an entry here, in changedSettings and in the text of the saved defaults.
const std::string kChangedFile =
    "[application]\n"
    "dataDirectory=/srv/证据 数据\n"
    "preferredCamera=/dev/v4l/by-id/usb-cam-video-index0\n"
    "preferredMode=1920x1080@30.0 MJPG\n"
    "beepOnScan=0\n"
    "autoStartCamera=1\n"
    "highQualityOutput=1\n"
    "deleteOldWhenLowSpace=0\n"
    "zoomLabelOnScan=1\n"
    "closeCameraWhenIdle=1\n"
    "idleCameraMinutes=60\n"
    "mirrorPreview=1\n"
    "flipVertical=1\n"
    "improveScanAccuracy=1\n"
    "trackingWatermark=0\n"
    "watermarkColor=red\n"
    "stopOnSpace=1\n"
    "recordAudio=1\n"
    "scanMode=scanner\n"
    "businessMode=photo\n"
    "videoRetentionDays=90\n"
    "maxRecordingSeconds=86400\n"
    "duplicateScanSeconds=0\n";

TEST_F(SettingsTest, SaveWritesEveryKeyInOrderAndLoadsBack) {
    std::string error = "stale";
    ASSERT_TRUE(saveSettings(changedSettings(), error, base));
    EXPECT_EQ(error, "");
    EXPECT_EQ(readFile(file), kChangedFile);
    EXPECT_EQ(loadSettings(base), changedSettings());
    // A lone settings.ini shows that the save leaves no temporary file behind.
    EXPECT_EQ(entryNames(file.parent_path()), std::vector<std::string>{"settings.ini"});
}

TEST_F(SettingsTest, InstalledPlaceSavesIntoTheUsersConfigFolder) {
    // Neither folder exists yet on a fresh account.
    const SettingsPlace place = installedSettingsPlace(base / "home", base / "home/.config");
    AppSettings expected = loadedDefaults();
    expected.dataDirectory = (base / "home/Lumenfold").string();
    EXPECT_EQ(loadSettings(place), expected);
    std::string error;
    // Has to create the missing folders down to home/.config/lumenfold.
    ASSERT_TRUE(saveSettings(changedSettings(), error, place)) << error;
    EXPECT_EQ(readFile(base / "home/.config/lumenfold/settings.ini"), kChangedFile);
    EXPECT_EQ(loadSettings(place), changedSettings());
    // With an installed place, base stands for the program's folder; an entry other than home
    // would mean that something was written next to the program.
    EXPECT_EQ(entryNames(base), std::vector<std::string>{"home"}) << "nothing beside the program";
}

// Defaults are written out and not left implicit. An empty dataDirectory is stored as an empty
// value, which a later load keeps empty instead of replacing it with the data folder under base.
TEST_F(SettingsTest, SaveOfDefaultsWritesUnchangedKeysToo) {
    std::string error;
    ASSERT_TRUE(saveSettings(AppSettings{}, error, base));
    EXPECT_EQ(readFile(file),
              "[application]\ndataDirectory=\npreferredCamera=\npreferredMode=\nbeepOnScan=1\n"
              "autoStartCamera=0\nhighQualityOutput=0\ndeleteOldWhenLowSpace=1\n"
              "zoomLabelOnScan=0\ncloseCameraWhenIdle=0\nidleCameraMinutes=0\nmirrorPreview=0\n"
              "flipVertical=0\nimproveScanAccuracy=0\ntrackingWatermark=1\n"
              "watermarkColor=white\nstopOnSpace=0\nrecordAudio=0\nscanMode=camera\n"
              "businessMode=recording\nvideoRetentionDays=30\nmaxRecordingSeconds=30\n"
              "duplicateScanSeconds=3\n");
}

TEST_F(SettingsTest, SaveReplacesKeysInPlaceAndKeepsEverythingElse) {
    // The sample sets traps for a careless rewrite: a key of the same name in another section,
    // blanks around an equals sign, a comment and an unknown key among the known ones, a blank
    // line before the next section, and CRLF line ends.
    writeFile(file,
              "; written by hand\r\n"
              "[window]\r\n"
              "scanMode=elsewhere\r\n"
              "\r\n"
              "[application]\r\n"
              "recordAudio = 0\r\n"
              "; a note between keys\r\n"
              "futureKey=kept\r\n"
              "dataDirectory=/old\r\n"
              "\r\n"
              "[later]\r\n"
              "x=1\r\n");
    std::string error;
    ASSERT_TRUE(saveSettings(changedSettings(), error, base));
    const std::string content = readFile(file);
    // Existing keys keep their place, so recordAudio stays ahead of dataDirectory, and its blanks
    // are dropped on rewriting. Missing keys follow the last entry of the section, starting with
    // preferredCamera, and take over the file's CRLF.
    const std::string expectedStart =
        "; written by hand\r\n"
        "[window]\r\n"
        "scanMode=elsewhere\r\n"
        "\r\n"
        "[application]\r\n"
        "recordAudio=1\r\n"
        "; a note between keys\r\n"
        "futureKey=kept\r\n"
        "dataDirectory=/srv/证据 数据\r\n"
        "preferredCamera=/dev/v4l/by-id/usb-cam-video-index0\r\n";
    EXPECT_EQ(content.substr(0, expectedStart.size()), expectedStart);
    // New keys go in before the blank line that separates the sections, not after it.
    const std::string expectedEnd = "duplicateScanSeconds=0\r\n\r\n[later]\r\nx=1\r\n";
    // Guards the subtraction below: with a shorter file it would wrap around and substr would
    // throw.
    ASSERT_GE(content.size(), expectedEnd.size());
    EXPECT_EQ(content.substr(content.size() - expectedEnd.size()), expectedEnd);
    EXPECT_EQ(loadSettings(base), changedSettings());
}

// Whatever a load gives can be saved again, and the save is what the next load sees.
TEST_F(SettingsTest, EveryLoadedRecordCanBeSaved) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string content;
        std::function<void(AppSettings&)> expect;  // applied to the loaded defaults
    };
    // These files hold bytes that could upset a rewrite. A lone CR ends a line, so beepOnScan=0
    // behind it is read as its own entry. A text value with a NUL falls back to its default, and
    // the overlong comment makes the loader ignore the recordAudio entry too.
    const Case cases[] = {
        {"lone CR ends a value",
         "[application]\r\ndataDirectory=/d\rbeepOnScan=0\r\nrecordAudio=1\r\n",
         [](AppSettings& s) {
             s.dataDirectory = "/d";
             s.beepOnScan = false;
             s.recordAudio = true;
         }},
        {"lone CR in the camera and mode",
         "[application]\npreferredCamera=/dev/video0\rpreferredMode=640x480@30.0 YUYV\r",
         [](AppSettings& s) {
             s.preferredCamera = "/dev/video0";
             s.preferredMode = "640x480@30.0 YUYV";
         }},
        {"NUL in text values reads as garbled",
         "[application]\ndataDirectory=/d\0x\npreferredCamera=cam\0\npreferredMode=\0\n"
         "recordAudio=1\n"s,
         [](AppSettings& s) { s.recordAudio = true; }},
        {"a long comment line makes the file too large to read",
         "[application]\nrecordAudio=1\n; " + std::string(kIniFileMaxBytes, 'x') + "\n",
         [](AppSettings&) {}},
    };
    for (const Case& c : cases) {
        writeFile(file, c.content);
        AppSettings expected = loadedDefaults();
        c.expect(expected);
        // Kept modifiable: the record that was loaded, not a fresh one, is what gets saved again.
        AppSettings loaded = loadSettings(base);
        EXPECT_EQ(loaded, expected) << c.name;

        // No row loads 45, so finding it afterwards proves that the second load reads the new save
        // and not the old content.
        loaded.videoRetentionDays = 45;
        std::string error = "stale";
        EXPECT_TRUE(saveSettings(loaded, error, base)) << c.name;
        EXPECT_EQ(error, "") << c.name;
        EXPECT_EQ(loadSettings(base), loaded) << c.name;
        EXPECT_EQ(entryNames(file.parent_path()), std::vector<std::string>{"settings.ini"})
            << c.name;
    }
}

#if !defined(_WIN32)  // FIFOs, permission bits and forked children (POSIX)
TEST_F(SettingsTest, OversizedFileIsReplacedWithTheRecord) {
    // The comment alone exceeds the limit, so none of the old content can be merged; the expected
    // result is the bare record without the comment.
    writeFile(file, "; " + std::string(kIniFileMaxBytes, 'x') + "\n[application]\nscanMode=x\n");
    // An unusual mode, so that the check below can tell kept permissions from freshly assigned
    // ones.
    std::filesystem::permissions(file, std::filesystem::perms(0640));
    std::string error;
    ASSERT_TRUE(saveSettings(changedSettings(), error, base));
    EXPECT_EQ(readFile(file), kChangedFile);
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(loadSettings(base), changedSettings());

    // Too large and read-only: still refused.
    std::filesystem::permissions(base, std::filesystem::perms(0755));
    std::filesystem::permissions(file.parent_path(), std::filesystem::perms(0755));
    writeFile(file, "; " + std::string(kIniFileMaxBytes, 'x') + "\n");
    // Replacing an oversized file must not be a way around its write protection.
    std::filesystem::permissions(file, std::filesystem::perms(0444));
    const std::optional<bool> refused = runInChild([&] {
        test::dropFilePrivilegesInChild();
        std::string childError;
        return !saveSettings(changedSettings(), childError, base) && childError == kWriteMessage;
    });
    EXPECT_EQ(refused, true);
    // The old content is still there: a refused save must not have shortened the file first.
    EXPECT_GT(std::filesystem::file_size(file), kIniFileMaxBytes);
}
#endif

// The settings file may be a link to a file kept elsewhere. Swapping in a new file under the same
// name would cut that link and leave the shared file stale, so the save has to reach the target.
TEST_F(SettingsTest, SaveWritesThroughLinks) {
    const std::filesystem::path shared = dir.makeDirectory("shared");
    // Creating a link does not create its parent folder.
    std::filesystem::create_directories(file.parent_path());
    struct Case {
        const char* name;
        std::function<void()> link;  // makes settings.ini a link to shared/settings.ini
    };
    // The symbolic link's relative target is resolved from the config folder that holds the link,
    // hence the leading "..".
    const Case cases[] = {
        {"symbolic link", [&] { std::filesystem::create_symlink("../shared/settings.ini", file); }},
        {"hard link", [&] { std::filesystem::create_hard_link(shared / "settings.ini", file); }},
    };
    for (const Case& c : cases) {
        // Takes away the link of the previous case and not its target; in the first round there is
        // nothing to remove, which is not an error.
        std::filesystem::remove(file);
        // Written before linking because a hard link needs an existing file; it also resets the
        // content saved by the previous case.
        writeFile(shared / "settings.ini", "[application]\n");
        c.link();
        std::string error;
        ASSERT_TRUE(saveSettings(changedSettings(), error, base)) << c.name;
        EXPECT_EQ(readFile(shared / "settings.ini"), kChangedFile) << c.name;
        EXPECT_EQ(loadSettings(base), changedSettings()) << c.name;
        EXPECT_EQ(entryNames(shared), std::vector<std::string>{"settings.ini"}) << c.name;
        EXPECT_EQ(entryNames(file.parent_path()), std::vector<std::string>{"settings.ini"})
            << c.name;
    }
    // The last case was the hard link: both names must still mean one file, which a replacement by
    // renaming would have split.
    EXPECT_TRUE(std::filesystem::equivalent(file, shared / "settings.ini"));
}

#if !defined(_WIN32)  // FIFOs, permission bits and forked children (POSIX)
TEST_F(SettingsTest, SaveIntoAReadOnlyConfigFolderRewritesTheFile) {
    writeFile(file, "; kept\n[application]\nrecordAudio=0\n");
    std::filesystem::permissions(base, std::filesystem::perms(0755));
    std::filesystem::permissions(file, std::filesystem::perms(0666));
    // The folder refuses new entries while the file itself stays writable, so a save that depends
    // on a temporary file beside it cannot work; the content has to be rewritten in place.
    std::filesystem::permissions(file.parent_path(), std::filesystem::perms(0555));
    // The outcome is returned as a bool because a failed expectation inside the child would not be
    // counted by the parent.
    const std::optional<bool> saved = runInChild([&] {
        test::dropFilePrivilegesInChild();
        std::string error;
        return saveSettings(changedSettings(), error, base) && error.empty();
    });
    EXPECT_EQ(saved, true);
    EXPECT_EQ(loadSettings(base), changedSettings());
    // The first seven bytes are the user's comment line: writing in place must still merge with
    // the old text.
    EXPECT_EQ(readFile(file).substr(0, 7), "; kept\n");
    EXPECT_EQ(entryNames(file.parent_path()), std::vector<std::string>{"settings.ini"});
}
#endif

// Unlike a load, a save corrects nothing: a value outside its range is refused, and the record is
// checked before the disk is touched.
TEST_F(SettingsTest, SaveRejectsOutOfRangeValuesBeforeWritingAnything) {
    struct Case {
        std::uint32_t maxSeconds;
        std::uint32_t duplicateSeconds;
        std::uint32_t retentionDays;
        std::string message;
    };
    // The order of checks is recording length, scan interval, retention; the last row has a bad
    // first and third value and must report the first.
    const Case cases[] = {
        {4, 3, 30, kMaxRecordingMessage},
        {86401, 3, 30, kMaxRecordingMessage},
        {30, 61, 30, kDuplicateScanMessage},
        {30, 3, 0, kRetentionMessage},
        {30, 3, 91, kRetentionMessage},
        {4, 3, 0, kMaxRecordingMessage},  // recording limits are checked first
    };
    for (const Case& c : cases) {
        AppSettings s;
        s.maxRecordingSeconds = c.maxSeconds;
        s.duplicateScanSeconds = c.duplicateSeconds;
        s.videoRetentionDays = c.retentionDays;
        std::string error;
        EXPECT_FALSE(saveSettings(s, error, base)) << c.message;
        EXPECT_EQ(error, c.message);
        // Not even the config folder may exist after a refusal.
        EXPECT_TRUE(entryNames(base).empty());
    }
}

TEST_F(SettingsTest, SaveReportsAConfigDirectoryThatCannotBeCreated) {
    // A regular file takes the folder's name, so the folder cannot be created and the message
    // differs from that of a failed write.
    writeFile(base / "config", "a file where the directory belongs");
    std::string error;
    EXPECT_FALSE(saveSettings(AppSettings{}, error, base));
    EXPECT_EQ(error, kConfigDirectoryMessage);
}

TEST_F(SettingsTest, SaveReportsAFileThatCannotBeWritten) {
    std::filesystem::create_directories(file);  // a directory where the file belongs
    std::string error;
    EXPECT_FALSE(saveSettings(AppSettings{}, error, base));
    EXPECT_EQ(error, kWriteMessage);
}

#if !defined(_WIN32)  // FIFOs, permission bits and forked children (POSIX)
TEST_F(SettingsTest, SaveIntoAReadOnlyDirectoryFails) {
    // The folder can be listed and entered but not written to, so the failure comes at creating
    // config.
    std::filesystem::permissions(
        base, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                  std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    const std::optional<bool> configMessage = runInChild([&] {
        test::dropFilePrivilegesInChild();
        std::string error;
        return !saveSettings(AppSettings{}, error, base) && error == kConfigDirectoryMessage;
    });
    EXPECT_EQ(configMessage, true);

    // Opens base again to create config, then closes config alone. The folder now exists and the
    // same save fails one step later, which must give the write message.
    std::filesystem::permissions(base, std::filesystem::perms::all);
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_exec |
                                                         std::filesystem::perms::others_read |
                                                         std::filesystem::perms::others_exec);
    const std::optional<bool> writeMessage = runInChild([&] {
        test::dropFilePrivilegesInChild();
        std::string error;
        return !saveSettings(AppSettings{}, error, base) && error == kWriteMessage;
    });
    EXPECT_EQ(writeMessage, true);
    // A failed save must not leave an empty or temporary file behind.
    EXPECT_TRUE(entryNames(file.parent_path()).empty());
}
#endif

#if !defined(_WIN32)  // FIFOs, permission bits and forked children (POSIX)
TEST_F(SettingsTest, SaveStopsAtTheFirstFailingKeyAndKeepsEarlierOnes) {
    // Holds the complete file as reference; the file is removed again so that the child starts
    // without one.
    std::string full;
    {
        std::string error;
        ASSERT_TRUE(saveSettings(changedSettings(), error, base));
        full = readFile(file);
        std::filesystem::remove(file);
    }
    // A file-size limit lets the first keys in and refuses the rest, as a filling disk would.
    const std::optional<bool> failedWithMessage = runInChild([&] {
        // Exceeding the size limit raises SIGXFSZ, which ends the process by default. Ignored, the
        // write fails with an error that saveSettings can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        // Reads the current limits first so that the hard limit stays as it is and just the soft
        // one is lowered.
        getrlimit(RLIMIT_FSIZE, &limit);
        // In kChangedFile the header and the first six keys end at byte 184, and
        // deleteOldWhenLowSpace would end at 208, so the limit falls inside a key.
        limit.rlim_cur = 200;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(2);
        }
        std::string error;
        return !saveSettings(changedSettings(), error, base) && error == kWriteMessage;
    });
    EXPECT_EQ(failedWithMessage, true);
    const std::string partial = readFile(file);
    // Without this lower bound, a file holding little more than the header would satisfy the
    // checks below.
    EXPECT_GT(partial.size(), std::string("[application]\ndataDirectory=").size());
    EXPECT_LE(partial.size(), 200u);
    EXPECT_EQ(partial, full.substr(0, partial.size()));  // whole keys, in write order
    // Together with the prefix check this rules out a key cut in half: the text ends on a line
    // boundary.
    EXPECT_EQ(partial.back(), '\n');
    EXPECT_EQ(entryNames(file.parent_path()), std::vector<std::string>{"settings.ini"});

    // The keys after the failure were never written: they load as their defaults.
    const AppSettings loaded = loadSettings(base);
    EXPECT_EQ(loaded.dataDirectory, changedSettings().dataDirectory);
    // The record to be saved had 0 here, so 3 can only come from the default.
    EXPECT_EQ(loaded.duplicateScanSeconds, 3u);
}
#endif

// Strict counterpart to LoadCorrections: the same texts that a load would repair or skip must be
// refused here, each with its own message.
TEST(ParseSettings, RefusesWhatItCannotTrustWithTheReason) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        std::string error;
    };
    // The rows go from the text as a whole to single values: encoding, presence of the section,
    // shape of a line, name of a key, then the value. NUL and escape characters count as not being
    // text. Malformed lines are refused in other sections too. With two bad limits, the message
    // names maxRecordingSeconds first.
    const Case cases[] = {
        {"\x89\x01\xff\xfe[app", "not UTF-8 text"},
        {"[application]\ndataDirectory=/srv/\xC0\xAF\n", "not UTF-8 text"},   // overlong
        {"[application]\npreferredCamera=\xED\xA0\x80\n", "not UTF-8 text"},  // surrogate
        {"[application]\nscanMode=camera\0\n"s, "not UTF-8 text"},
        {"[application]\npreferredMode=\x1B[0m\n", "not UTF-8 text"},
        {"", "no [application] section"},
        {"; notes\nscanMode=scanner\n", "no [application] section"},
        {"[Application]\nscanMode=scanner\n", "no [application] section"},
        {"[application]\n[video\n", "line 2 is not a section header"},
        {"[other]\nnotes\n[application]\n", "line 2 is not key=value"},
        {"[application]\r\n\r\nbeepOnScan\r\n", "line 3 is not key=value"},
        {"[application]\nmaxRecordingSecnds=10\n", "unknown key \"maxRecordingSecnds\" on line 2"},
        {"[application]\nScanMode=scanner\n", "unknown key \"ScanMode\" on line 2"},
        {"[application]\n\nidleCameraMinutes=ten\n",
         "\"idleCameraMinutes\" is not a whole number on line 3"},
        {"[application]\nscanMode=Scanner\n", "\"scanMode\" has an unusable value \"Scanner\""},
        {"[application]\nbusinessMode=shipping\n",
         "\"businessMode\" has an unusable value \"shipping\""},
        {"[application]\nwatermarkColor=blue\n",
         "\"watermarkColor\" has an unusable value \"blue\""},
        {"[application]\nvideoRetentionDays=0\n",
         "\"videoRetentionDays\" has an unusable value \"0\""},
        {"[application]\nvideoRetentionDays=91\n",
         "\"videoRetentionDays\" has an unusable value \"91\""},
        {"[application]\nmaxRecordingSeconds=4\n",
         "\"maxRecordingSeconds\" has an unusable value \"4\""},
        {"[application]\nmaxRecordingSeconds=+30\n",
         "\"maxRecordingSeconds\" has an unusable value \"+30\""},
        {"[application]\nmaxRecordingSeconds=4\nduplicateScanSeconds=10\n",
         "\"maxRecordingSeconds\" has an unusable value \"4\""},
        {"[application]\nmaxRecordingSeconds=600\nduplicateScanSeconds=61\n",
         "\"duplicateScanSeconds\" has an unusable value \"61\""},
    };
    for (const Case& c : cases) {
        std::string error;
        // PrintToString escapes unprintable bytes, which keeps a failure message readable for the
        // binary rows.
        EXPECT_FALSE(parseSettings(c.text, error).has_value()) << testing::PrintToString(c.text);
        EXPECT_EQ(error, c.error) << testing::PrintToString(c.text);
    }
}

TEST_F(SettingsTest, ParsedSettingsAreWhatTheApplicationLoads) {
    // Strict does not mean that nothing is adjusted: idle minutes of 15, flags such as yes and
    // empty values pass, and must then end up exactly as a load would have them.
    const std::string cases[] = {
        "[application]\n",
        kChangedFile,
        // Comments, other sections, CRLF, blanks around names and values.
        "; notes\r\n[video]\r\nanything=goes\r\n[application]\r\n  scanMode = scanner \r\n"
        "# more\r\nvideoRetentionDays=\xE3\x80\x80 45\t\r\n",
        // Flags read by the rule of their default, idle minutes outside 10/30/60, empty values.
        "[application]\nrecordAudio=yes\nbeepOnScan=no\nidleCameraMinutes=15\n"
        "closeCameraWhenIdle=1\nscanMode=\ndataDirectory=\n",
        // The first of two entries counts, as in the application.
        "[application]\nduplicateScanSeconds=7\nduplicateScanSeconds=9\n",
    };
    for (const std::string& text : cases) {
        // An accepted text has to clear the old message.
        std::string error = "stale";
        const std::optional<AppSettings> parsed = parseSettings(text, error);
        ASSERT_TRUE(parsed.has_value()) << error << " in " << testing::PrintToString(text);
        EXPECT_EQ(error, "");
        writeFile(file, text);
        AppSettings loaded = loadSettings(base);
        // A text without a dataDirectory entry makes the loader fill in the data folder under
        // base, while the parser leaves the field empty. Clearing it makes the two records
        // comparable; a value set in the text is left for comparison.
        if (loaded.dataDirectory == (base / "data").string()) {
            loaded.dataDirectory.clear();  // the parser has no base folder
        }
        EXPECT_EQ(*parsed, loaded) << testing::PrintToString(text);
    }
    std::string error;
    // Compared with fixed values as well, because the loop shows just that both readers agree, not
    // that they are right.
    EXPECT_EQ(parseSettings(kChangedFile, error), changedSettings());
}

TEST_F(SettingsTest, ParseSettingsFileNamesTheFile) {
    const std::filesystem::path replay = base / "replay.ini";
    std::string error;
    EXPECT_FALSE(parseSettingsFile(replay, error).has_value());
    EXPECT_EQ(error, "settings file not found: " + replay.string());

    // A directory of that name is reported like a missing file.
    std::filesystem::create_directory(replay);
    EXPECT_FALSE(parseSettingsFile(replay, error).has_value());
    EXPECT_EQ(error, "settings file not found: " + replay.string());
    std::filesystem::remove(replay);

    writeFile(replay, "[application]\nbusinessMode=photo\n");
    // The entries are valid and stay at the start, so the size, one byte over the limit, is the
    // sole reason for refusal.
    std::filesystem::resize_file(replay, kIniFileMaxBytes + 1);
    EXPECT_FALSE(parseSettingsFile(replay, error).has_value());
    EXPECT_EQ(error, "settings file is unreadable or too large: " + replay.string());

    // The misspelt key shows how a parser message is passed on: the file's path goes in front and
    // the line number stays.
    writeFile(replay, "[application]\nbusinessMode=photo\nstopOnSpce=1\n");
    EXPECT_FALSE(parseSettingsFile(replay, error).has_value());
    EXPECT_EQ(error,
              "bad settings file " + replay.string() + ": unknown key \"stopOnSpce\" on line 3");

    writeFile(replay, "[application]\nbusinessMode=photo\n");
    const std::optional<AppSettings> parsed = parseSettingsFile(replay, error);
    ASSERT_TRUE(parsed.has_value()) << error;
    EXPECT_EQ(parsed->businessMode, "photo");

    std::filesystem::permissions(base, std::filesystem::perms(0755));
    // The file is small and valid, so the missing read permission alone must produce the message,
    // which differs from the one for an oversized file.
    std::filesystem::permissions(replay, std::filesystem::perms::none);
    const std::optional<bool> refused = runInChild([&] {
        test::dropFilePrivilegesInChild();
        std::string childError;
        return !parseSettingsFile(replay, childError) &&
               childError == "settings file cannot be read: " + replay.string();
    });
    EXPECT_EQ(refused, true);
}

}  // namespace
}  // namespace lumenfold
