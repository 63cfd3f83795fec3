/*
 * Runs the whole application inside the test process, again and again on one application object,
 * and checks the exit code, the fatal message and what was already gone when that message came.
 * The fixture's environment() supplies callbacks that note what they see in fixture members, while
 * a bench camera and a file-writing fake replace the camera and the encoder. runLumenfold blocks
 * until its event loop ends, so whatever closes the window or throws has to be queued beforehand
 * as a timer or a posted event. The last test skips the application and drives the real error box.
 */
#include "app/Startup.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <format>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include "app/ExitCodes.h"
#include "app/GuardedApplication.h"
#include "settings/AppSettings.h"
#include "shell/DesktopShortcut.h"
#include "tests/app/StationRig.h"
#include "tests/support/TempDirectory.h"
#include "tests/ui/QtPrinters.h"
#include "ui/main/MainWindowView.h"

namespace lumenfold::app {
namespace {

// Searches the live top-level widgets by object name, so the result is null before the window is
// built and again after it is destroyed. The tests rely on both.
QWidget* mainWindowWidget() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1StringView(ui::kMainWindowObjectName)) {
            return widget;
        }
    }
    return nullptr;
}

// HOME (and no XDG_CONFIG_HOME) for the life of the object.
class ScopedHome {
  public:
    // Both old values are saved before either variable changes; saved later, the destructor would
    // put the test's own values back.
    explicit ScopedHome(const std::string& home) {
        save("HOME", home_);
        save("XDG_CONFIG_HOME", config_);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    ~ScopedHome() {
        restore("HOME", home_);
        restore("XDG_CONFIG_HOME", config_);
    }
    // A copy would restore the variables a second time, perhaps over a newer value.
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

  private:
    static void save(const char* name, std::optional<std::string>& slot) {
        // An unset variable leaves the slot empty, while one set to an empty string is stored as
        // such, so restore can tell the two apart. The text is copied because a later setenv may
        // invalidate the pointer.
        if (const char* value = std::getenv(name)) {
            slot = value;
        }
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        if (slot) {
            ::setenv(name, slot->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::optional<std::string> home_;
    std::optional<std::string> config_;
};

// Throws from its own event handler, as a failing paint or poll would.
class Thrower : public QObject {
  public:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) {
            throw std::runtime_error("后备缓冲创建失败");
        }
        return QObject::event(event);
    }
};

class StartupTest : public ::testing::Test {
  protected:
    // The cast is unchecked: the test program must have created its application object as a
    // GuardedApplication before any of these tests runs.
    GuardedApplication& application() { return *static_cast<GuardedApplication*>(qApp); }

    // The callbacks capture the fixture, so the result must not outlive it. Repeated calls share
    // the same directory, camera and writer log, which lets a test save settings first and count
    // recordings over several runs.
    StartupEnvironment environment() {
        return {portableSettingsPlace(directory.path()),
                [this](const QString& text) {
                    fatalText = text;
                    // Window and videos are looked at here, during the callback, because after
                    // runLumenfold returns nobody could tell whether teardown came before or after
                    // the message.
                    windowAliveAtFatal = mainWindowWidget() != nullptr;
                    videosAtFatal = rig::filesBelow(directory / "data" / "videos").size();
                },
                [this](const std::filesystem::path& /*cameraFile*/) {
                    return rig::rigServices(camera, writes, clock);
                },
                // Tests make no launcher on the machine's desktop.
                {},
                {}};
    }

    rig::BenchCamera camera;
    std::shared_ptr<rig::WriterLog> writes = std::make_shared<rig::WriterLog>();
    rig::ShiftedClock clock;
    std::size_t videosAtFatal = 0;
    test::TempDirectory directory;
    // Empty means that the callback was never called, which differs from a call with an empty
    // text.
    std::optional<QString> fatalText;
    bool windowAliveAtFatal = false;
};

TEST_F(StartupTest, ClosingTheWindowEndsWithZero) {
    // The timer can fire only once an event loop is running, so the close comes from inside
    // runLumenfold.
    QTimer::singleShot(50, [] {
        ASSERT_NE(mainWindowWidget(), nullptr);
        mainWindowWidget()->close();
    });
    EXPECT_EQ(runLumenfold(application(), {}, environment()), kExitNormal);
    EXPECT_FALSE(fatalText);
    EXPECT_EQ(mainWindowWidget(), nullptr) << "the window is torn down";
}

TEST_F(StartupTest, DesktopShortcutStepRunsBeforeTheWindowAndAFailureDoesNotStopTheStart) {
    StartupEnvironment env = environment();
    bool ran = false;
    // Starts as true so that a step that never ran cannot pass for one that ran before the window.
    bool windowExisted = true;
    env.ensureDesktopShortcut = [&] {
        ran = true;
        windowExisted = mainWindowWidget() != nullptr;
    };
    QTimer::singleShot(50, [] { mainWindowWidget()->close(); });
    EXPECT_EQ(runLumenfold(application(), {}, env), kExitNormal);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(windowExisted);

    // A failing product step (no desktop folder anywhere) leaves a normal start.
    const ScopedHome home((directory / "nohome").string());
    // Only this step is replaced; the rest of the environment is reused. HOME now names a folder
    // that was never created.
    env.ensureDesktopShortcut = [this] {
        ensureDesktopShortcutAtStart(directory / "app", directory / "app/lumenfold");
    };
    QTimer::singleShot(50, [] { mainWindowWidget()->close(); });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(runLumenfold(application(), {}, env), kExitNormal);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "desktop_shortcut: creation failed; startup continues\n"),
              std::string::npos);
}

