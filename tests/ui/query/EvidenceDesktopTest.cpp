/*
 * Checks how a file's folder is shown without a D-Bus connection, and how the data directory is
 * checked, created and opened. FakeDesktop takes the place of the real desktop, so each test reads
 * back which paths were opened and which messages were shown. Temporary directories supply the
 * real file system states: missing, present, and blocked by a file.
 */
#include "ui/query/EvidenceDesktop.h"

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QFile>

#include "tests/support/TempDirectory.h"
#include "tests/ui/QtPrinters.h"
#include "tests/ui/query/FakeDesktop.h"

namespace lumenfold::ui {
namespace {

namespace fs = std::filesystem;

// Decodes the path bytes as Qt does for file names, so the result can be compared with the strings
// the code hands to the desktop.
QString qPath(const fs::path& path) {
    return QFile::decodeName(path.c_str());
}

TEST(ShowInFileManager, WithoutABusOpensTheFolder) {
    // A connection by a name nobody opened is not connected: no file manager to ask.
    const QDBusConnection bus(QStringLiteral("lumenfold-no-such-connection"));
    ASSERT_FALSE(bus.isConnected());
    // Both answers are tried because the result must be the opener's own, not a fixed success.
    for (const bool folderOpens : {true, false}) {
        std::vector<QString> folders;
        const bool shown = showInFileManager(
            bus, QStringLiteral("/data/videos/2024-06-01/SF1/a.mp4"), [&](const QString& folder) {
                folders.push_back(folder);
                return folderOpens;
            });
        EXPECT_EQ(shown, folderOpens);
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_EQ(folders[0], QStringLiteral("/data/videos/2024-06-01/SF1"));
    }
}

TEST(OpenDataDirectory, RelativeOrEmptyDirectoryIsRefused) {
    for (const char* directory : {"data/Lumenfold", "", "./Lumenfold"}) {
        FakeDesktop desktop;
        openDataDirectory(nullptr, directory, desktop.operations());
        EXPECT_TRUE(desktop.opened.empty()) << directory;
        ASSERT_EQ(desktop.messages.size(), 1u) << directory;
        EXPECT_EQ(desktop.messages[0].icon, QMessageBox::Warning);
        EXPECT_EQ(desktop.messages[0].title, QStringLiteral("保存目录不可用"));
        EXPECT_EQ(desktop.messages[0].text,
                  QStringLiteral("请选择完整的保存目录，例如 /home/用户名/Lumenfold。"));
    }
    // A relative path would be resolved against the working directory, so this makes sure that the
    // refusal came before any folder was made.
    EXPECT_FALSE(fs::exists("data/Lumenfold"));
}

TEST(OpenDataDirectory, MissingDirectoryIsCreatedAndOpened) {
    test::TempDirectory temp;
    const fs::path directory = temp / "new/deeper/Lumenfold";
    FakeDesktop desktop;
    // The path is tidied before anything is created: "new/x/../deeper" becomes "new/deeper" and
    // the last slash goes. Creating it piece by piece as written would leave the folder x behind.
    openDataDirectory(nullptr, (temp.path().string() + "/new/x/../deeper/Lumenfold/"),
                      desktop.operations());
    EXPECT_TRUE(fs::is_directory(directory));
    EXPECT_FALSE(fs::exists(temp / "new/x"));
    EXPECT_TRUE(desktop.messages.empty());
    ASSERT_EQ(desktop.opened.size(), 1u);
    EXPECT_EQ(desktop.opened[0], qPath(directory));
}

TEST(OpenDataDirectory, FailuresAreShown) {
    test::TempDirectory temp;
    // A plain file holds the name, so no directory can be created there, and the opener must not
    // be asked at all.
    const fs::path file = temp.write("taken", "a file, not a folder");
    {
        FakeDesktop desktop;
        openDataDirectory(nullptr, file.string(), desktop.operations());
        EXPECT_TRUE(desktop.opened.empty());
        ASSERT_EQ(desktop.messages.size(), 1u);
        EXPECT_EQ(desktop.messages[0].title, QStringLiteral("保存目录不可用"));
        EXPECT_EQ(
            desktop.messages[0].text,
            QStringLiteral("无法创建或访问保存目录，请检查磁盘连接和写入权限。\n\n") + qPath(file));
    }
    {
        FakeDesktop desktop;
        desktop.openSucceeds = false;
        // The directory exists, so this gets as far as opening, whose failure has a message of its
        // own. The path is still in opened, because the fake records the request before it
        // answers.
        openDataDirectory(nullptr, temp.path().string(), desktop.operations());
        ASSERT_EQ(desktop.opened.size(), 1u);
        ASSERT_EQ(desktop.messages.size(), 1u);
        EXPECT_EQ(desktop.messages[0].icon, QMessageBox::Warning);
        EXPECT_EQ(desktop.messages[0].title, QStringLiteral("打开保存目录失败"));
        EXPECT_EQ(desktop.messages[0].text,
                  QStringLiteral("保存目录已存在，但资源管理器无法打开（错误 31）。\n\n") +
                      qPath(temp.path()));
    }
}

}  // namespace
}  // namespace lumenfold::ui
