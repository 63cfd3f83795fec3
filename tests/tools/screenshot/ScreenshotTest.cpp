/*
 * Tests the screenshot tool in two halves: parsing its command line, then running the application
 * and saving a picture of one of its windows. The fixture supplies a startup environment with rig
 * services and temporary settings, and runAndPhotograph takes it together with the process-wide
 * application. The tests judge the exit code and the image read back from disk. That one
 * application serves several runs in a row.
 */
#include "tools/screenshot/Screenshot.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QWidget>

#include "app/ExitCodes.h"
#include "app/GuardedApplication.h"
#include "settings/SettingsFile.h"
#include "tests/app/StationRig.h"
#include "tests/support/TempDirectory.h"
#include "tests/ui/QtPrinters.h"
#include "ui/main/MainWindowView.h"

namespace lumenfold::screenshot {
namespace {

namespace rig = app::rig;

// Searches the top-level widgets, hidden ones included, so nullptr means that the main window no
// longer exists, not merely that it is hidden.
QWidget* mainWindowWidget() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1StringView(ui::kMainWindowObjectName)) {
            return widget;
        }
    }
    return nullptr;
}

TEST(ScreenshotCommandLine, Options) {
    struct Case {
        const char* name;
        QStringList arguments;
        QString cameraFile;
        QString file;
        int delayMs;
        QString window;
    };
    // A value may follow its switch as the next argument or after an equals sign. Without
    // --screenshot-delay the delay is 1500 ms, and 0 is a valid delay. A {} stands for an empty
    // string.
    const std::vector<Case> cases = {
        {"nothing", {"lumenfold-screenshot"}, {}, {}, 1500, {}},
        {"screenshot",
         {"lumenfold-screenshot", "--screenshot", "a.png", "--screenshot-delay", "250"},
         {},
         "a.png",
         250,
         {}},
        {"with =",
         {"lumenfold-screenshot", "--screenshot=a.png", "--screenshot-delay=0"},
         {},
         "a.png",
         0,
         {}},
        {"the application's own switch",
         {"lumenfold-screenshot", "--camera-file", "frames", "--screenshot", "a.png"},
         "frames",
         "a.png",
         1500,
         {}},
        {"settings",
         {"lumenfold-screenshot", "--screenshot", "a.png", "--screenshot-window", "settings"},
         {},
         "a.png",
         1500,
         "settings"},
        {"scan-gun-test",
         {"lumenfold-screenshot", "--screenshot", "a.png", "--screenshot-window=scan-gun-test"},
         {},
         "a.png",
         1500,
         "scan-gun-test"},
        {"query",
         {"lumenfold-screenshot", "--screenshot", "a.png", "--screenshot-window", "query"},
         {},
         "a.png",
         1500,
         "query"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScreenshotCommandLine line = parseScreenshotCommandLine(c.arguments);
        // A null QString compares equal to an empty one, so this means no error text.
        EXPECT_EQ(line.error, QString());
        EXPECT_EQ(line.application.options.cameraFile, c.cameraFile);
        EXPECT_EQ(line.screenshot.file, c.file);
        EXPECT_EQ(line.screenshot.delayMs, c.delayMs);
        EXPECT_EQ(line.screenshot.window, c.window);
    }
}

TEST(ScreenshotCommandLine, Errors) {
    // Delays are refused when they are not a number, are negative or reach 600001 ms. An empty
    // value is refused for both the file and the window, and main is not an accepted window name.
    const std::vector<QStringList> cases = {
        {"lumenfold-screenshot", "--screenshot-delay", "soon"},
        {"lumenfold-screenshot", "--screenshot-delay", "-1"},
        {"lumenfold-screenshot", "--screenshot-delay", "600001"},
        {"lumenfold-screenshot", "--screenshot="},
        {"lumenfold-screenshot", "--screenshot"},
        {"lumenfold-screenshot", "--screenshot-window", "main"},
        {"lumenfold-screenshot", "--screenshot-window="},
        // The application's errors stay errors.
        {"lumenfold-screenshot", "--camera-file"},
        {"lumenfold-screenshot", "bench.mp4"},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        EXPECT_NE(parseScreenshotCommandLine(arguments).error, QString());
    }
}

class ScreenshotTest : public ::testing::Test {
  protected:
    // The cast is unchecked: the test program must have created a GuardedApplication as qApp, not
    // a plain QApplication.
    app::GuardedApplication& application() { return *static_cast<app::GuardedApplication*>(qApp); }

    app::StartupEnvironment environment() {
        // The services factory ignores the camera path and captures this, so the environment must
        // not be used after the fixture is gone.
        return {portableSettingsPlace(directory.path()),
                [](const QString& /*text*/) {},
                [this](const std::filesystem::path& /*cameraFile*/) {
                    return rig::rigServices(camera, writes, clock);
                },
                {},
                {}};
    }

    rig::BenchCamera camera;
    std::shared_ptr<rig::WriterLog> writes = std::make_shared<rig::WriterLog>();
    rig::ShiftedClock clock;
    test::TempDirectory directory;
};

TEST_F(ScreenshotTest, ScreenshotOfTheWindow) {
    ScreenshotOptions options;
    options.file = QString::fromStdString((directory / "window.png").string());
    options.delayMs = 50;
    EXPECT_EQ(runAndPhotograph(application(), {}, options, environment()), app::kExitNormal);
    const QImage shot(options.file);
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(1450, 880));
    // The dark preview panel is in the picture.
    EXPECT_EQ(shot.pixelColor(20, 100), QColor(14, 22, 31));

    // Saving into a folder that does not exist fails, and the run must report that through its
    // exit code.
    options.file = QString::fromStdString((directory / "missing/window.png").string());
    EXPECT_EQ(runAndPhotograph(application(), {}, options, environment()), kExitScreenshotFailed);
}

TEST_F(ScreenshotTest, ScreenshotOfASecondaryWindow) {
    struct Case {
        const char* window;
        QSize size;
    };
    for (const Case& c : {Case{"settings", {870, 590}}, Case{"scan-gun-test", {520, 240}},
                          Case{"query", {980, 640}}}) {
        ScreenshotOptions options;
        options.file =
            QString::fromStdString((directory / (std::string(c.window) + ".png")).string());
        options.delayMs = 50;
        options.window = QString::fromLatin1(c.window);
        EXPECT_EQ(runAndPhotograph(application(), {}, options, environment()), app::kExitNormal)
            << c.window;
        const QImage shot(options.file);
        ASSERT_FALSE(shot.isNull()) << c.window;
        EXPECT_EQ(shot.size(), c.size) << c.window;
        // The cases share one application, so a window left over here would still be there in the
        // next run.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "every window closed";
        EXPECT_EQ(mainWindowWidget(), nullptr);
    }
}

}  // namespace
}  // namespace lumenfold::screenshot
