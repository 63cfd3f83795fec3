/*
 * Checks that applicationIcon, given a program folder, finds the PNG files of the hicolor tree
 * beside that folder and offers just the sizes stored there.
 */
#include "app/ApplicationIcon.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>

#include <gtest/gtest.h>

#include "tests/support/TempDirectory.h"

namespace lumenfold::app {
namespace {

TEST(ApplicationIconTest, TheDrawnSizesBesideTheExecutablesFolder) {
    // The build tree and an installed copy alike: bin/ (or app/) beside share/icons/hicolor.
    test::TempDirectory directory;
    for (const int size : {16, 48}) {
        // For 16 this makes share/icons/hicolor/16x16/apps, with the size once for the width and
        // once for the height.
        const std::filesystem::path folder = directory.makeDirectory(
            "share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps");
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(QColor(200, 120, 40));
        ASSERT_TRUE(image.save(QString::fromStdString((folder / "lumenfold.png").string())));
    }
    // bin and share are siblings, so the lookup has to go up one level first.
    const QIcon icon = applicationIcon(directory.makeDirectory("bin"));
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{QSize(16, 16), QSize(48, 48)}));
}

}  // namespace
}  // namespace lumenfold::app