TEST_F(StartupTest, ClosingAnotherWindowKeepsRunning) {
    QWidget other;
    other.show();
    QTimer::singleShot(20, [&other] { other.close(); });
    // The other window goes at 20 ms and this one at 100 ms. The lambda uses the main window
    // without a null check, so the run must still be going by then.
    QTimer::singleShot(100, [] { mainWindowWidget()->close(); });
    EXPECT_EQ(runLumenfold(application(), {}, environment()), kExitNormal);
}

TEST_F(StartupTest, ExceptionInTheLoopTearsDownThenReportsAndExitsWithFour) {
    Thrower thrower;
    // The event stays queued until the application's loop delivers it, and the exception then
    // starts there. Qt takes ownership of a posted event, hence the plain new.
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    EXPECT_EQ(runLumenfold(application(), {}, environment()), kExitException);
    ASSERT_TRUE(fatalText);
    EXPECT_EQ(*fatalText, QStringLiteral("后备缓冲创建失败"));
    // The flag is false by default, so it says something only after the check above has shown that
    // the callback ran.
    EXPECT_FALSE(windowAliveAtFatal) << "teardown runs before the message";

    // The next run starts clean.
    fatalText.reset();
    QTimer::singleShot(50, [] { mainWindowWidget()->close(); });
    EXPECT_EQ(runLumenfold(application(), {}, environment()), kExitNormal);
    EXPECT_FALSE(fatalText);
}

// An exception out of the event loop still finishes the recording in progress before the
// message and exit code 4.
TEST_F(StartupTest, ExceptionInTheLoopStillSavesTheRecording) {
    AppSettings settings;
    settings.autoStartCamera = true;
    settings.dataDirectory = (directory / "data").string();
    std::string error;
    // Saved under the folder that environment() passes to portableSettingsPlace, so that the run
    // finds these settings and starts the camera without a click.
    ASSERT_TRUE(saveSettings(settings, error, directory.path())) << error;
    camera.show("SF1234567890");
    Thrower thrower;
    QTimer watch;
    // Polls every 10 ms, since the recording state is reached at no fixed time. The window may not
    // exist yet on early ticks, hence the null checks.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* window = mainWindowWidget();
        auto* status = window ? window->findChild<QLabel*>(QStringLiteral("statusLine")) : nullptr;
        // Recording, not still starting: a request withdrawn before the file opens saves nothing.
        if (status &&
            status->text() == QStringLiteral("录制单号：SF1234567890　|　录像：正在录像")) {
            // Stopped first, so that a further tick cannot post a second throwing event.
            watch.stop();
            QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        }
    });
    watch.start(10);
    EXPECT_EQ(runLumenfold(application(), {}, environment()), kExitException);
    ASSERT_TRUE(fatalText);
    EXPECT_EQ(*fatalText, QStringLiteral("后备缓冲创建失败"));
    EXPECT_FALSE(windowAliveAtFatal);
    EXPECT_EQ(videosAtFatal, 1u) << "the recording was finished before the message";
    // The log is shared with the fake writer, which takes the same mutex for each entry.
    std::lock_guard lock(writes->mutex);
    ASSERT_EQ(writes->saved.size(), 1u);
    EXPECT_EQ(writes->saved[0].parent_path().filename(), "SF1234567890");
}

