#include "app/CommandLine.h"

#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/QtPrinters.h"

namespace lumenfold::app {
namespace {

TEST(CommandLineTest, Options) {
    struct Case {
        const char* name;
        QStringList arguments;
        QString cameraFile;
        QString screenshotFile;
        int screenshotDelayMs;
        bool help;
    };
    const std::vector<Case> cases = {
        {"nothing", {"lumenfold"}, {}, {}, 1500, false},
        {"camera file",
         {"lumenfold", "--camera-file", "/srv/bench.mp4"},
         "/srv/bench.mp4",
         {},
         1500,
         false},
        {"camera file with =", {"lumenfold", "--camera-file=frames"}, "frames", {}, 1500, false},
        {"screenshot",
         {"lumenfold", "--screenshot", "a.png", "--screenshot-delay", "250"},
         {},
         "a.png",
         250,
         false},
        {"help", {"lumenfold", "--help"}, {}, {}, 1500, true},
        {"short help", {"lumenfold", "-h"}, {}, {}, 1500, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine line = parseCommandLine(c.arguments);
        EXPECT_EQ(line.error, QString());
        EXPECT_EQ(line.options.cameraFile, c.cameraFile);
        EXPECT_EQ(line.options.screenshotFile, c.screenshotFile);
        EXPECT_EQ(line.options.screenshotDelayMs, c.screenshotDelayMs);
        EXPECT_EQ(line.helpRequested, c.help);
    }
}

TEST(CommandLineTest, ScreenshotWindow) {
    for (const char* name : {"settings", "scan-gun-test", "query"}) {
        const CommandLine line =
            parseCommandLine({"lumenfold", "--screenshot", "a.png", "--screenshot-window", name});
        EXPECT_EQ(line.error, QString());
        EXPECT_EQ(line.options.screenshotWindow, QString::fromLatin1(name));
    }
    EXPECT_EQ(parseCommandLine({"lumenfold"}).options.screenshotWindow, QString());
}

TEST(CommandLineTest, Errors) {
    const std::vector<QStringList> cases = {
        {"lumenfold", "--camera-file"},
        {"lumenfold", "--camera-file="},
        {"lumenfold", "--camera"},
        {"lumenfold", "bench.mp4"},
        {"lumenfold", "--screenshot-delay", "soon"},
        {"lumenfold", "--screenshot-delay", "-1"},
        {"lumenfold", "--screenshot-delay", "600001"},
        {"lumenfold", "--screenshot="},
        {"lumenfold", "--screenshot-window", "main"},
        {"lumenfold", "--screenshot-window="},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        EXPECT_NE(parseCommandLine(arguments).error, QString());
    }
}

TEST(CommandLineTest, HelpNamesTheCameraFileButNotTheScreenshotSwitches) {
    const QString help = parseCommandLine({"lumenfold"}).helpText;
    EXPECT_TRUE(help.contains(QStringLiteral("--camera-file")));
    EXPECT_FALSE(help.contains(QStringLiteral("--screenshot")));
}

}  // namespace
}  // namespace lumenfold::app
