/*
 * Feeds argument lists to parseCommandLine and checks the three things it hands back: the options,
 * the error text and the help text. Accepted and refused lists are kept in separate tables, and a
 * refused one is recognised by an error text that is not empty.
 */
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
        bool help;
    };
    const std::vector<Case> cases = {
        {"nothing", {"lumenfold"}, {}, false},
        {"camera file", {"lumenfold", "--camera-file", "/srv/bench.mp4"}, "/srv/bench.mp4", false},
        {"camera file with =", {"lumenfold", "--camera-file=frames"}, "frames", false},
        {"help", {"lumenfold", "--help"}, {}, true},
        {"short help", {"lumenfold", "-h"}, {}, true},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since the checks below are the same lines for all
        // rows.
        SCOPED_TRACE(c.name);
        const CommandLine line = parseCommandLine(c.arguments);
        // Qt treats a null and an empty QString as equal here, so either counts as no error.
        EXPECT_EQ(line.error, QString());
        EXPECT_EQ(line.options.cameraFile, c.cameraFile);
        EXPECT_EQ(line.helpRequested, c.help);
    }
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
        // The screenshot switches are the screenshot tool's, not the product's.
        {"lumenfold", "--screenshot", "a.png"},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        // Only the presence of an error is checked, not its wording, so a row passes whatever the
        // reason for the refusal.
        EXPECT_NE(parseCommandLine(arguments).error, QString());
    }
}

TEST(CommandLineTest, HelpNamesTheCameraFileButNotTheScreenshotSwitches) {
    // No --help is given here, so the parser has to fill in the help text even when nobody asked
    // for it.
    const QString help = parseCommandLine({"lumenfold"}).helpText;
    EXPECT_TRUE(help.contains(QStringLiteral("--camera-file")));
    EXPECT_FALSE(help.contains(QStringLiteral("--screenshot")));
}

}  // namespace
}  // namespace lumenfold::app