// Notes the close events a widget receives.
class CloseWatcher : public QObject {
  public:
    // Returns the base result, which is false, so the event is counted but still reaches the
    // window and closes it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            ++closes;
        }
        return QObject::eventFilter(watched, event);
    }
    int closes = 0;
};

// Lives at namespace scope because a signal handler has to be a lambda without captures, and is
// atomic because the handler changes it.
std::atomic<int> handledAfterwards{0};

// SIGTERM (shutdown, kill), SIGINT (Ctrl-C) and SIGHUP (logout, closed terminal) close the
// window the way its close box does: the window gets its close event, the recording in
// progress is saved, and the exit code is that of a normal close.
TEST_F(StartupTest, TerminatingSignalsCloseTheWindowAndSaveTheRecording) {
    AppSettings settings;
    settings.autoStartCamera = true;
    settings.dataDirectory = (directory / "data").string();
    std::string error;
    ASSERT_TRUE(saveSettings(settings, error, directory.path())) << error;
    camera.show("SF1234567890");
    // The writer log lasts through all three runs, so its expected size grows with them: 1 after
    // SIGTERM, 2 after SIGINT, 3 after SIGHUP.
    std::size_t runs = 0;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        CloseWatcher watcher;
        // Should the signal go unheard, the window is closed after a while all the same, so
        // that the test fails on what it checks instead of hanging.
        QTimer fallback;
        fallback.setSingleShot(true);
        QObject::connect(&fallback, &QTimer::timeout, [] {
            if (QWidget* window = mainWindowWidget()) {
                window->close();
            }
        });
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QWidget* window = mainWindowWidget();
            auto* status =
                window ? window->findChild<QLabel*>(QStringLiteral("statusLine")) : nullptr;
            if (status &&
                status->text() == QStringLiteral("录制单号：SF1234567890　|　录像：正在录像")) {
                watch.stop();
                // Installed just before the signal, so that only closes from then on are counted.
                // The watcher is declared outside the run and outlives the window.
                window->installEventFilter(&watcher);
                fallback.start(30'000);
                ::kill(::getpid(), signal);
            }
        });
        watch.start(10);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(runLumenfold(application(), {}, environment()), kExitNormal);
        const std::string diagnostics = ::testing::internal::GetCapturedStderr();
        ++runs;
        EXPECT_FALSE(fatalText);
        EXPECT_EQ(mainWindowWidget(), nullptr);
        EXPECT_EQ(watcher.closes, 1) << "closed as by its close box";
        // The fallback's close would also give one close event and a normal exit code; this line
        // on stderr shows that the signal itself was heard.
        EXPECT_NE(diagnostics.find(std::format("lumenfold: signal {}: closing the window", signal)),
                  std::string::npos)
            << diagnostics;
        std::lock_guard lock(writes->mutex);
        EXPECT_EQ(writes->saved.size(), runs) << "the recording was saved on the way out";
    }

    // Outside the application the process's own handling is back.
    struct sigaction counting{};
    // A handler of the test's own is in place before the run, so the check is that runLumenfold
    // puts back what it found, not merely the default. With the default action the SIGHUP raised
    // below would end the test process.
    counting.sa_handler = [](int) { ++handledAfterwards; };
    struct sigaction previous{};
    ASSERT_EQ(::sigaction(SIGHUP, &counting, &previous), 0);
    QTimer::singleShot(20, [] { mainWindowWidget()->close(); });
    EXPECT_EQ(runLumenfold(application(), {}, environment()), kExitNormal);
    ::raise(SIGHUP);
    // raise returns only after the handler has run, so the count can be read at once. It is 1 when
    // the run left the test's handler in place.
    EXPECT_EQ(handledAfterwards.load(), 1);
    ::sigaction(SIGHUP, &previous, nullptr);
}

TEST(ProductEnvironmentTest, FatalErrorIsAnErrorBoxTitledProgramException) {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer timer;
    // showFatalError blocks in the box's own event loop, where this timer still fires. It reads
    // the box before closing it, and the close lets the call return.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            box->close();
        }
    });
    timer.start(10);
    productEnvironment().showFatalError(QStringLiteral("坏了"));
    EXPECT_EQ(title, QStringLiteral("程序异常"));
    EXPECT_EQ(text, QStringLiteral("坏了"));
    EXPECT_EQ(icon, QMessageBox::Critical);
}

}  // namespace
}  // namespace lumenfold::app
